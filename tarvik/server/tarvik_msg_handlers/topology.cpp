// Port-channel members and dual-switch regions: changes that re-program DIs without touching a route.

#include "platform/mfib.h"
#include "tarvik_base/walk_flag.h"
#include "tarvik_dest_index/walks.h"
#include "tarvik_msg_handlers/record_handlers.h"
#include "tarvik_msg_handlers/unit.h"

namespace {

constexpr uint32_t bad_member_update = 0x15;

}  // namespace

uint32_t mcast_pc_db_get_update_type(uint32_t update_type) {
    if (update_type == MCAST_PC_ADD || update_type == MCAST_PC_REMOVE) return update_type;
    TARVIK_ERROR("Received invalid update type from RONDEL.\n");
    return MCAST_PC_INVALID;
}

uint32_t tarvik_process_pc_member_update(const tarvik_pc_mem_update_msg_t* msg) {
    const walk_in_progress_t walking;
    if (tarvik_is_card_fabric() && SW_CARD_ID_IS_CORVET_FAMILY) {
        TARVIK_TRACE("\nIgnoring pc member update on FM for Halden platforms\n");
        return 0;
    }
    if (mcast_pc_db_get_update_type(msg->update_type) == MCAST_PC_INVALID) return bad_member_update;

    tarvik_port_place_t place{};
    if (tarvik_get_ifidx_mod_port_unit(msg->mem_ifidx, &place) != 0) {
        TARVIK_ERROR("L2: get mod/port/unit failed for ifindex 0x%x\n", msg->mem_ifidx);
        return bad_member_update;
    }
    if (tarvik_is_card_lc() && !tarvik_is_mod_num_local(place.module)) {
        TARVIK_TRACE("\nIgnoring non-local port mod %d, port 0x%x unit %d\n", place.module, msg->mem_ifidx, place.unit);
        return 0;
    }

    const bool is_l2 = msg->layer == 0;
    TARVIK_TRACE("%s: update received for mem_ifidx 0x%x on pc 0x%x of type %s\n", __func__, msg->mem_ifidx,
                 msg->pc_ifidx, is_l2 ? "L2" : "L3");
    tarvik_di_walk_ctx_t walk{msg->pc_ifidx, msg->layer, msg->mem_ifidx, place.module, msg->update_type};
    if (is_l2) tarvik_walk_di_tree_and_repgm_di(TARVIK_WALK_PORT_CHANNEL, &walk);
    if (is_l2 && SW_CARD_ID_IS_CORVET_FAMILY) {
        TARVIK_TRACE("Skipping, No need to walk L3 oiflists for L2 PC update on Halden\n");
    } else {
        tarvik_platform_info.l3_pc_mem_update(0, &walk);
    }
    return 0;
}

uint32_t tarvik_process_aasatlink_dvif_region_change(const tarvik_dvif_region_change_msg_t* msg) {
    const walk_in_progress_t walking;
    TARVIK_TRACE("dvif region change msg received with twinlag role %d\n", msg->role);
    if (!tarvik_is_card_fabric()) return tarvik_simulate_aasatlink_dvif_region_change(msg->role);
    TARVIK_TRACE("No need to do anything on FMs. Returning\n");
    return 0;
}

uint32_t tarvik_simulate_aasatlink_dvif_region_change(uint32_t role) {
    tarvik_di_walk_ctx_t l2_walk{.twinlag_role = role};
    tarvik_walk_di_tree_and_repgm_di(TARVIK_WALK_ALL, &l2_walk);
    if (l2_walk.l2_oiflist_updated) {
        TARVIK_TRACE("Walking L3 oiflists as well\n");
        tarvik_di_walk_ctx_t l3_walk{.twinlag_role = role};
        mfib_walk_oif_tree_and_repgm_oif(TARVIK_WALK_ALL, &l3_walk);
    } else {
        TARVIK_TRACE("No need to walk L3 oiflists since no L2 oiflist has been updated. Returning\n");
    }
    mfib_flush_egr_bcm_batch();
    return 0;
}
