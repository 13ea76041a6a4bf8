// Destination indices: their allocator, their programming, and the multicast library that shares them.

#include <algorithm>
#include <bitset>
#include <set>
#include <utility>

#include "platform/mfib.h"
#include "standin/card/card.h"
#include "tarvik_dest_index/walks.h"
#include "tarvik_msg_handlers/timers.h"

using namespace standin;

namespace {

// As strict as hardware: every request gets the lowest free index, and a released one is free once the store has
// committed its release. Multicast index 0 is not used. The set is mirrored into the store, where
// `tarvikctl chip --check` reads it.
constexpr uint32_t mc_index_limit = multicast_index_limit;
std::bitset<mc_index_limit> taken;
// No index below this is free.
uint32_t lowest_free = 1;

// Indices that the card holds only because routes or remaps on the chip name them, though the restore reserved
// nothing for them: they go back by themselves once nothing names them, as nothing of tarvik's will release them.
std::set<uint32_t> held_for_chip;
// Indices whose refused release was noted, so that a retry notes nothing more.
std::set<uint32_t> noted_refusals;
// Indices released since the last commit. Until the store holds the change that released one, a kill would bring its
// DI back on it, with routes that the resend joins there again: it keeps what was programmed there and goes to no
// other list until then.
std::set<uint32_t> released_since_commit;

bool is_allocated_kind(uint32_t index) { return ipmc_index_is_in_range(index - IPMC_INDEX_BASE); }

// Whether the allocator may hand the index out, as far as it knows: the chip's names are counted apart.
bool is_unheld(uint32_t mc_index) {
    return !taken[mc_index] && !released_since_commit.contains(IPMC_INDEX_BASE + mc_index);
}

void reserve(uint32_t mc_index) {
    taken.set(mc_index);
    the_chip().mark_allocated(IPMC_INDEX_BASE + mc_index);
    while (lowest_free < mc_index_limit && !is_unheld(lowest_free)) ++lowest_free;
}

void free_index(uint32_t index);

// An index held only for the chip goes once its last name does.
void renamed_away(uint32_t index) {
    if (gate().names(index) == 0 && held_for_chip.erase(index) != 0) free_index(index);
}

void take_remap_away(uint32_t index) {
    const std::optional<uint32_t> was = gate().remap_of(index);
    // A remap is a write to the chip: a reader waits for the moment after it, as for any other.
    chip_files().keep_readers_out();
    gate().set_remap(index, index);
    if (was) renamed_away(*was);
}

// The allocator lets the index go, and the index's own remap goes with it.
void let_go(uint32_t index) {
    the_chip().mark_released(index);
    take_remap_away(index);
    taken.reset(index - IPMC_INDEX_BASE);
    noted_refusals.erase(index);
}

void free_index(uint32_t index) {
    the_chip().erase_index(index);
    let_go(index);
    lowest_free = std::min(lowest_free, index - IPMC_INDEX_BASE);
}

// The lowest index that is neither held, nor released in this message, nor named by anything on the chip.
uint32_t allocate(tarvik_di_t* di) {
    if (chip_refuses()) return TARVIK_NO_DEST_INDEX;
    uint32_t mc_index = lowest_free;
    while (mc_index < mc_index_limit && (!is_unheld(mc_index) || gate().names(IPMC_INDEX_BASE + mc_index) != 0)) {
        ++mc_index;
    }
    if (mc_index == mc_index_limit) return TARVIK_NO_DEST_INDEX;
    reserve(mc_index);
    if (di) di->pd_info = mc_index;
    return IPMC_INDEX_BASE + mc_index;
}

// As hardware that counts references: an index that a route or a remap on the chip still names is not given back.
uint32_t release(uint32_t index, tarvik_di_t* /*di*/, uint32_t /*pd_info*/, uint32_t oiflist_index) {
    if (!is_allocated_kind(index)) return 0;
    if (chip_refuses()) return chip_failure;
    if (const uint32_t names = gate().names(index)) {
        if (noted_refusals.insert(index).second) {
            gate().note(formatted("release of index 0x%x of oiflist 0x%x asked while %u routes or remaps name it",
                                  index, oiflist_index, names));
        }
        return chip_failure;
    }
    held_for_chip.erase(index);
    // The allocator lets it go now; the chip keeps what was programmed there until the commit. Readers wait for that
    // erase too, which comes after the message's answers have left.
    let_go(index);
    chip_files().keep_readers_out();
    released_since_commit.insert(index);
    return 0;
}

// Once the store no longer gives the released indices to their DIs. A route that was written on one since is a
// fault that was noted; its index is held for the chip until nothing names it.
void erase_released_indices() {
    for (const uint32_t index : std::exchange(released_since_commit, {})) {
        if (gate().names(index) == 0) {
            the_chip().erase_index(index);
        } else {
            held_for_chip.insert(index);
        }
        lowest_free = std::min(lowest_free, index - IPMC_INDEX_BASE);
    }
}

bool is_usable(uint32_t index) { return is_index_held(index) && chip_files().index(index).has_value(); }

const char* unusable_reason(uint32_t index) { return is_index_held(index) ? "programmed" : "allocated"; }

uint32_t set_remap(uint32_t index, uint32_t alt_index) {
    note_call("remap index 0x%x to 0x%x", index, alt_index);
    if (chip_refuses()) return chip_failure;
    if (index != alt_index && !is_usable(alt_index)) {
        gate().note(formatted("remap of index 0x%x written on index 0x%x, which is not %s", index, alt_index,
                              unusable_reason(alt_index)));
    }
    const std::optional<uint32_t> was = gate().remap_of(index);
    chip_files().keep_readers_out();
    gate().set_remap(index, alt_index);
    if (was) renamed_away(*was);
    return 0;
}

uint32_t program_ports(tarvik_di_t* di, uint32_t index, uint16_t /*num_nhs*/, uint32_t /*dvp*/) {
    if (chip_refuses()) {
        // A VXLAN DI often fails only because its tunnel is not up yet.
        if (di->vxlan_vlan != 0) {
            di->retry = 1;
            tarvik_vxlan_di_retry_timer_start();
        }
        return chip_failure;
    }
    destinations to{};
    for (const tarvik_di_next_hop_t& hop : hops_of(*di)) {
        to.members.insert(to.members.end(), hop.phy_ports.begin(), hop.phy_ports.end());
        if (hop.fab_port != 0) to.members.push_back(hop.fab_port);
    }
    return the_chip().write_index(index, std::move(to)) ? 0 : chip_failure;
}

uint32_t program_modules(const bitfield_t* modules, uint32_t* index, uint32_t, uint32_t, uint32_t, uint32_t,
                         tarvik_di_walk_ctx_t*) {
    if (chip_refuses()) return chip_failure;
    // The router ports stay ports, and a DI that waits for its index has nothing to program.
    if (!is_allocated_kind(*index)) return 0;
    destinations to{.are_modules = true};
    for (uint16_t module = 0; module <= UINT8_MAX; ++module) {
        if (bitfield_test(modules, module)) to.members.push_back(module);
    }
    return the_chip().write_index(*index, std::move(to)) ? 0 : chip_failure;
}

uint32_t program_null_index() {
    if (chip_refuses()) return chip_failure;
    return the_chip().write_index(null_index, {}) ? 0 : chip_failure;
}

// The chip forwards to a port-channel or a fabric port as a whole, so members and DVIFs are only noted.
void install_hop_updates(tarvik_platform_info_t& table) {
    table.l2_pc_mem_update = [](auto* di, auto*, uint32_t, bool is_fabric_port, uint32_t member, uint32_t pc, uint32_t,
                                bool is_add, uint32_t) {
        note_call("oiflist %u: %s %s %s%s", di->oiflist_index, port_name(pc).c_str(), is_add ? "gains" : "loses",
                  port_name(member).c_str(), is_fabric_port ? " as a fabric port" : "");
        return 0U;
    };
    table.l3_pc_mem_update = [](uint32_t, tarvik_di_walk_ctx_t* walk) {
        note_call("layer-3 update of %s", port_name(walk->pc_ifidx).c_str());
    };
    table.hw_pgm_update_dvif_in_nh = [](auto* di, auto* hop, uint32_t, uint32_t, uint32_t old_dvif) {
        note_call("oiflist 0x%x: dvif %u becomes %u", di->oiflist_index, old_dvif, hop->dvif);
        return 0U;
    };
    table.recover_nh_gport = [](auto*, uint16_t) { return 0U; };
}

// A life that ended after the chip let an index go and before the store heard of it leaves a record of the index
// that the chip no longer has: the DI is programmed there again as the store has it, or the routes that the distributor
// sends again would be put on an index that forwards nowhere.
uint32_t program_again(tarvik_di_t* di) {
    if (!settings().card.is_fabric) return program_ports(di, di->dest_index, di->num_nhs, di->dvp);
    return program_modules(di->dmod_list.get(), &di->dest_index, 0, 0, 0, 0, nullptr);
}

// The corvet family keeps a DI's multicast index in its platform word, and has that stored.
void install_di_data(tarvik_platform_info_t& table) {
    table.get_mc_idx_for_di = [](const tarvik_di_t* di) { return di->pd_info; };
    table.can_vell_di_pd_info = [](const tarvik_di_t* di) { return di->dest_index != TARVIK_NO_DEST_INDEX; };
    table.get_vell_di_pd_info_sz = [](uint32_t* size) { *size = sizeof tarvik_di_t::pd_info; };
    table.get_vell_di_pd_info = [](const tarvik_di_t* di, mutable_bytes value) { store(value, 0, di->pd_info); };
    // That is also where the family's restore takes its multicast index back. A word that does not name the DI's
    // index is no record of this layer's. The fixed indices are not the allocator's.
    table.set_vell_di_pd_info = [](tarvik_di_t* di, bytes value) {
        const auto mc_index = load<uint32_t>(value);
        if (is_allocated_kind(di->dest_index) && IPMC_INDEX_BASE + mc_index != di->dest_index) return chip_failure;
        if (is_allocated_kind(di->dest_index) && !chip_files().index(di->dest_index) && program_again(di) != 0) {
            return chip_failure;
        }
        di->pd_info = mc_index;
        ipmc_index_realloc(mc_index);
        return 0U;
    };
}

}  // namespace

void standin::install_index_operations(tarvik_platform_info_t& table) {
    // The allocator starts empty: it knows only what the restore reserves again.
    the_chip().forget_allocations();
    released_since_commit.clear();
    after_each_commit(erase_released_indices);

    table.dest_index_alloc = allocate;
    table.dest_index_dealloc = release;
    // At a restart the DI is on the chip already, unless the life before ended after its index went.
    table.pgm_dest_index = [](tarvik_di_t* di, uint32_t index, uint16_t num_nhs, uint32_t dvp, bool restart) {
        if (!restart) return program_ports(di, index, num_nhs, dvp);
        return !is_allocated_kind(index) || chip_files().index(index) ? 0U : chip_failure;
    };
    table.repgm_vxlan_dest_index = program_ports;
    table.fm_pgm_dest_index = program_modules;
    table.dest_index_remap_set = set_remap;
    table.get_null_dest_index = [] { return null_index; };
    table.get_routerg_dest_index = [] { return router_port_index; };
    table.pgm_null_dest_index = program_null_index;
    table.pgm_rsvd_dest_index = program_null_index;
    install_hop_updates(table);
    install_di_data(table);
}

// As a card layer audits its index table after a warm start: an index that no route on the chip names and that the
// restore did not reserve belongs to a DI that the store did not keep, such as one that lived only while context 1
// was absent, and is freed. One that a route or remap names is held for the chip until nothing names it, so that no
// other list gets it meanwhile.
void standin::free_indices_that_nothing_holds() {
    std::vector<uint32_t> unreserved = the_chip().programmed_indices();
    // One released since the last commit is erased after it.
    std::erase_if(unreserved,
                  [](uint32_t index) { return !is_allocated_kind(index) || !is_unheld(index - IPMC_INDEX_BASE); });
    for (const uint32_t index : unreserved) {
        if (gate().names(index) == 0) {
            the_chip().erase_index(index);
            take_remap_away(index);
            continue;
        }
        reserve(index - IPMC_INDEX_BASE);
        held_for_chip.insert(index);
    }
}

bool standin::is_index_held(uint32_t index) {
    return !is_allocated_kind(index) ? chip_tables::has_place_for(index) : taken[index - IPMC_INDEX_BASE];
}

void standin::route_renamed(const route_key& route, std::optional<uint32_t> was, std::optional<uint32_t> now) {
    gate().renamed(was, now);
    if (now && !is_usable(*now)) {
        const std::string name = route.is_mac() ? "mac " + mac_text(route.mac())
                                                : formatted("group %s source %s", ipv4_text(route.group()).c_str(),
                                                            ipv4_text(route.source()).c_str());
        gate().note(formatted("route of context %u vlan %u %s written on index 0x%x, which is not %s", route.context(),
                              route.bd(), name.c_str(), *now, unusable_reason(*now)));
    }
    if (was && was != now) renamed_away(*was);
}

// Each context's restore calls it, so it must not forget what an earlier one reserved.
int ipmc_index_init() { return 0; }
bool ipmc_index_is_in_range(uint32_t mc_index) { return mc_index != 0 && mc_index < mc_index_limit; }

void ipmc_index_realloc(uint32_t mc_index) {
    if (!ipmc_index_is_in_range(mc_index)) return;
    reserve(mc_index);
    // The program reserved it: it is the program's to release.
    held_for_chip.erase(IPMC_INDEX_BASE + mc_index);
}

uint16_t mfib_dvp_alloc() { return 0x3f97; }
uint16_t mfib_l3_satlink_dvp_alloc() { return 0x3f98; }
void mfib_flush_egr_bcm_batch() { note_call("flush the egress batch"); }

void mfib_walk_oif_tree_and_repgm_oif(uint32_t /*walk_type*/, tarvik_di_walk_ctx_t* walk) {
    note_call("walk the layer-3 oiflists, role %u, fabric egress %u", walk->twinlag_role, walk->fab_egress_mode);
}

void mfib_pi_incr_oiflist_index_refcount(uint16_t dravo_id, uint32_t oiflist_index) {
    note_call("context %u oiflist %u: one more reference", dravo_id, oiflist_index);
}

void mfib_pi_set_oiflist_index_refcount(uint16_t dravo_id, uint32_t oiflist_index, uint32_t count) {
    note_call("context %u oiflist %u: %u references", dravo_id, oiflist_index, count);
}

void tarvik_hw_pgm_dest_index_for_pc(uint32_t /*unit*/, tarvik_di_next_hop_t* /*hop*/, uint32_t dest_index,
                                     bool is_fabric_port, uint32_t member, uint32_t port_channel, uint32_t dvp,
                                     bool is_add) {
    note_call("index 0x%x: %s %s %s%s, dvp 0x%x", dest_index, port_name(port_channel).c_str(),
              is_add ? "gains" : "loses", port_name(member).c_str(), is_fabric_port ? " as a fabric port" : "", dvp);
}

bool tarvik_vifx_port_get(uint16_t dvp) { return the_chip().has_port(dvp); }

int tarvik_shared_vifx_port_add(uint32_t /*unit*/, uint32_t /*port*/, uint16_t dvp) {
    if (chip_refuses()) return -1;
    the_chip().add_port(dvp);
    return 0;
}
