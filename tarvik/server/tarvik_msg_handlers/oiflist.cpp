#include "tarvik_msg_handlers/oiflist.h"

#include "tarvik_dest_index/di_db.h"
#include "tarvik_dest_index/walks.h"
#include "tarvik_history/adders.h"
#include "tarvik_l2_db/rids.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/di_records.h"
#include "tarvik_vell/pending_records.h"

namespace {

constexpr uint32_t added_di_marker = 1765;
constexpr uint32_t added_alt_di_marker = 1768;
constexpr uint32_t primary_module_set_site = 1698;
constexpr uint32_t alt_module_set_site = 1719;

// The router ports are stored under their oiflist index, and a route with an index needs a DI to be installed on.
bool has_usable_rids(const rondel_route_msg_t& msg, const tarvik_route_key_t& key) {
    const bool is_route = is_mac_route(key) || key.group != 0 || key.source != 0;
    const bool lacks_rid = is_route && msg.rid == 0 && msg.dest_index != RONDEL_NO_DEST_INDEX;
    if (!lacks_rid && msg.rid != TARVIK_ROUTERG_OIFLIST && msg.alt_rid != TARVIK_ROUTERG_OIFLIST) return true;
    TARVIK_ERROR("A route cannot have rid 0x%x and alt_rid 0x%x\n", msg.rid, msg.alt_rid);
    return false;
}

// A fabric module forwards to the modules behind the DI's ports. A DI that this join made, whose module set could
// not be made, goes again: the RID's update would program it with no module at all.
bool has_module_set(tarvik_di_t* di, bool is_new, uint32_t site) {
    if (!tarvik_is_card_fabric() || tarvik_populate_dmod_in_di(di) == 0) return true;
    TARVIK_ERROR("%s(%d): Failed to create fm dmod for oiflist(%d)\n", "tarvik_process_oifl_common", site,
                 di->oiflist_index);
    if (is_new) tarvik_di_index_db_delete(di->oiflist_index).reset();
    return false;
}

tarvik_di_t* di_for(uint32_t rid, const rondel_nh_block_t& block, bool is_mac, uint32_t site, bool& is_new) {
    tarvik_di_t* const di = tarvik_create_di_from_igmp_nhs(rid, block, &is_new, is_mac);
    if (!di) TARVIK_ERROR("Failed to find/allocate DI for oiflist_index %d.\n", rid);
    return di && has_module_set(di, is_new, site) ? di : nullptr;
}

// A DI counts as new until it has an index, however long ago a waiting route made it.
bool lacks_index(const tarvik_di_t* di) { return di && di->dest_index == TARVIK_NO_DEST_INDEX; }

void set_vxlan_words(tarvik_di_t& di, const sevra_route_vxlan_info_t& vxlan) {
    if (di.vxlan_vlan != 0 && vxlan.vxlan_vlan_id == 0) tarvik_vell_delete_di_vxlan_info(&di);
    di.vxlan_vlan = vxlan.vxlan_vlan_id;
    di.vxlan_ipmc = vxlan.ipmc;
    di.vxlan_remap = vxlan.remap;
    di.vxlan_alt = vxlan.alt;
}

bool park(const tarvik_route_key_t& key, const tarvik_target_t& target, bool install_routes) {
    const uint16_t dravo_id = current_dravo_id();
    const tarvik_wait_t wait{
        .rid = target.rid, .alt_rid = target.alt_rid, .epoch = target.epoch, .is_svi = !install_routes};
    const uint32_t result = tarvik_rid_insert_bd_gs_entry_cmn(dravo_id, key, wait);
    if (tarvik_is_error(result)) {
        TARVIK_ERROR("Error while adding bd %d group %s source %s rid %d to rid tree - 0x%x\n", key.bd,
                     ip_addr_str(key.group), ip_addr_str(key.source), target.rid, result);
        return false;
    }
    TARVIK_TRACE("Added bd %d group %s source %s rid %d to rid tree\n", key.bd, ip_addr_str(key.group),
                 ip_addr_str(key.source), target.rid);

    // The RID update brings no hops, so the DIs have to outlive a restart just as the route does.
    tarvik_vell_insert_pending_route(dravo_id, key, wait);
    tarvik_vell_insert_di_with_nh(target.di, target.di->dest_index);
    if (lacks_index(target.alt_di)) tarvik_vell_insert_di_with_nh(target.alt_di, TARVIK_NO_DEST_INDEX);
    return true;
}

bool program_dis(const rondel_route_msg_t& msg, tarvik_target_t& target, bool install_routes) {
    const bool alt_is_new = lacks_index(target.alt_di);
    uint32_t dest_index = msg.dest_index;
    uint32_t alt_dest_index = msg.alt_dest_index;
    if (tarvik_platform_info.pgm_hw_dest_indices(lacks_index(target.di), &dest_index, target.di, alt_is_new,
                                                 &alt_dest_index, target.alt_di, install_routes) != 0) {
        return false;
    }

    tarvik_vell_insert_di_with_nh(target.di, dest_index);
    TARVIK_L2_OIFLIST_BT_ADD_REC(target.di, TARVIK_BT_OIFLIST_ADD, added_di_marker);
    if (alt_is_new) {
        tarvik_vell_insert_di_with_nh(target.alt_di, alt_dest_index);
        TARVIK_L2_OIFLIST_BT_ADD_REC(target.alt_di, TARVIK_BT_OIFLIST_ADD, added_alt_di_marker);
    }
    target.dest_index = target.di->dest_index;
    target.alt_dest_index = target.alt_di ? target.alt_di->dest_index : 0;
    return true;
}

// The DIs that this join made, which no store record holds until the join has parked or programmed them.
struct made_dis {
    bool primary = false;
    bool alternate = false;
};

bool find_dis(const rondel_route_msg_t& msg, bool is_mac, tarvik_target_t& target, made_dis& made) {
    target.di = di_for(msg.rid, msg.nhs, is_mac, primary_module_set_site, made.primary);
    if (!target.di) return false;
    set_vxlan_words(*target.di, msg.vxlan);
    if (msg.alt_rid == 0) return true;
    target.alt_di = di_for(msg.alt_rid, msg.alt_nhs, is_mac, alt_module_set_site, made.alternate);
    return target.alt_di != nullptr;
}

// A join whose DIs cannot both be made takes back the one that it made: kept in memory alone, that DI would outlive
// the join only until a restart, and the RID's next update would program it in one life and find nothing in another.
// A later failure, in parking or programming, keeps them: a refused programming retries them.
void forget_made_dis(const rondel_route_msg_t& msg, const made_dis& made) {
    for (const auto& [rid, was_made] : {std::pair{msg.rid, made.primary}, std::pair{msg.alt_rid, made.alternate}}) {
        if (was_made && lacks_index(tarvik_di_index_db_find(rid))) tarvik_di_index_db_delete(rid).reset();
    }
}

}  // namespace

bool unpark_route(const tarvik_route_key_t& key, uint32_t rid) {
    const uint16_t dravo_id = current_dravo_id();
    if (!tarvik_rid_delete_bd_gs_entry_cmn(dravo_id, key, rid)) return false;
    tarvik_vell_delete_pending_route(dravo_id, rid, key);
    return true;
}

uint32_t tarvik_process_oifl_common(const rondel_route_msg_t& msg, const tarvik_route_key_t& key, bool install_routes,
                                    tarvik_target_t* target) {
    TARVIK_TRACE(
        "rcvd igmp add msg for dravo 0x%x, vlan 0x%x group %s, source %s rid %d, dest_index 0x%x, old_rid %d, "
        "num_nhs %d, alt_rid %d alt_num_nhs %d vxlan vlan:%d Ipmc:0x%x Remap:0x%x Alt:0x%x\n",
        current_dravo_id(), key.vlan, ip_addr_str(key.group), ip_addr_str(key.source), msg.rid, msg.dest_index,
        msg.old_rid, msg.nhs.num_nhs, msg.alt_rid, msg.alt_nhs.num_nhs, msg.vxlan.vxlan_vlan_id,
        vxlan_index(msg.vxlan.ipmc), vxlan_index(msg.vxlan.remap), vxlan_index(msg.vxlan.alt));
    if (!has_usable_rids(msg, key)) return TARVIK_PROGRAMMING_FAILED;
    if (msg.old_rid != 0 && tarvik_rid_find_bd_gs_entry_cmn(current_dravo_id(), key, msg.old_rid)) {
        TARVIK_TRACE("RID %d exists in TARVIK.\n", msg.rid);
        unpark_route(key, msg.old_rid);
    }

    *target = {.epoch = msg.epoch, .rid = msg.rid, .alt_rid = msg.alt_rid};
    made_dis made;
    if (msg.rid != 0 && !find_dis(msg, is_mac_route(key), *target, made)) {
        forget_made_dis(msg, made);
        return TARVIK_PROGRAMMING_FAILED;
    }
    TARVIK_TRACE("Primary index %d Secondary index %d.\n", msg.rid, msg.alt_rid);
    if (msg.rid == 0) return 0;

    const bool is_done = msg.dest_index == RONDEL_NO_DEST_INDEX ? park(key, *target, install_routes)
                                                                : program_dis(msg, *target, install_routes);
    return is_done ? 0 : TARVIK_PROGRAMMING_FAILED;
}
