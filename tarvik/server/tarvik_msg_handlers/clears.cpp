// Snooping disables and the clears behind them. A clear does not stop for a card that fails a delete.

#include "tarvik_msg_handlers/clears.h"

#include "tarvik_l2_db/rids.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_msg_handlers/ip_route.h"
#include "tarvik_msg_handlers/record_handlers.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/route_records.h"

namespace {

const tarvik_rid_tree_t& current_rids() { return entries_of(current_dravo_context->rid_tree); }

bool has_arguments(const tarvik_vlan_entry_t* vlan, const tarvik_entry_stat_t* stats,
                   const char* clear = __builtin_FUNCTION()) {
    if (!vlan || !stats) TARVIK_ERROR("%s: Null variables\n", clear);
    return vlan && stats;
}

void clear_flodo(tarvik_vlan_entry_t& vlan, tarvik_entry_stat_t* stats, bool even_without_handle) {
    // A flooding route that the chip refused in a replay has a record but no holder.
    if (vlan.hw_ptr || vlan.rid != 0) tarvik_vell_delete_snoop_entry(tarvik_current_dravo_context(), vlan.bd, 0, 0);
    if (vlan.hw_ptr) {
        if (even_without_handle || has_valid_handle(vlan)) tarvik_platform_info.delete_flodo_entry(&vlan, stats, false);
        lower_gauge(stats->flodo_entries);
    }
    adopt_holder(vlan, nullptr);
    vlan.rid = 0;
    vlan.epoch = 0;
    vlan.flodo_dest_index = vlan.bd;
}

void clear_ip_routes(tarvik_vlan_entry_t& vlan, const tarvik_entry_stat_t& stats) {
    const uint16_t dravo_id = tarvik_current_dravo_context();
    for (tarvik_bd_g_entry_t* g : entries_of(vlan.g_tree)) {
        --vlan.num_bd_g_entries;
        TARVIK_TRACE("group entry decremented to %d\n", stats.g_entries);
        for (tarvik_bd_gs_entry_t* gs : entries_of(g->s_tree)) {
            delete_from_chip({dravo_id, &vlan, g, gs}, gs->vpn_id);
            tarvik_vell_delete_snoop_entry(dravo_id, vlan.bd, g->group, gs->source);
            TARVIK_TRACE("Source entry decremented to %d\n", stats.gs_entries);
        }
        if (g->hw_ptr || has_own_route(*g)) delete_from_chip({dravo_id, &vlan, g}, g->vpn_id);
        tarvik_vell_delete_snoop_entry(dravo_id, vlan.bd, g->group, 0);
    }
    avl_destroy(vlan.g_tree);
}

void clear_mac_groups(tarvik_vlan_entry_t& vlan, tarvik_entry_stat_t* stats) {
    for (tarvik_bd_group_entry_t* entry : entries_of(vlan.group_tree)) {
        tarvik_platform_info.delete_bd_group_entry(vlan.bd, entry, stats, false);
        tarvik_vell_delete_static_mac_entry(tarvik_current_dravo_context(), vlan.bd, entry->group);
        --vlan.num_bd_g_entries;
    }
    avl_destroy(vlan.group_tree);
}

// A VLAN that keeps routes of the other kind goes on in their lookup mode.
void disable_vlan(tarvik_vlan_entry_t* vlan, tarvik_lookup_mode_t disabled) {
    const bool is_ip = disabled == TARVIK_LOOKUP_IP;
    (is_ip ? tarvik_vlan_clear_snoop_entry : tarvik_vlan_clear_mac_snoop_entry)(vlan, current_stats());
    if (vlan->num_bd_g_entries == 0) {
        tarvik_vlan_delete(*current_dravo_context->vlan_tree, vlan->vlan);
    } else {
        vlan->lookup_mode = is_ip ? TARVIK_LOOKUP_MAC : TARVIK_LOOKUP_IP;
    }
}

void disable_all_vlans(const tarvik_vlan_tree_t& vlans, tarvik_lookup_mode_t disabled) {
    for (auto* node = avl_get_first(vlans); node;) {
        // The disable may delete this VLAN and its node.
        tarvik_vlan_entry_t* const vlan = tarvik_msgh_node_data(std::exchange(node, avl_get_next(vlans, node)));
        TARVIK_TRACE("Found vlan: %d", vlan->vlan);
        disable_vlan(vlan, disabled);
    }
}

uint32_t disable(const char* handler, const tarvik_snoop_disable_msg_t* msg, tarvik_lookup_mode_t disabled) {
    if (!current_dravo_context || !msg) return TARVIK_NO_CONTEXT;
    const uint16_t dravo_id = current_dravo_context->dravo_id;
    TARVIK_TRACE("%s: rcvd for dravo %d vlan %d\n", handler, dravo_id, msg->vlan);

    // Waiting routes need no VLAN entry, so they go whatever the entry says.
    tarvik_vlan_clear_rid_entries_cmn(current_rids(), msg->vlan, disabled == TARVIK_LOOKUP_MAC);
    if (!current_dravo_context->vlan_tree) return 0;
    if (msg->vlan != TARVIK_ALL_VLANS) {
        if (tarvik_vlan_entry_t* const vlan = tarvik_lookup_dravo_vlan_entry(dravo_id, msg->vlan))
            disable_vlan(vlan, disabled);
    } else if (disabled == TARVIK_LOOKUP_MAC) {
        tarvik_clear_all_mac_snoop_entries(dravo_id);
    } else {
        disable_all_vlans(entries_of(current_dravo_context->vlan_tree), disabled);
        TARVIK_TRACE("Finished iterating through all the vlan entries.\n");
    }
    return 0;
}

}  // namespace

void tarvik_vlan_clear_rid_entries_cmn(const tarvik_rid_tree_t& rids, uint16_t vlan, bool mac_groups) {
    for (tarvik_rid_entry_t* entry : rids) tarvik_rid_delete_all_matching_vlan_entry(entry, vlan, mac_groups);
}

void tarvik_vlan_clear_snoop_entry(tarvik_vlan_entry_t* vlan, tarvik_entry_stat_t* stats) {
    if (!has_arguments(vlan, stats)) return;
    if (vlan->lookup_mode != TARVIK_LOOKUP_IP) {
        return TARVIK_TRACE("Vlan %d - Mode is MAC - Not deleting any entries", vlan->vlan);
    }
    TARVIK_TRACE("rcvd for vlan %d\n", vlan->vlan);
    clear_flodo(*vlan, stats, false);
    clear_ip_routes(*vlan, *stats);
}

void tarvik_vlan_clear_mac_snoop_entry(tarvik_vlan_entry_t* vlan, tarvik_entry_stat_t* stats) {
    if (!has_arguments(vlan, stats)) return;
    TARVIK_TRACE("%s: rcvd for vlan %d\n", __func__, vlan->vlan);
    if (vlan->lookup_mode != TARVIK_LOOKUP_MAC) {
        return TARVIK_ERROR("Vlan %d - Mode is not MAC - Skipping clear of MAC entries", vlan->vlan);
    }
    clear_flodo(*vlan, stats, true);
    if (!vlan->group_tree) TARVIK_TRACE("Group tree not initialized");
    clear_mac_groups(*vlan, stats);
    tarvik_vlan_clear_rid_static_mac_entries(current_rids(), vlan->vlan);
}

void tarvik_vlan_clear_ip_n_mac_entries(tarvik_vlan_entry_t* vlan, tarvik_entry_stat_t* stats) {
    if (!has_arguments(vlan, stats)) return;
    TARVIK_TRACE("rcvd for vlan %d\n", vlan->vlan);
    clear_flodo(*vlan, stats, false);
    clear_ip_routes(*vlan, *stats);
    clear_mac_groups(*vlan, stats);
    tarvik_vlan_clear_rid_static_mac_entries(current_rids(), vlan->vlan);
    tarvik_vlan_clear_rid_entries(current_rids(), vlan->vlan);
}

void tarvik_clear_all_mac_snoop_entries(uint16_t dravo_id) {
    const tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    TARVIK_TRACE("%s: Clears all static MAC entries for all VLAN in the DRAVO %d", __func__, dravo_id);
    if (!dravo) return TARVIK_TRACE("%s: DRAVO entry is not found for dravo %d", __func__, dravo_id);
    if (!dravo->vlan_tree) return TARVIK_TRACE("%s: VLAN tree is NULL for dravo %d", __func__, dravo_id);
    disable_all_vlans(*dravo->vlan_tree, TARVIK_LOOKUP_MAC);
    TARVIK_TRACE("cleaned up mac entries from all the vlans..\n");
}

uint32_t tarvik_process_snoop_disable_msg(const tarvik_snoop_disable_msg_t* msg) {
    return disable(__func__, msg, TARVIK_LOOKUP_IP);
}

uint32_t tarvik_process_mac_snoop_disable_msg(const tarvik_snoop_disable_msg_t* msg) {
    return disable(__func__, msg, TARVIK_LOOKUP_MAC);
}
