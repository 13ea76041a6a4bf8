// A port-channel gained or lost a member: the visitor of the DI walk, and the card layer's own variant.

#include <utility>

#include "platform/ifindex.h"
#include "platform/mfib.h"
#include "tarvik_base/log.h"
#include "tarvik_base/operations.h"
#include "tarvik_dest_index/walks.h"
#include "tarvik_fm_dest_index/module_set.h"
#include "tarvik_history/adders.h"
#include "tarvik_vell/di_records.h"

namespace {

constexpr uint32_t member_port_marker = 1400;
constexpr uint32_t fabric_port_marker = 1457;

// Whether the DI's module set has the change already, so that there is nothing to do.
bool is_module_set_current(const tarvik_di_t& di, const tarvik_di_walk_ctx_t& walk) {
    const bool is_set = bitfield_test(di.dmod_list.get(), static_cast<uint16_t>(walk.mem_mod));
    if (is_set != (walk.update_type == MCAST_PC_ADD) || tarvik_is_card_pelmo2()) return false;
    if (is_set) {
        TARVIK_TRACE("Bit %d already set\n", walk.mem_mod);
    } else {
        TARVIK_TRACE("In remove Bit %d already cleared\n", walk.mem_mod);
    }
    return true;
}

// The set is computed afresh: the member's module may serve other ports of the DI as well. A set that cannot be
// computed says nothing of where the members are, so the DI keeps the set and the programming that it has.
void program_fabric(tarvik_di_t* di, tarvik_di_walk_ctx_t* walk) {
    const tarvik_module_bits_t before = tarvik_module_bits(di->dmod_list.get());
    if (tarvik_populate_dmod_in_di(di) != 0) {
        TARVIK_ERROR("%s(%d): Failed to set dmod for oiflist(0x%x)\n", TARVIK_HERE, di->oiflist_index);
        tarvik_set_module_bits(di->dmod_list.get(), before);
        return;
    }
    TARVIK_TRACE("%s(%d): dmod %s for oiflist(0x%x)\n", TARVIK_HERE, bitfield_sprintf(di->dmod_list.get()).c_str(),
                 di->oiflist_index);
    if (tarvik_fm_hw_pgm_dest_index(di->dmod_list.get(), &di->dest_index, di->vxlan_ipmc, di->vxlan_remap,
                                    di->vxlan_alt, di->pd_info, walk) != 0) {
        TARVIK_ERROR("Failed to program the fabric for 0x%x\n", di->dest_index);
    }
}

// False when `on_match` ended the visit of the DI, which it may do at the first match.
template <class OnMatch>
bool update_hop(tarvik_di_t* di, tarvik_di_next_hop_t& hop, const tarvik_di_walk_ctx_t& walk, OnMatch& on_match) {
    const auto update_member = [&](bool is_fabric_port) {
        if (!on_match()) return false;
        if (tarvik_is_card_lc() || (!is_fabric_port && libutils_is_card_brix())) {
            tarvik_platform_info.l2_pc_mem_update(di, &hop, di->dest_index, is_fabric_port, walk.mem_ifidx,
                                                  walk.pc_ifidx, di->dvp, walk.update_type == MCAST_PC_ADD,
                                                  di->pd_info);
        }
        TARVIK_L2_OIFLIST_BT_ADD_REC(di, TARVIK_BT_OIFLIST_PC_UPDATE,
                                     is_fabric_port ? fabric_port_marker : member_port_marker);
        return true;
    };

    // A hop without ports or fabric port names no port-channel.
    if (hop.phy_ports.empty() && hop.fab_port != 0 && hop.fab_port == walk.pc_ifidx) {
        TARVIK_TRACE("Found Fabric PC in nh \n");
        return update_member(true);
    }
    for (int i = 0; i < num_ports(hop); ++i) {
        if (hop.phy_ports.span()[i] != walk.pc_ifidx) continue;
        TARVIK_TRACE("Found PC in index %d\n", i);
        if (!update_member(false)) return false;
    }
    return true;
}

bool is_member_local(uint32_t member) {
    tarvik_port_place_t place{};
    if (tarvik_get_ifidx_mod_port_unit(member, &place) != 0) {
        TARVIK_ERROR("L2 : get mod / port failed for ifidx 0x%x\n", member);
        return false;
    }
    if (tarvik_is_mod_num_local(place.module)) return true;
    TARVIK_TRACE("L2 : ignoring non-local port mod %d port %d unit %d \n", place.module, place.port, place.unit);
    return false;
}

bool belongs_to_port_channel(uint32_t port, int position, uint32_t pc) {
    if (if_index_is_sub_intf(port) && if_index_get_type(port) == IF_TYPE_PORT_CHANNEL) {
        if (if_index_get_mainintf_from_subintf(port) != pc) return false;
        TARVIK_TRACE("Found PC in index %d parent Po interface 0x%x, Po sub-interface 0x%x\n", position, pc, port);
        return true;
    }
    if (port == pc) TARVIK_TRACE("Found PC in index %d\n", position);
    return port == pc;
}

void update_l3_hop(tarvik_di_next_hop_t& hop, uint32_t dest_index, const tarvik_di_walk_ctx_t& walk) {
    const auto program = [&](bool is_fabric_port, uint32_t port, uint32_t dvp) {
        tarvik_hw_pgm_dest_index_for_pc(0, &hop, dest_index, is_fabric_port, walk.mem_ifidx, port, dvp,
                                        walk.update_type == MCAST_PC_ADD);
    };

    if (hop.fab_port == 0) {
        for (int i = 0; i < num_ports(hop); ++i) {
            const uint32_t port = hop.phy_ports.span()[i];
            if (belongs_to_port_channel(port, i, walk.pc_ifidx)) program(false, port, mfib_dvp_alloc());
        }
    } else if (hop.fab_port == walk.pc_ifidx && hop.phy_ports.empty()) {
        TARVIK_TRACE("Found Fabric PC in nh \n");
        program(true, walk.pc_ifidx, mfib_dvp_alloc());
    } else if (hop.fab_port == walk.pc_ifidx) {
        TARVIK_TRACE("L3 satlink Found Fabric PC in nh \n");
        program(true, walk.pc_ifidx, mfib_l3_satlink_dvp_alloc());
    }
}

}  // namespace

void tarvik_walk_pgm_di_for_pc(tarvik_di_t* di, tarvik_di_walk_ctx_t* walk) {
    if (!di->nh_list) return TARVIK_TRACE("No Nexthop found");
    if (tarvik_platform_info.is_di_invalid(di)) {
        return TARVIK_TRACE("Dest index Invalid for l2rid %d\n", di->oiflist_index);
    }

    // A fabric module programs the DI once, at its first match, unless its module set has the change already.
    bool found = false;
    const auto on_match = [&] {
        if (std::exchange(found, true) || !tarvik_is_card_fabric()) return true;
        if (is_module_set_current(*di, *walk)) return false;
        program_fabric(di, walk);
        return true;
    };
    for (tarvik_di_next_hop_t& hop : hops_of(*di)) {
        if (!update_hop(di, hop, *walk, on_match)) return;
    }
    if (found) tarvik_vell_insert_di_with_nh(di, di->dest_index);
    TARVIK_TRACE("Reprogrammed oiflist 0x%x di 0x%x.\n", di->oiflist_index, di->dest_index);
}

void tarvik_update_dest_index_for_pc(tarvik_di_next_hop_t* hops, uint32_t dest_index, uint32_t, uint32_t, uint32_t,
                                     uint16_t num_nhs, const tarvik_di_walk_ctx_t* walk) {
    if (dest_index == TARVIK_NO_DEST_INDEX) return TARVIK_TRACE("Dest index Invalid");
    if (!walk) return TARVIK_TRACE("PC info NULL");
    if (tarvik_is_card_lc() && !is_member_local(walk->mem_ifidx)) return;

    for (tarvik_di_next_hop_t& hop : linked(hops)) {
        if (num_nhs-- == 0) break;
        update_l3_hop(hop, dest_index, *walk);
    }
    TARVIK_TRACE("Reprogrammed dest_index 0x%x.\n", dest_index);
}
