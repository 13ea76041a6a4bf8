#include "tarvik_msg_handlers/rid_routes.h"

#include <vector>

#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_msg_handlers/ip_route.h"
#include "tarvik_msg_handlers/mac_route.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/route_records.h"

namespace {

constexpr uint32_t taken_off_marker = 1360;
constexpr const char* delete_op = "tarvik_process_rid_delete_msg";

// A route as it can be found again once the routes before it have gone.
struct installed_t {
    tarvik_route_place_t place;
    tarvik_route_key_t key;
};

installed_t installed(const tarvik_route_t& route) {
    const tarvik_route_place_t& place = route.place;
    installed_t found{place, {.bd = place.vlan, .vlan = place.vlan, .group = place.group}};
    if (place.kind == tarvik_route_kind_t::source) {
        found.key.source = static_cast<const tarvik_bd_gs_entry_t&>(route).source;
    } else if (place.kind == tarvik_route_kind_t::mac_group) {
        found.key.mc_addr = static_cast<const tarvik_bd_group_entry_t&>(route).group;
    }
    return found;
}

struct retired_t {
    const tarvik_di_t* di;
    const tarvik_di_t* alt_di;

    bool are_named_by(const tarvik_route_t& route) const {
        for (const tarvik_di_t* named : {route.di.get(), route.alt_di.get()}) {
            if (named && (named == di || named == alt_di)) return true;
        }
        return false;
    }
};

void take_off_group(const ip_route_t& route) {
    add_to_history(route, TARVIK_BT_DESTROY, taken_off_marker);
    if (take_back_from_chip(route, false) != 0) {
        tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
        return;
    }
    // The card kept the entry, to flood on it.
    if (has_valid_handle(*route.g)) {
        release_own_route(*route.g);
        return write_record(route);
    }
    delete_record(route);
    take_back_from_database(route);
}

void take_off_source(const ip_route_t& route) {
    add_to_history(route, TARVIK_BT_DESTROY, taken_off_marker);
    if (take_back_from_chip(route, false) != 0) tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
    delete_record(route);
    take_back_from_database(route);
}

void take_off_mac_group(const tarvik_route_key_t& key, tarvik_bd_group_entry_t* entry) {
    const uint16_t dravo_id = tarvik_current_dravo_context();
    if (!delete_mac_group_from_chip(key, entry, false)) tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
    tarvik_vell_delete_static_mac_entry(dravo_id, key.bd, key.mc_addr);
    delete_mac_group_from_database(dravo_id, key, delete_op);
}

// In the route's own context, which is current.
void take_off(const installed_t& route, const retired_t& retired) {
    const tarvik_route_key_t& key = route.key;
    const uint16_t dravo_id = route.place.dravo_id;
    if (route.place.kind == tarvik_route_kind_t::mac_group) {
        tarvik_bd_group_entry_t* const entry = tarvik_lookup_bd_group_entry(dravo_id, key.vlan, key.mc_addr);
        if (entry && retired.are_named_by(*entry)) take_off_mac_group(key, entry);
        return;
    }

    ip_route_t ip{.dravo_id = dravo_id, .vlan = tarvik_lookup_dravo_vlan_entry(dravo_id, key.vlan), .op = delete_op};
    ip.g = tarvik_lookup_bd_g_entry(dravo_id, key.vlan, key.group);
    if (!ip.g) return;
    if (route.place.kind == tarvik_route_kind_t::group) {
        // A group that is only the parent of its sources is no route of its own.
        if (has_own_route(*ip.g) && retired.are_named_by(*ip.g)) take_off_group(ip);
        return;
    }
    ip.gs = ip.g->s_tree ? tarvik_bd_gs_find(*ip.g->s_tree, key.source) : nullptr;
    if (ip.gs && retired.are_named_by(*ip.gs)) take_off_source(ip);
}

}  // namespace

void take_off_routes_on(const tarvik_di_t* di, const tarvik_di_t* alt_di) {
    // Taking a route off changes the lists, so they are read first; a route that names both DIs comes twice.
    std::vector<installed_t> routes;
    for (const tarvik_di_t* each : {di, alt_di}) {
        if (each) for_each_user(*each, [&](const tarvik_route_t& route) { routes.push_back(installed(route)); });
    }

    tarvik_dravo_entry_t* const current = current_dravo_context;
    for (const installed_t& route : routes) {
        current_dravo_context = tarvik_dravo_find(route.place.dravo_id);
        if (current_dravo_context) take_off(route, {di, alt_di});
    }
    current_dravo_context = current;
}
