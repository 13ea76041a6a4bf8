// Destination indices: their allocator, their programming, and the multicast library that shares them.

#include <algorithm>
#include <bitset>
#include <set>

#include "platform/mfib.h"
#include "standin/card/card.h"
#include "tarvik_dest_index/walks.h"
#include "tarvik_msg_handlers/timers.h"

using namespace standin;

namespace {

// As strict as hardware: every request gets the lowest free index, and a released one is free at once. Multicast
// index 0 is not used. The set is mirrored into the store, where `tarvikctl chip --check` reads it.
constexpr uint32_t mc_index_limit = multicast_index_limit;
std::bitset<mc_index_limit> taken;
// No index below this is free.
uint32_t lowest_free = 1;

bool is_allocated_kind(uint32_t index) { return ipmc_index_is_in_range(index - IPMC_INDEX_BASE); }

void reserve(uint32_t mc_index) {
    taken.set(mc_index);
    the_chip().mark_allocated(IPMC_INDEX_BASE + mc_index);
    while (lowest_free < mc_index_limit && taken[lowest_free]) ++lowest_free;
}

uint32_t allocate(tarvik_di_t* di) {
    if (chip_refuses() || lowest_free == mc_index_limit) return TARVIK_NO_DEST_INDEX;
    const uint32_t mc_index = lowest_free;
    reserve(mc_index);
    if (di) di->pd_info = mc_index;
    return IPMC_INDEX_BASE + mc_index;
}

uint32_t release(uint32_t index, tarvik_di_t* /*di*/, uint32_t /*pd_info*/, uint32_t /*oiflist_index*/) {
    if (!is_allocated_kind(index)) return 0;
    if (chip_refuses()) return chip_failure;
    const uint32_t mc_index = index - IPMC_INDEX_BASE;
    the_chip().erase_index(index);
    the_chip().mark_released(index);
    taken.reset(mc_index);
    lowest_free = std::min(lowest_free, mc_index);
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
        di->pd_info = mc_index;
        ipmc_index_realloc(mc_index);
        return 0U;
    };
}

}  // namespace

void standin::install_index_operations(tarvik_platform_info_t& table) {
    // The allocator starts empty: it knows only what the restore reserves again.
    the_chip().forget_allocations();

    table.dest_index_alloc = allocate;
    table.dest_index_dealloc = release;
    table.pgm_dest_index = [](tarvik_di_t* di, uint32_t index, uint16_t num_nhs, uint32_t dvp, bool restart) {
        return restart ? 0 : program_ports(di, index, num_nhs, dvp);
    };
    table.repgm_vxlan_dest_index = program_ports;
    table.fm_pgm_dest_index = program_modules;
    table.dest_index_remap_set = [](uint32_t index, uint32_t alt_index) {
        note_call("remap index 0x%x to 0x%x", index, alt_index);
        return chip_refuses() ? chip_failure : 0;
    };
    table.get_null_dest_index = [] { return null_index; };
    table.get_routerg_dest_index = [] { return router_port_index; };
    table.pgm_null_dest_index = program_null_index;
    table.pgm_rsvd_dest_index = program_null_index;
    install_hop_updates(table);
    install_di_data(table);
}

// As a card layer audits its index table after a warm start: an index that no route on the chip names and that the
// restore did not reserve belongs to a DI that the store did not keep, such as one that lived only while context 1
// was absent, and is freed. One that a route names stays, for the distributor's resend to settle.
void standin::free_indices_that_nothing_holds() {
    std::vector<uint32_t> unreserved = the_chip().programmed_indices();
    std::erase_if(unreserved,
                  [](uint32_t index) { return !is_allocated_kind(index) || taken[index - IPMC_INDEX_BASE]; });
    if (unreserved.empty()) return;
    std::set<uint32_t> named;
    for (const auto& [key, attributes] : chip_files().routes()) named.insert(attributes.index);
    for (const uint32_t index : unreserved) {
        if (!named.contains(index)) the_chip().erase_index(index);
    }
}

// Each context's restore calls it, so it must not forget what an earlier one reserved.
int ipmc_index_init() { return 0; }
bool ipmc_index_is_in_range(uint32_t mc_index) { return mc_index != 0 && mc_index < mc_index_limit; }

void ipmc_index_realloc(uint32_t mc_index) {
    if (ipmc_index_is_in_range(mc_index)) reserve(mc_index);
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
