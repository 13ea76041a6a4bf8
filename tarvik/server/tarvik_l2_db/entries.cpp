/*
 * Copies a target into a route, tests whether a route has it already, and orders VLAN and
 * MAC-group entries for trees and callers.
 */
#include "tarvik_l2_db/entries.h"

void set_target(tarvik_route_t& route, const tarvik_target_t& target) {
    route.epoch = target.epoch;
    route.rid = target.rid;
    route.dest_index = target.dest_index;
    route.di.reset(target.di, &route);
    route.alt_rid = target.alt_rid;
    route.alt_dest_index = target.alt_dest_index;
    route.alt_di.reset(target.alt_di, &route);
}

// The epoch is left out, so a target that differs only in its epoch counts as the one the route
// has.
bool has_target(const tarvik_route_t& route, const tarvik_target_t& target) {
    return route.rid == target.rid && route.dest_index == target.dest_index && route.alt_rid == target.alt_rid &&
           route.alt_dest_index == target.alt_dest_index;
}

int tarvik_vlan_compare_func(const tarvik_vlan_entry_t* a, const tarvik_vlan_entry_t* b) {
    return tarvik_vlan_order(a, b);
}

int tarvik_bd_group_compare_func(const tarvik_bd_group_entry_t* a, const tarvik_bd_group_entry_t* b) {
    if (!a) return -1;
    if (!b) return 1;
    // `tarvik_mc_addr_cmp` orders addresses of one type only, and the card layer may hand in any type.
    if (a->group.type != b->group.type) return a->group.type < b->group.type ? -1 : 1;
    const int order = tarvik_mc_addr_cmp(a->group, b->group);
    // Brings any result down to -1, 0 or 1: an order of 5 becomes 1.
    return order < 0 ? -1 : order > 0;
}
