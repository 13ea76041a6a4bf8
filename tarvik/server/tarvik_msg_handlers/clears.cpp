// Snooping disables and the clears behind them. A clear does not stop for a card that fails a delete.

#include "tarvik_msg_handlers/clears.h"

#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_l2_db/rids.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_msg_handlers/ip_route.h"
#include "tarvik_msg_handlers/left_routes.h"
#include "tarvik_msg_handlers/mac_route.h"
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

// What one VLAN's clear works on. A disable keeps each route whose delete the chip refuses, with its record, so that
// a later leave, RID delete or disable can try again; a context delete asks once more, and a route that the chip
// keeps all the same is left to be asked again when the context is made or deleted again.
struct vlan_clear_t {
    tarvik_vlan_entry_t& vlan;
    tarvik_entry_stat_t* stats;
    bool keeps_refused;
    const char* op;

    uint16_t dravo_id() const { return current_dravo_id(); }
    ip_route_t route(tarvik_bd_g_entry_t* g, tarvik_bd_gs_entry_t* gs = nullptr) const {
        return {.dravo_id = dravo_id(), .vlan = &vlan, .g = g, .gs = gs, .op = op};
    }
    tarvik_vell_left_route_data left_route(uint32_t group = 0, uint32_t source = 0) const {
        return {.dravo_id = dravo_id(), .bd = vlan.bd, .vlan = vlan.vlan, .group = group, .source = source};
    }
    tarvik_vell_left_route_data left_route(const tarvik_mc_addr_t& mac) const {
        tarvik_vell_left_route_data left = left_route();
        left.is_mac = 1;
        left.mac = mac.mac;
        return left;
    }
    // Whether the route goes from database and store, given the chip's delete. A refusal is counted.
    template <class Delete>
    bool forgets(Delete take_off_chip, const tarvik_vell_left_route_data& left) const {
        if (take_off_chip()) return true;
        tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
        if (keeps_refused) return false;
        if (!take_off_chip()) tarvik_leave_route_on_chip(left, op);
        return true;
    }
};

// Clears each route of a tree in order; `clears` gives whether the route went. The tree then goes whole, which costs
// the least, unless the chip kept a route: from the first that it keeps, `remove` takes each route that went out of
// the tree on its own, and those that went before it as well. Gives whether any route stays.
template <class Tree, class Clears, class Remove>
bool clear_tree(std::unique_ptr<Tree>& tree, Clears clears, Remove remove) {
    if (!tree) return false;
    size_t gone_before_any_kept = 0;
    bool keeps = false;
    for (auto* node = avl_get_first(*tree); node;) {
        auto* const entry = tarvik_msgh_node_data(std::exchange(node, avl_get_next(*tree, node)));
        if (!clears(*entry)) {
            // They are the first in the tree's order.
            for (; gone_before_any_kept > 0; --gone_before_any_kept) {
                remove(*tree, *tarvik_msgh_node_data(avl_get_first(*tree)));
            }
            keeps = true;
        } else if (keeps) {
            remove(*tree, *entry);
        } else {
            ++gone_before_any_kept;
        }
    }
    if (!keeps) avl_destroy(tree);
    return keeps;
}

bool delete_flodo_from_chip(const vlan_clear_t& clear) {
    if (tarvik_platform_info.delete_flodo_entry(&clear.vlan, clear.stats, false) == 0) return true;
    TARVIK_DELETE_REFUSED("%s: Hw delete of FLODO entry for bd %d failed\n", clear.op, clear.vlan.bd);
    return false;
}

// Gives whether the flooding route went.
bool clear_flodo(const vlan_clear_t& clear, bool even_without_handle) {
    tarvik_vlan_entry_t& vlan = clear.vlan;
    const bool had_holder = vlan.hw_ptr != nullptr;
    if (had_holder && (even_without_handle || has_valid_handle(vlan))) {
        if (!clear.forgets([&] { return delete_flodo_from_chip(clear); }, clear.left_route())) return false;
    }
    // A flooding route that the chip refused in a replay has a record but no holder.
    if (had_holder || vlan.rid != 0) tarvik_vell_delete_snoop_entry(clear.dravo_id(), vlan.bd, 0, 0);
    if (had_holder) lower_gauge(clear.stats->flodo_entries);
    adopt_holder(vlan, nullptr);
    vlan.rid = 0;
    vlan.epoch = 0;
    vlan.flodo_dest_index = vlan.bd;
    return true;
}

// Gives whether the source went from chip and store; its entry is the caller's.
bool source_goes(const vlan_clear_t& clear, tarvik_bd_g_entry_t& g, tarvik_bd_gs_entry_t& gs) {
    const auto take_off = [&] { return take_back_from_chip(clear.route(&g, &gs), false) == 0; };
    if (!clear.forgets(take_off, clear.left_route(g.group, gs.source))) return false;
    tarvik_vell_delete_snoop_entry(clear.dravo_id(), clear.vlan.bd, g.group, gs.source);
    --g.num_bd_gs_entries;
    --g.ref_count;
    TARVIK_TRACE("Source entry decremented to %d\n", clear.stats->gs_entries);
    return true;
}

// Gives whether a source stays.
bool clear_sources(const vlan_clear_t& clear, tarvik_bd_g_entry_t& g) {
    return clear_tree(
        g.s_tree, [&](tarvik_bd_gs_entry_t& gs) { return source_goes(clear, g, gs); },
        [](tarvik_s_tree_t& sources, const tarvik_bd_gs_entry_t& gs) { tarvik_bd_gs_delete(sources, gs.source); });
}

// A card that keeps a group which is left, to flood on it, lets the group go once it is joined no more.
bool take_group_off_chip(const vlan_clear_t& clear, tarvik_bd_g_entry_t& g) {
    const ip_route_t route = clear.route(&g);
    if (take_back_from_chip(route, false) != 0) return false;
    if (!has_own_route(g) || !has_valid_handle(g)) return true;
    release_own_route(g);
    if (take_back_from_chip(route, false) == 0) return true;
    // It is now a group that the card keeps, and is stored as one.
    write_record(route);
    return false;
}

// Gives whether the group stays.
bool clear_group(const vlan_clear_t& clear, tarvik_bd_g_entry_t& g) {
    const bool keeps_sources = clear_sources(clear, g);
    const auto take_off = [&] { return take_group_off_chip(clear, g); };
    if ((g.hw_ptr || has_own_route(g)) && !clear.forgets(take_off, clear.left_route(g.group))) return true;
    tarvik_vell_delete_snoop_entry(clear.dravo_id(), clear.vlan.bd, g.group, 0);
    if (!keeps_sources) return false;
    // What is left is the parent of sources that the chip keeps.
    if (has_own_route(g)) release_own_route(g);
    return true;
}

// Gives whether the group went from chip and store, with its sources; its entry is the caller's.
bool group_goes(const vlan_clear_t& clear, tarvik_bd_g_entry_t& g) {
    if (clear_group(clear, g)) return false;
    tarvik_vlan_entry_t& vlan = clear.vlan;
    if (vlan.num_bd_g_entries != 0) --vlan.num_bd_g_entries;
    TARVIK_TRACE("group entry decremented to %d\n", clear.stats->g_entries);
    return true;
}

void clear_ip_routes(const vlan_clear_t& clear) {
    clear_tree(
        clear.vlan.g_tree, [&](tarvik_bd_g_entry_t& g) { return group_goes(clear, g); },
        [](tarvik_g_tree_t& groups, const tarvik_bd_g_entry_t& g) { tarvik_bd_g_delete(groups, g.group); });
}

void clear_mac_groups(const vlan_clear_t& clear) {
    tarvik_vlan_entry_t& vlan = clear.vlan;
    const auto clears = [&](tarvik_bd_group_entry_t& entry) {
        const tarvik_route_key_t key{.bd = vlan.bd, .vlan = vlan.vlan, .mc_addr = entry.group};
        const auto take_off = [&] { return delete_mac_group_from_chip(key, &entry, false); };
        if (!clear.forgets(take_off, clear.left_route(entry.group))) return false;
        tarvik_vell_delete_static_mac_entry(clear.dravo_id(), vlan.bd, key.mc_addr);
        release_shared_dis(entry);
        if (vlan.num_bd_g_entries != 0) --vlan.num_bd_g_entries;
        return true;
    };
    clear_tree(vlan.group_tree, clears, [](tarvik_group_tree_t& groups, const tarvik_bd_group_entry_t& entry) {
        tarvik_bd_group_delete(groups, entry.group);
    });
}

bool holds_groups(const tarvik_vlan_entry_t& vlan, tarvik_lookup_mode_t mode) {
    return mode == TARVIK_LOOKUP_IP ? !entries_of(vlan.g_tree).empty() : !entries_of(vlan.group_tree).empty();
}

// A VLAN that keeps routes of the other kind goes on in their lookup mode. One that keeps only routes that the chip
// would not let go stays in its own, for the next disable to try again.
void disable_vlan(tarvik_vlan_entry_t* vlan, tarvik_lookup_mode_t disabled) {
    const bool is_ip = disabled == TARVIK_LOOKUP_IP;
    (is_ip ? tarvik_vlan_clear_snoop_entry : tarvik_vlan_clear_mac_snoop_entry)(vlan, current_stats());
    const tarvik_lookup_mode_t other = is_ip ? TARVIK_LOOKUP_MAC : TARVIK_LOOKUP_IP;
    if (holds_groups(*vlan, other)) {
        vlan->lookup_mode = other;
    } else if (!vlan->hw_ptr && !holds_groups(*vlan, disabled)) {
        tarvik_vlan_delete(*current_dravo_context->vlan_tree, vlan->vlan);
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

// The error word of a delete that the chip refused, or 0.
uint32_t disable(const char* handler, const tarvik_snoop_disable_msg_t* msg, tarvik_lookup_mode_t disabled) {
    if (!current_dravo_context || !msg) return TARVIK_NO_CONTEXT;
    tarvik_msgh_clear_errnum();
    const uint16_t dravo_id = current_dravo_context->dravo_id;
    TARVIK_TRACE("%s: rcvd for dravo %d vlan %d\n", handler, dravo_id, msg->vlan);

    // Waiting routes need no VLAN entry, so they go whatever the entry says.
    tarvik_vlan_clear_rid_entries_cmn(current_rids(), msg->vlan, disabled == TARVIK_LOOKUP_MAC);
    if (!current_dravo_context->vlan_tree) return tarvik_errnum;
    if (msg->vlan != TARVIK_ALL_VLANS) {
        if (tarvik_vlan_entry_t* const vlan = tarvik_lookup_dravo_vlan_entry(dravo_id, msg->vlan))
            disable_vlan(vlan, disabled);
    } else if (disabled == TARVIK_LOOKUP_MAC) {
        tarvik_clear_all_mac_snoop_entries(dravo_id);
    } else {
        disable_all_vlans(entries_of(current_dravo_context->vlan_tree), disabled);
        TARVIK_TRACE("Finished iterating through all the vlan entries.\n");
    }
    return tarvik_errnum;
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
    const vlan_clear_t clear{*vlan, stats, true, __func__};
    clear_flodo(clear, false);
    clear_ip_routes(clear);
}

void tarvik_vlan_clear_mac_snoop_entry(tarvik_vlan_entry_t* vlan, tarvik_entry_stat_t* stats) {
    if (!has_arguments(vlan, stats)) return;
    TARVIK_TRACE("%s: rcvd for vlan %d\n", __func__, vlan->vlan);
    if (vlan->lookup_mode != TARVIK_LOOKUP_MAC) {
        return TARVIK_ERROR("Vlan %d - Mode is not MAC - Skipping clear of MAC entries", vlan->vlan);
    }
    const vlan_clear_t clear{*vlan, stats, true, __func__};
    clear_flodo(clear, true);
    if (!vlan->group_tree) TARVIK_TRACE("Group tree not initialized");
    clear_mac_groups(clear);
    tarvik_vlan_clear_rid_static_mac_entries(current_rids(), vlan->vlan);
}

void tarvik_vlan_clear_ip_n_mac_entries(tarvik_vlan_entry_t* vlan, tarvik_entry_stat_t* stats) {
    if (!has_arguments(vlan, stats)) return;
    TARVIK_TRACE("rcvd for vlan %d\n", vlan->vlan);
    const vlan_clear_t clear{*vlan, stats, false, __func__};
    clear_flodo(clear, false);
    clear_ip_routes(clear);
    clear_mac_groups(clear);
    tarvik_vlan_clear_rid_static_mac_entries(current_rids(), vlan->vlan);
    tarvik_vlan_clear_rid_entries(current_rids(), vlan->vlan);
}

bool tarvik_clear_flodo_entry(tarvik_vlan_entry_t& vlan, tarvik_entry_stat_t* stats, const char* op) {
    return clear_flodo({vlan, stats, true, op}, true);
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
