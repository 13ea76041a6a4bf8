#include "tarvik_msg_handlers/ip_route.h"

#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/route_records.h"

namespace {

std::optional<ip_route_t> enter_group(uint16_t dravo_id, const tarvik_route_key_t& key, const tarvik_target_t& target,
                                      const char* op) {
    ip_route_t route{.dravo_id = dravo_id, .op = op};
    route.g = tarvik_insert_bd_g_entry(dravo_id, key, target, &route.is_new);
    if (!route.g) {
        TARVIK_ERROR("%s: Insert into BD_G %d:%s tree failed\n", op, key.bd, ip_addr_str(key.group));
        return std::nullopt;
    }
    TARVIK_TRACE("Insert bd_g entry successful (%d, %s)\n", key.bd, ip_addr_str(key.group));
    route.vlan = tarvik_lookup_dravo_vlan_entry(dravo_id, key.vlan);
    return route;
}

std::optional<ip_route_t> enter_source(uint16_t dravo_id, const tarvik_route_key_t& key, const tarvik_target_t& target,
                                       bool restart, const char* op) {
    ip_route_t route{.dravo_id = dravo_id, .op = op};
    route.gs = tarvik_insert_bd_gs_entry(dravo_id, key, target, &route.is_new, restart);
    if (!route.gs) {
        TARVIK_ERROR("%s: Insert into BD_G_S %d:%s:%s tree failed\n", op, key.bd, ip_addr_str(key.group),
                     ip_addr_str(key.source));
        return std::nullopt;
    }
    route.vlan = tarvik_lookup_dravo_vlan_entry(dravo_id, key.vlan);
    route.g = tarvik_bd_g_find(*route.vlan->g_tree, key.group);
    return route;
}

}  // namespace

std::optional<ip_route_t> enter_route(uint16_t dravo_id, const tarvik_route_key_t& key, const tarvik_target_t& target,
                                      bool restart, const char* op) {
    auto route =
        key.source == 0 ? enter_group(dravo_id, key, target, op) : enter_source(dravo_id, key, target, restart, op);
    // A VLAN without an SVI index fails the insert without an error code; the route is not installed all the same.
    if (!route && tarvik_errnum == 0) tarvik_msgh_count_warning(TARVIK_ERR_DATABASE);
    return route;
}

uint32_t request_programming(const ip_route_t& route, bool restart, bytes restore_data) {
    const auto& card = tarvik_platform_info;
    const uint32_t answer = route.gs ? card.pgm_bd_gs_entry(vpn_id_of(route), route.vlan, route.g, route.gs,
                                                            current_stats(), restart, restore_data, false)
                                     : card.pgm_bd_g_entry(vpn_id_of(route), route.vlan, route.g, current_stats(),
                                                           restart, restore_data, false);
    entry_of(route).is_off_chip = answer != 0;
    return answer;
}

uint32_t delete_from_chip(const ip_route_t& route, uint16_t vpn_id, bool batching) {
    const auto& card = tarvik_platform_info;
    return route.gs ? card.delete_bd_gs_entry(vpn_id, route.vlan->bd, route.g, route.gs, current_stats(), batching)
                    : card.delete_bd_g_entry(vpn_id, route.vlan->bd, route.g, current_stats(), batching);
}

void delete_unknown_from_chip(uint16_t bd, uint32_t group, uint32_t source, const char* op) {
    // Bare entries: the card deletes by key, and has nothing to count in this life.
    tarvik_bd_g_entry_t g{};
    g.group = group;
    tarvik_bd_gs_entry_t gs{};
    gs.source = source;
    tarvik_entry_stat_t uncounted{};
    const auto& card = tarvik_platform_info;
    const uint32_t answer = source != 0 ? card.delete_bd_gs_entry(TARVIK_DEFAULT_VPN, bd, &g, &gs, &uncounted, false)
                                        : card.delete_bd_g_entry(TARVIK_DEFAULT_VPN, bd, &g, &uncounted, false);
    if (answer != 0) {
        TARVIK_ERROR("%s: Hw delete of (%d, %s, %s), which the DB lacks, failed\n", op, bd, ip_addr_str(source),
                     ip_addr_str(group));
    }
}

void write_record(const ip_route_t& route) {
    if (route.gs) return tarvik_vell_insert_bd_gs_snoop_entry(route.dravo_id, route.vlan, route.g, route.gs);
    tarvik_vell_insert_bd_g_snoop_entry(route.dravo_id, route.vlan, route.g);
}

void delete_record(const ip_route_t& route) {
    if (route.gs)
        return tarvik_vell_delete_bd_gs_snoop_entry(route.dravo_id, route.vlan->bd, route.g, route.gs->source);
    tarvik_vell_delete_snoop_entry(route.dravo_id, route.vlan->bd, route.g->group, 0);
}

namespace {

// A group that the card kept after its leave and that then got a source is a parent again: the database frees it
// with its last source, so its route, which the card still holds, must leave the chip first. Gives whether the parent
// may go. One that the chip will not let go stays a kept group, stored as one, for a later disable to try again.
bool take_kept_parent_off_chip(const ip_route_t& route) {
    const tarvik_bd_g_entry_t& parent = *route.g;
    if (parent.ref_count != 1 || has_own_route(parent) || !has_valid_handle(parent)) return true;
    const ip_route_t kept{.dravo_id = route.dravo_id, .vlan = route.vlan, .g = route.g, .op = route.op};
    if (take_back_from_chip(kept, false) == 0) {
        // A source that was never stored has not taken the parent's record along with its own.
        if (route.is_new) tarvik_vell_delete_snoop_entry(route.dravo_id, route.vlan->bd, parent.group, 0);
        return true;
    }
    tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
    write_record(kept);
    return false;
}

// The source leaves the tree of a parent that stays without it.
bool delete_source_only(const ip_route_t& route) {
    tarvik_bd_g_entry_t& parent = *route.g;
    if (!parent.s_tree || !tarvik_bd_gs_delete(*parent.s_tree, route.gs->source)) return false;
    --parent.num_bd_gs_entries;
    --parent.ref_count;
    return true;
}

}  // namespace

bool delete_from_database(const ip_route_t& route) {
    if (!route.gs) return tarvik_delete_bd_g_entry(route.dravo_id, route.vlan->vlan, route.g->group);
    if (!take_kept_parent_off_chip(route)) return delete_source_only(route);
    return tarvik_delete_bd_gs_entry(route.dravo_id, route.vlan->vlan, route.g->group, route.gs->source);
}

void add_to_history(const ip_route_t& route, tarvik_bt_vlan_op_t op, uint32_t marker) {
    TARVIK_VLAN_BT_ADD_REC(route.vlan, route.g, route.gs, op, TARVIK_BT_L2_RID, bt_xid, marker);
}

void log_programming_failure(const ip_route_t& route) {
    const char* const group = ip_addr_str(route.g->group);
    if (!route.gs) return TARVIK_ERROR("HW update of bd_g entry for (%d, %s) failed\n", route.vlan->bd, group);
    TARVIK_ERROR("HW update of bd_gs entry for (%d,%s,%s) failed\n", route.vlan->bd, group,
                 ip_addr_str(route.gs->source));
}

uint32_t take_back_from_chip(const ip_route_t& route, bool batching, bool in_replay) {
    const uint32_t answer = delete_from_chip(route, vpn_id_of(route), batching);
    if (answer != 0 && route.gs) {
        TARVIK_DELETE_REFUSED("%s: Hw delete of BD_GS entry failed(%d:%s, %s).\n", route.op, route.vlan->bd,
                              ip_addr_str(route.g->group), ip_addr_str(route.gs->source));
    } else if (answer != 0) {
        TARVIK_DELETE_REFUSED(in_replay ? "%s: Hw delete of BD_G entry failed (%d:%s).\n"
                                        : "%s: Hw delete of BD_G entry failed(%d:%s).\n",
                              route.op, route.vlan->bd, ip_addr_str(route.g->group));
    }
    return answer;
}

bool take_back_from_database(const ip_route_t& route) {
    const uint16_t bd = route.vlan->bd;
    const uint32_t group = route.g->group;
    const uint32_t source = route.gs ? route.gs->source : 0;
    if (delete_from_database(route)) return true;
    if (source != 0) {
        TARVIK_ERROR("%s: Error deleting BD_G entry %d:%s, %s\n", route.op, bd, ip_addr_str(group),
                     ip_addr_str(source));
    } else {
        TARVIK_ERROR("%s: Error deleting BD_G entry %d:%s\n", route.op, bd, ip_addr_str(group));
    }
    return false;
}

void undo_refused(const ip_route_t& route, bool in_replay) {
    log_programming_failure(route);
    tarvik_hw_ptr_t* const holder = entry_of(route).hw_ptr;
    if (holder && !(route.gs && SW_CARD_ID_IS_CORVET_FAMILY)) *holder = TARVIK_HW_PTR_INVALID;

    // A route that existed is still on the chip, and in the store with its old target. One that the chip will not
    // take back either stays in the database too, off the chip: the same join programs it again, and a leave or a
    // disable takes it off.
    const bool existed = !route.is_new;
    if (existed && take_back_from_chip(route, false, in_replay) != 0) {
        tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
        return;
    }
    if (route.gs) {
        if (existed) delete_record(route);
        take_back_from_database(route);
    } else {
        // A group's record goes after its entry, which the database may free with its VLAN.
        const uint16_t bd = route.vlan->bd;
        const uint32_t group = route.g->group;
        take_back_from_database(route);
        if (existed) tarvik_vell_delete_snoop_entry(route.dravo_id, bd, group, 0);
    }
    tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
}
