#include "tarvik_msg_handlers/rid_routes.h"

#include <set>
#include <vector>

#include "tarvik_l2_db/contexts.h"
#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_l2_db/rids.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_msg_handlers/clears.h"
#include "tarvik_msg_handlers/di_programming.h"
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

    // Whether the route sends its traffic there; one that names them only as its alternate loses just that.
    bool carry(const tarvik_route_t& route) const {
        const tarvik_di_t* const named = route.di.get();
        return named && (named == di || named == alt_di);
    }
};

// Each gives whether the route is off the chip. One that the chip keeps stays as it was, for a later delete.

bool take_off_group(const ip_route_t& route) {
    add_to_history(route, TARVIK_BT_DESTROY, taken_off_marker);
    if (take_back_from_chip(route, false) != 0) {
        tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
        return false;
    }
    // The card kept the entry, to flood on it.
    if (has_valid_handle(*route.g)) {
        release_own_route(*route.g);
        write_record(route);
        return true;
    }
    delete_record(route);
    take_back_from_database(route);
    return true;
}

bool take_off_source(const ip_route_t& route) {
    add_to_history(route, TARVIK_BT_DESTROY, taken_off_marker);
    if (take_back_from_chip(route, false) != 0) {
        tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
        return false;
    }
    delete_record(route);
    take_back_from_database(route);
    return true;
}

bool take_off_mac_group(const tarvik_route_key_t& key, tarvik_bd_group_entry_t* entry) {
    const uint16_t dravo_id = current_dravo_id();
    if (!delete_mac_group_from_chip(key, entry, false)) {
        tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
        return false;
    }
    tarvik_vell_delete_static_mac_entry(dravo_id, key.bd, key.mc_addr);
    delete_mac_group_from_database(dravo_id, key, delete_op);
    return true;
}

// In the route's own context, which is current. A route that has gone already counts as off.
bool take_off(const installed_t& route, const retired_t& retired) {
    const tarvik_route_key_t& key = route.key;
    const uint16_t dravo_id = route.place.dravo_id;
    if (route.place.kind == tarvik_route_kind_t::mac_group) {
        tarvik_bd_group_entry_t* const entry = tarvik_lookup_bd_group_entry(dravo_id, key.vlan, key.mc_addr);
        return !entry || !retired.carry(*entry) || take_off_mac_group(key, entry);
    }

    ip_route_t ip{.dravo_id = dravo_id, .vlan = tarvik_lookup_dravo_vlan_entry(dravo_id, key.vlan), .op = delete_op};
    ip.g = tarvik_lookup_bd_g_entry(dravo_id, key.vlan, key.group);
    if (!ip.g) return true;
    if (route.place.kind == tarvik_route_kind_t::group) {
        // A group that is only the parent of its sources is no route of its own.
        return !has_own_route(*ip.g) || !retired.carry(*ip.g) || take_off_group(ip);
    }
    ip.gs = ip.g->s_tree ? tarvik_bd_gs_find(*ip.g->s_tree, key.source) : nullptr;
    return !ip.gs || !retired.carry(*ip.gs) || take_off_source(ip);
}

// A route's record follows once the chip has answered it; until then the answer writes it.
void store_without_alternate(tarvik_route_t& route) {
    if (!has_valid_handle(route)) return;
    const tarvik_route_place_t& place = route.place;
    tarvik_vlan_entry_t* const vlan = tarvik_lookup_dravo_vlan_entry(place.dravo_id, place.vlan);
    if (!vlan) return;
    if (place.kind == tarvik_route_kind_t::mac_group) {
        return tarvik_vell_insert_static_mac_entry(place.dravo_id, vlan, &static_cast<tarvik_bd_group_entry_t&>(route));
    }
    ip_route_t ip{.dravo_id = place.dravo_id, .vlan = vlan};
    if (place.kind == tarvik_route_kind_t::group) {
        ip.g = &static_cast<tarvik_bd_g_entry_t&>(route);
    } else {
        ip.g = vlan->g_tree ? tarvik_bd_g_find(*vlan->g_tree, place.group) : nullptr;
        ip.gs = &static_cast<tarvik_bd_gs_entry_t&>(route);
    }
    if (ip.g) write_record(ip);
}

void drop_alternate(tarvik_route_t& route) {
    route.alt_rid = 0;
    route.alt_dest_index = TARVIK_NO_DEST_INDEX;
    route.alt_di.reset(nullptr);
    store_without_alternate(route);
}

// A VLAN's flooding route names its list by the RID and the DI's index. Its clear leaves the VLAN entry in place.
bool take_off_flooding_routes_of(const tarvik_di_t* di) {
    if (!di) return true;
    bool are_all_off = true;
    for (tarvik_vlan_entry_t* const vlan : entries_of(current_dravo_context->vlan_tree)) {
        const bool has_flooding_route = vlan->hw_ptr || vlan->rid != 0;
        const bool is_on_di = vlan->rid == di->oiflist_index && vlan->flodo_dest_index == di->dest_index;
        if (!has_flooding_route || !is_on_di) continue;
        if (!tarvik_clear_flodo_entry(*vlan, current_stats(), delete_op)) are_all_off = false;
    }
    return are_all_off;
}

}  // namespace

bool take_off_routes_on(const tarvik_di_t* di, const tarvik_di_t* alt_di) {
    // An alternate RID that goes alone is its own alternate.
    if (alt_di == di) alt_di = nullptr;
    // Taking a route off changes the lists, so they are read first. Each route is met once, on the DI that it sends
    // its traffic to, so that a delete that the chip refuses is not tried again at once.
    const retired_t retired{di, alt_di};
    std::vector<installed_t> routes;
    for (const tarvik_di_t* each : {di, alt_di}) {
        if (!each) continue;
        for_each_user(*each, [&](const tarvik_route_t& route) {
            if (route.di.get() == each) routes.push_back(installed(route));
        });
    }

    bool are_all_off = true;
    const tarvik_dravo_scope_t scope;
    for (const installed_t& route : routes) {
        current_dravo_context = tarvik_dravo_find(route.place.dravo_id);
        if (current_dravo_context && !take_off(route, retired)) are_all_off = false;
    }
    for (tarvik_dravo_entry_t* const dravo : *tarvik_dravo_tree) {
        current_dravo_context = dravo;
        for (const tarvik_di_t* const each : {di, alt_di}) {
            if (!take_off_flooding_routes_of(each)) are_all_off = false;
        }
    }
    return are_all_off;
}

void end_alternate_use(const tarvik_di_t& di) {
    // Dropping an alternate takes the route off the list; no route goes in this walk.
    std::vector<tarvik_route_t*> routes;
    for_each_user(di, [&](tarvik_route_t& route) {
        if (route.alt_di.get() == &di && route.di.get() != &di) routes.push_back(&route);
    });

    // A primary that such a route remapped to the alternate would otherwise send its traffic to whatever list gets
    // the alternate's index next.
    std::set<const tarvik_di_t*> primaries;
    for (const tarvik_route_t* const route : routes) {
        const tarvik_di_t* const primary = route->di.get();
        if (primary && primaries.insert(primary).second) tarvik_unmap_index_of(*primary);
    }
    const tarvik_dravo_scope_t scope;
    for (tarvik_route_t* const route : routes) {
        current_dravo_context = tarvik_dravo_find(route->place.dravo_id);
        if (current_dravo_context) drop_alternate(*route);
    }
    for (tarvik_dravo_entry_t* const dravo : *tarvik_dravo_tree) {
        current_dravo_context = dravo;
        tarvik_rid_forget_alt_rid(di.oiflist_index);
    }
}
