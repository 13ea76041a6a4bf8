#include "tarvik_dest_index/walks.h"

#include "tarvik_base/log.h"
#include "tarvik_base/operations.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_dest_index/dvif.h"
#include "tarvik_dest_index/globals.h"
#include "tarvik_fm_dest_index/module_set.h"
#include "tarvik_msg_handlers/di_programming.h"
#include "tarvik_vell/di_records.h"

namespace {

constexpr uint16_t highest_expected_dvif = 4000;
constexpr uint32_t max_retries = 3;

void walk_database(void (*visit)(tarvik_di_t*, tarvik_di_walk_ctx_t*), tarvik_di_walk_ctx_t* walk) {
    if (tarvik_di_index_tree) avl_walk(*tarvik_di_index_tree, visit, walk);
}

// Whether the hop had to change its region.
bool move_to_region(tarvik_di_t* di, tarvik_di_next_hop_t& hop, bool upper) {
    if (hop.dvif > highest_expected_dvif) TARVIK_ERROR("Error, UNEXPECTED DVIF found\n");
    TARVIK_TRACE("SATLINK NH with DVIF %d\n", hop.dvif);
    if ((hop.dvif >= TARVIK_DVIF_UPPER_REGION) == upper) return false;

    const uint16_t old_dvif = std::exchange(hop.dvif, in_other_region(hop.dvif));
    TARVIK_TRACE("Changed DVIF from %d to %d\n", old_dvif, hop.dvif);
    tarvik_platform_info.hw_pgm_update_dvif_in_nh(di, &hop, di->dest_index, TARVIK_DEFAULT_DRAVO, old_dvif);
    return true;
}

}  // namespace

void tarvik_walk_di_tree_and_repgm_di(uint32_t walk_type, tarvik_di_walk_ctx_t* walk) {
    switch (walk_type) {
        case TARVIK_WALK_PORT_CHANNEL:
            TARVIK_TRACE("PC 0x%x membership changed. Reprogramming DIs.\n", walk->pc_ifidx);
            walk_database(tarvik_walk_pgm_di_for_pc, walk);
            break;
        case TARVIK_WALK_ALL:
            TARVIK_TRACE("Reprogram all the DIs.\n");
            walk_database(tarvik_walk_pgm_all_dis, walk);
            break;
        case TARVIK_WALK_VXLAN_RETRY:
            TARVIK_TRACE("Reprogram all the DIs for which retry is set.\n");
            walk_database(tarvik_walk_pgm_vxlan_retry_dis, walk);
            break;
        default: TARVIK_TRACE("Invalid AVL walk type.\n");
    }
    tarvik_pgm_global_routerg(walk_type, walk);
}

void tarvik_pgm_global_routerg(uint32_t walk_type, tarvik_di_walk_ctx_t* walk) {
    if (!global_routerg) return;
    switch (walk_type) {
        case TARVIK_WALK_PORT_CHANNEL: return tarvik_walk_pgm_di_for_pc(global_routerg, walk);
        case TARVIK_WALK_ALL: return tarvik_walk_pgm_all_dis(global_routerg, walk);
        default: TARVIK_TRACE("Invalid AVL walk type.\n");
    }
}

void tarvik_walk_pgm_all_dis(tarvik_di_t* di, tarvik_di_walk_ctx_t* walk) {
    if (walk->fab_egress_mode) {
        tarvik_platform_info.pgm_mcast_higig_egress_add(di->dest_index, di->vxlan_ipmc, di->vxlan_remap, di->vxlan_alt,
                                                        di->dmod_list.get());
    } else if (walk->twinlag_role == 0) {
        tarvik_pgm_hw_dest_index(di, false);
    } else {
        tarvik_walk_update_dvif_region(di, walk);
    }
    TARVIK_TRACE("Reprogrammed oiflist 0x%x di 0x%x.\n", di->oiflist_index, di->dest_index);
}

void tarvik_walk_update_dvif_region(tarvik_di_t* di, tarvik_di_walk_ctx_t* walk) {
    if (!di->nh_list) return TARVIK_TRACE("No Nexthop found");
    TARVIK_TRACE("Checking if there is any DVIF in l2_rid %d\n", di->oiflist_index);

    const bool is_primary = (di->oiflist_index & TARVIK_ALT_RID_BIT) == 0;
    const bool upper = is_primary == (walk->twinlag_role == TWINLAG_ROLE_UPPER);
    bool changed = false;
    for (tarvik_di_next_hop_t& hop : hops_of(*di)) {
        if (hop.fab_port != 0 && hop.phy_ports.empty()) changed |= move_to_region(di, hop, upper);
    }

    if (changed) {
        walk->l2_oiflist_updated = 1;
        tarvik_vell_insert_di_with_nh(di, di->dest_index);
    }
    TARVIK_TRACE("Reprogrammed oiflist 0x%x di 0x%x.\n", di->oiflist_index, di->dest_index);
}

void tarvik_walk_pgm_vxlan_retry_dis(tarvik_di_t* di, tarvik_di_walk_ctx_t* /*walk*/) {
    if (di->vxlan_vlan == 0 || di->retry != 1) return;
    if (di->retry_count >= max_retries) {
        di->retry_count = 0;
        di->retry = 0;
        TARVIK_ERROR("Reprogramming retry count is over oiflist_index:%d di:0x%x\n", di->oiflist_index, di->dest_index);
        return;
    }

    if (tarvik_is_card_lc()) {
        // The card marks the DI again during the call if it wants another attempt.
        di->retry = 0;
        if (!tarvik_repgm_vxlan_dest_index(di)) {
            TARVIK_TRACE("Reprogramming Failed oiflist_index:%d di:0x%x\n", di->oiflist_index, di->dest_index);
        }
        if (di->retry == 0) di->retry_count = 0;
    }
    ++di->retry_count;
}

int tarvik_populate_dmod_in_di(tarvik_di_t* di) {
    if (!di) {
        TARVIK_ERROR("%s: Null di\n", __func__);
        return -1;
    }
    if (!di->dmod_list) di->dmod_list.reset(tarvik_create_module_set());
    if (!di->dmod_list) {
        TARVIK_ERROR("%s(%d): Failed to create fm dmod for oiflist(0x%x)\n", TARVIK_HERE, di->oiflist_index);
        return -1;
    }

    if (const int result = tarvik_create_mod_list_from_nh(di->nh_list.get(), di->dmod_list.get())) {
        TARVIK_ERROR("%s(%d): Failed to set dmod for oiflist(%d)\n", TARVIK_HERE, di->oiflist_index);
        bitfield_clear_all(di->dmod_list.get());
        return result;
    }
    TARVIK_TRACE("%s(%d): dmod %s for oiflist(%d)\n", TARVIK_HERE, bitfield_sprintf(di->dmod_list.get()).c_str(),
                 di->oiflist_index);
    return 0;
}
