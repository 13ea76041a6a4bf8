// RID updates, which install the routes that waited for the RID's index, and RID deletes.

#include "tarvik_l2_db/rids.h"

#include "tarvik_dest_index/di_db.h"
#include "tarvik_dest_index/dvif.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_msg_handlers/install.h"
#include "tarvik_msg_handlers/ip_route.h"
#include "tarvik_msg_handlers/record_handlers.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/di_records.h"
#include "tarvik_vell/pending_records.h"
#include "tarvik_vell/route_records.h"

namespace {

constexpr uint32_t updated_di_marker = 440;
constexpr uint32_t updated_alt_di_marker = 450;
constexpr uint32_t replayed_marker = 460;
constexpr const char* rid_update_op = "tarvik_process_rid_update_msg";

// A replay gives false when the database refuses the route. A refusal by the chip only loses that one route.

bool replay_flodo(uint16_t dravo_id, const tarvik_route_key_t& key, const tarvik_target_t& target) {
    tarvik_vlan_entry_t* const vlan =
        tarvik_update_flodo_entry(dravo_id, {key.vlan, key.bd, target.rid, target.dest_index, target.epoch});
    if (!vlan) {
        TARVIK_ERROR("%s: Update FLODO BD %d failed\n", rid_update_op, key.bd);
        return false;
    }
    if (tarvik_platform_info.pgm_flodo_entry(vlan, current_stats()) != 0) {
        TARVIK_ERROR("HW update of FLODO entry for bd %d failed\n", key.bd);
        tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
    }
    tarvik_vell_insert_flodo_snoop_entry(dravo_id, vlan);
    return true;
}

bool replay_group_or_source(uint16_t dravo_id, const tarvik_route_key_t& key, const tarvik_target_t& target) {
    const auto route = enter_route(dravo_id, key, target, false, rid_update_op);
    if (!route) return false;
    TARVIK_TRACE("In rid update dest_index 0x%x alt_dest_index 0x%x.\n", target.dest_index, target.alt_dest_index);
    if (request_programming(*route) != 0) {
        undo_refused(*route, true);
        return true;
    }

    if (route->gs) {
        TARVIK_TRACE("HW update of bd_gs entry for (%d,%s,%s) succeeded\n", key.bd, ip_addr_str(key.group),
                     ip_addr_str(key.source));
        write_record(*route);
    } else {
        TARVIK_TRACE("HW update of bd_g entry for (%d, %s) Succeeded\n", key.bd, ip_addr_str(key.group));
    }
    add_to_history(*route, TARVIK_BT_DI_UPDATE, replayed_marker);
    return true;
}

bool replay(uint16_t dravo_id, const tarvik_route_key_t& key, const tarvik_target_t& target) {
    TARVIK_TRACE("RID update for index %d.\n", target.rid);
    if (is_mac_route(key)) {
        tarvik_insert_igmp_snoop_mac_entry(dravo_id, key, target);
        TARVIK_TRACE("update of bd_gs entry for (%d, %s, %s) Succeeded\n", key.bd, ip_addr_str(key.group),
                     ip_addr_str(key.source));
        return true;
    }

    const bool is_flodo = key.group == 0 && key.source == 0;
    return (is_flodo ? replay_flodo : replay_group_or_source)(dravo_id, key, target);
}

// A replay that stops leaves the whole queue for the RID's next update.
uint32_t replay_queue(tarvik_rid_entry_t* entry, tarvik_target_t target) {
    TARVIK_TRACE("\n%s, number of entries under rid_entry to be processed: %d", rid_update_op, entry->num_entries);
    const uint16_t dravo_id = current_dravo_id();
    for (const tarvik_rid_bd_gs_entry_t& route : linked(entry->pending_q)) {
        target.epoch = route.epoch;
        if (!replay(dravo_id, route, target)) return tarvik_errnum;
        tarvik_vell_delete_pending_route(dravo_id, entry->rid, route);
        // A MAC group has told of its replay before its record went.
        if (is_mac_route(route)) continue;
        TARVIK_TRACE("%s, update of bd_gs entry for (%d, %s, %s) Succeeded\n", rid_update_op, route.bd,
                     ip_addr_str(route.group), ip_addr_str(route.source));
    }
    tarvik_vell_delete_noted_routes(dravo_id, *entry);
    if (tarvik_platform_info.end_update_batch) tarvik_platform_info.end_update_batch();
    tarvik_rid_delete_all_bd_gs_entry(entry);
    return 0;
}

void set_virtual_ports(const tarvik_target_t& target, uint16_t dvif) {
    tarvik_di_update_dvif(*target.di, dvif);
    tarvik_allocate_dvp_for_di(*target.di);
    if (!target.alt_di) return;
    tarvik_alt_di_update_dvif(*target.alt_di, in_other_region(dvif), dvif);
    tarvik_allocate_dvp_for_di(*target.alt_di);
}

void store_updated_di(const tarvik_di_t* di, uint32_t dest_index, uint32_t marker) {
    if (!di) return;
    tarvik_vell_insert_di_with_nh(di, dest_index);
    TARVIK_L2_OIFLIST_BT_ADD_REC(di, TARVIK_BT_OIFLIST_DI_UPDATE, marker);
}

// On an ordinary line card the oiflists of MAC groups stay, unless they carry a VXLAN VLAN.
bool keeps_oiflist(const tarvik_rid_msg_t& msg) {
    if (msg.addr_type != TARVIK_ADDR_MAC) return false;
    const tarvik_di_t* const di = tarvik_di_index_db_find(msg.rid);
    const bool is_ordinary_lc = tarvik_is_plain_lc() && !libutils_is_card_k5z() && !tarvik_platform_is_corvet_family();
    return is_ordinary_lc && (!di || di->vxlan_vlan == 0);
}

}  // namespace

uint32_t tarvik_process_rid_update_msg(const tarvik_rid_msg_t* msg) {
    tarvik_msgh_clear_errnum();
    TARVIK_TRACE("%s: Received RID update for RID: %d, dest_index: %x, dvif: %d\n", __func__, msg->rid, msg->dest_index,
                 msg->dvif);
    if (!has_usable_context(__func__)) return TARVIK_NO_CONTEXT;
    if (msg->rid == 0 || msg->dest_index == RONDEL_NO_DEST_INDEX)
        return tarvik_msgh_count_warning(TARVIK_ERR_INVALID_ID);

    tarvik_target_t target{.rid = msg->rid, .dest_index = msg->dest_index, .di = tarvik_di_index_db_find(msg->rid)};
    if (!target.di) {
        TARVIK_TRACE("DI not created during route update.\n");
        return 0;
    }
    tarvik_rid_entry_t* const entry = tarvik_lookup_dravo_rid_entry(current_dravo_id(), msg->rid);
    if (!entry) TARVIK_TRACE("%s: Rid %d entry not found in DB\n", __func__, msg->rid);
    target.alt_rid = entry ? entry->alt_rid : 0;
    target.alt_di = target.alt_rid != 0 ? tarvik_di_index_db_find(target.alt_rid) : nullptr;
    set_virtual_ports(target, msg->dvif);
    TARVIK_TRACE("rid: %d, di:%p, alt_rid:%d, alt_di:%p\n", target.rid, static_cast<void*>(target.di), target.alt_rid,
                 static_cast<void*>(target.alt_di));

    if (const uint32_t failure = tarvik_platform_info.pgm_hw_dest_indices(
            true, &target.dest_index, target.di, target.alt_di != nullptr, &target.alt_dest_index, target.alt_di,
            entry && entry->num_entries != 0)) {
        TARVIK_ERROR("%s, Dest Index programming failed for RID: %d.\n", __func__, msg->rid);
        return failure;
    }
    store_updated_di(target.di, target.dest_index, updated_di_marker);
    store_updated_di(target.alt_di, target.alt_dest_index, updated_alt_di_marker);

    if (entry) return replay_queue(entry, target);
    TARVIK_TRACE("\n%s, Unable to find rid for : %d", __func__, msg->rid);
    return 0;
}

uint32_t tarvik_process_rid_delete_msg(const tarvik_rid_msg_t* msg) {
    tarvik_msgh_clear_errnum();
    if (keeps_oiflist(*msg)) {
        TARVIK_TRACE("Ignoring delete for oiflist 0x%x.\n", msg->rid);
        return 0;
    }
    const uint32_t result = tarvik_delete_old_rid(msg->rid);
    if (result != 0) {
        TARVIK_TRACE("Failed to delete DI from TARVIK index DB. oiflist_index %d.\n", msg->rid);
        if (!tarvik_is_card_fabric()) tarvik_msgh_count_warning(TARVIK_ERR_DEST_INDEX);
    }
    return result;
}
