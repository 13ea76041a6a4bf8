// The ports behind which multicast routers sit: the card's, and those of single VXLAN VLANs. Either kind of DI has
// exactly one hop, whose ports each update replaces.

#include "tarvik_dest_index/di_db.h"
#include "tarvik_dest_index/globals.h"
#include "tarvik_dest_index/parse.h"
#include "tarvik_history/adders.h"
#include "tarvik_msg_handlers/record_handlers.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/di_records.h"

namespace {

constexpr uint32_t global_marker = 1077;
constexpr uint32_t vlan_delete_marker = 1171;
constexpr uint32_t vlan_add_marker = 1254;

uint32_t refuse(const char* reason) {
    TARVIK_ERROR("%s", reason);
    return tarvik_msgh_count_warning(TARVIK_ERR_ROUTER_PORT);
}

uint32_t refuse_several_hops() { return refuse("Received more than 1 next hop for routerg.\n"); }
uint32_t refuse_hopless_di() { return refuse("The routerg DI has no next hop to take the ports.\n"); }

uint32_t replace_global_ports(const rondel_nh_block_t& block) {
    if (block.num_nhs > 1) return refuse_several_hops();
    uint32_t error = 0;
    const tarvik_nh_list_t hop = tarvik_parse_nh_block(block, &error);
    if (error != 0) return refuse("Failed to parse the next hop for routerg update.\n");
    if (!global_routerg || !global_routerg->nh_list) return refuse_hopless_di();

    tarvik_di_replace_nh_ports(global_routerg->nh_list.get(),
                               hop ? std::move(hop->phy_ports) : tarvik_di_next_hop_port_array_t());
    return 0;
}

void link_to_common_di(tarvik_di_t* di, uint32_t rid) {
    if (tarvik_di_index_db_find(rid)) {
        di->common_di = rid;
        return tarvik_vell_insert_di_with_common_di(di);
    }
    TARVIK_ERROR("common_di %d is not found\n", rid);
    if (std::exchange(di->common_di, 0) != 0) tarvik_vell_delete_di_common_di_info(di);
}

uint32_t add_vlan_ports(const tarvik_igmp_msg_t& msg, uint32_t oiflist_index) {
    if (msg.nhs.num_nhs > 1) return refuse_several_hops();
    uint32_t error = 0;
    const tarvik_nh_list_t hop = tarvik_parse_nh_block(msg.nhs, &error);
    if (!hop) {
        TARVIK_ERROR("Failed to parse the next hop for routerg  update ret_val:%d nhs:%p\n", error,
                     static_cast<void*>(hop.get()));
        return tarvik_msgh_count_warning(TARVIK_ERR_ROUTER_PORT);
    }

    bool is_new = false;
    tarvik_di_t* const di = tarvik_di_find_or_alloc(hop.get(), oiflist_index, &is_new, false);
    if (!di) {
        TARVIK_ERROR("Failed to find/allocate DI for oiflist_index %d.\n", msg.rid);
        return TARVIK_PROGRAMMING_FAILED;
    }
    if (!di->nh_list) return refuse_hopless_di();
    TARVIK_TRACE("allocated new dest index entry 0x%x for vlan %d\n", oiflist_index, msg.vlan);
    TARVIK_TRACE("replacing nh ports, old_num_ports %d, num_ports = %d \n", num_ports(*di->nh_list), num_ports(*hop));
    tarvik_di_replace_nh_ports(di->nh_list.get(), std::move(hop->phy_ports));
    link_to_common_di(di, msg.rid);

    if (const uint32_t failure = tarvik_platform_info.pgm_vxlan_mrouter_idx(di, msg.vlan, false)) {
        TARVIK_ERROR("Failed to program vlan routerg to hardware.\n");
        return failure;
    }
    tarvik_vell_insert_di_with_nh(di, di->dest_index);
    TARVIK_L2_OIFLIST_BT_ADD_REC(di, TARVIK_BT_OIFLIST_ADD, vlan_add_marker);
    TARVIK_TRACE("Successfully Programmed vlan routerg for vlan:%d \n", msg.vlan);
    return 0;
}

// A DI whose delete the card refused stays, with its record, for the next delete to try again: the card still sends
// to its ports.
uint32_t delete_vlan_ports(tarvik_di_t* di, uint16_t vlan) {
    const uint32_t oiflist_index = di->oiflist_index;
    TARVIK_L2_OIFLIST_BT_ADD_REC(di, TARVIK_BT_OIFLIST_DELETE, vlan_delete_marker);
    if (tarvik_platform_info.pgm_vxlan_mrouter_idx(di, vlan, true) != 0) {
        TARVIK_ERROR("Failed to delete vlan routerg from hardware for vlan %d.\n", vlan);
        return tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
    }
    tarvik_vell_delete_di(di);
    tarvik_vell_delete_di_common_di_info(di);
    // The card has just removed all it had for this DI, so it is freed without the egress clean-up.
    tarvik_free(tarvik_di_index_db_delete(oiflist_index).release());
    TARVIK_TRACE("Successfully deleted dest-index entry 0x%x for  vlan %d\n", oiflist_index, vlan);
    return 0;
}

}  // namespace

uint32_t tarvik_process_routerg_update_msg(const tarvik_igmp_msg_t* msg, bool /*is_delete*/) {
    tarvik_msgh_clear_errnum();
    if (!has_usable_context()) return TARVIK_NO_CONTEXT;
    TARVIK_TRACE("%s: rcvd igmp add msg for dravo %d, vlan %d group %s, source %srid %d, num_nhs %d\n", __func__,
                 current_dravo_id(), msg->vlan, ip_addr_str(msg->group), ip_addr_str(msg->source), msg->rid,
                 msg->nhs.num_nhs);
    if (const uint32_t refusal = replace_global_ports(msg->nhs)) return refusal;

    tarvik_di_t* const di = global_routerg;
    if (const uint32_t failure = tarvik_platform_info.pgm_dest_index(di, tarvik_platform_info.get_routerg_dest_index(),
                                                                     di->num_nhs, di->dvp, false)) {
        TARVIK_ERROR("Failed to program global routerg to hardware.\n");
        return failure;
    }
    TARVIK_TRACE("Programmed global routerg.\n");
    tarvik_update_routerg_ports_to_all_svi(di->nh_list.get(), di->num_nhs);
    tarvik_vell_insert_di_with_nh(di, msg->dest_index);
    TARVIK_L2_OIFLIST_BT_ADD_REC(di, TARVIK_BT_OIFLIST_ADD, global_marker);
    return 0;
}

uint32_t tarvik_update_global_routerg_di(const rondel_nh_block_t& block) {
    const uint32_t refusal = replace_global_ports(block);
    if (refusal == 0) TARVIK_TRACE("Set the nhs in the global_routerg_di\n");
    return refusal;
}

void tarvik_update_routerg_ports_to_all_svi(const tarvik_di_next_hop_t* hops, uint16_t num_nhs) {
    if (!libutils_is_switch_opmode_k5z()) return TARVIK_TRACE("%s Switch Mode is not K5Z returning\n", __func__);
    if (!hops) return TARVIK_ERROR("%s: NULL NH or current_dravo_context Passed \n", __func__);
    TARVIK_TRACE(" %s num_nhs:%d  num_ports:%d \n", __func__, num_nhs, num_ports(*hops));
    if (tarvik_platform_info.pgm_routerg_port_to_svi) tarvik_platform_info.pgm_routerg_port_to_svi(hops, num_nhs);
}

uint32_t tarvik_process_per_vlan_routerg_update_msg(const tarvik_igmp_msg_t* msg, bool is_delete) {
    tarvik_msgh_clear_errnum();
    if (!has_usable_context()) return TARVIK_NO_CONTEXT;
    if (!tarvik_platform_is_corvet_family()) return 0;
    if (tarvik_is_card_fabric()) {
        TARVIK_TRACE("%s: Skipping programming for routerg\n", __func__);
        return 0;
    }
    TARVIK_TRACE("%s: rcvd igmp %s msg for dravo %d, vlan %d group %s,  source %s rid %d, num_nhs %d \n", __func__,
                 is_delete ? "delete" : "add", current_dravo_id(), msg->vlan, ip_addr_str(msg->group),
                 ip_addr_str(msg->source), msg->rid, msg->nhs.num_nhs);

    uint32_t oiflist_index = 0;
    const uint32_t naming_result = tarvik_platform_info.alloc_vxlan_vlan_rid_idx(msg->vlan, &oiflist_index);
    if (!is_delete) return add_vlan_ports(*msg, oiflist_index);
    if (tarvik_di_t* const di = tarvik_di_index_db_find(oiflist_index)) return delete_vlan_ports(di, msg->vlan);
    TARVIK_TRACE("DI ot found for vlan %d\n", msg->vlan);
    return naming_result;
}
