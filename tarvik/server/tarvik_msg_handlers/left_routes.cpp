/*
 * Holds the routes that the chip would not give up when their context went, and asks for them
 * again while that context is the current one. A route enters through the leave call, which drops
 * repeats and writes a record under the number that keys the map entry. A retry removes entry and
 * record together, once the card deletes the route or the database has the same route on the chip.
 * Restore and store move entries between records and map without asking the card.
 */
#include "tarvik_msg_handlers/left_routes.h"

#include <algorithm>
#include <map>

#include "platform/text.h"
#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/di_records.h"

namespace {

// By the number that keys each one's record.
std::map<uint32_t, tarvik_vell_left_route_data> left;

bool is_same_route(const tarvik_vell_left_route_data& one, const tarvik_vell_left_route_data& other) {
    return one.dravo_id == other.dravo_id && one.bd == other.bd && one.is_mac == other.is_mac &&
           one.group == other.group && one.source == other.source && one.mac == other.mac;
}

// Group and source both 0 mark the flood route of the bd; a MAC route leaves those fields out of
// account, so is_mac is tested first.
bool is_flodo(const tarvik_vell_left_route_data& route) {
    return !route.is_mac && route.group == 0 && route.source == 0;
}

// Whether the current context's database has a route of that key on the chip: it is that route's now, and the
// database's roads take it off.
bool is_in_database(const tarvik_vell_left_route_data& route) {
    const tarvik_vlan_entry_t* const vlan = tarvik_lookup_dravo_vlan_entry(route.dravo_id, route.vlan);
    if (!vlan) return false;
    const tarvik_hw_state_t* held = nullptr;
    if (route.is_mac) {
        if (vlan->group_tree) held = tarvik_bd_group_find(*vlan->group_tree, tarvik_mac_addr(route.mac));
    } else if (is_flodo(route)) {
        // The VLAN entry itself carries the hardware state of this route, so no tree is searched.
        held = vlan;
    } else if (const tarvik_bd_g_entry_t* const group =
                   vlan->g_tree ? tarvik_bd_g_find(*vlan->g_tree, route.group) : nullptr) {
        if (route.source == 0) {
            held = group;
        } else if (group->s_tree) {
            held = tarvik_bd_gs_find(*group->s_tree, route.source);
        }
    }
    // An entry without hw_ptr is not on the chip, so it does not take the left route's place and
    // the card is still asked.
    return held && held->hw_ptr;
}

// The card deletes by key; a route that is no longer there deletes fine. Bare entries, since nothing in this life
// counted the route.
bool takes_off(const tarvik_vell_left_route_data& route) {
    const auto& card = tarvik_platform_info;
    tarvik_entry_stat_t uncounted{};
    if (route.is_mac) {
        tarvik_bd_group_entry_t bare{};
        bare.group = tarvik_mac_addr(route.mac);
        return card.delete_bd_group_entry(route.bd, &bare, &uncounted, false) == 0;
    }
    if (is_flodo(route)) {
        tarvik_vlan_entry_t bare{};
        bare.vlan = route.vlan;
        bare.bd = route.bd;
        return card.delete_flodo_entry(&bare, &uncounted, false) == 0;
    }
    tarvik_bd_g_entry_t group{};
    group.group = route.group;
    tarvik_bd_gs_entry_t source{};
    source.source = route.source;
    return route.source != 0
               ? card.delete_bd_gs_entry(TARVIK_DEFAULT_VPN, route.bd, &group, &source, &uncounted, false) == 0
               : card.delete_bd_g_entry(TARVIK_DEFAULT_VPN, route.bd, &group, &uncounted, false) == 0;
}

}  // namespace

void tarvik_leave_route_on_chip(const tarvik_vell_left_route_data& route, const char* op) {
    const auto same =
        std::find_if(left.begin(), left.end(), [&](const auto& each) { return is_same_route(each.second, route); });
    // A repeat returns before the log line and the record, so one route gives one error and one
    // number.
    if (same != left.end()) return;
    constexpr const char* again = "it is asked again when the dravo is created or deleted";
    if (route.is_mac) {
        TARVIK_ERROR("%s: the chip keeps (%d, %s) of dravo %d, which goes: %s\n", op, route.bd,
                     mac_text(tarvik_mac_addr(route.mac)).data(), route.dravo_id, again);
    } else if (route.source != 0) {
        TARVIK_ERROR("%s: the chip keeps (%d, %s, %s) of dravo %d, which goes: %s\n", op, route.bd,
                     ip_addr_str(route.source), ip_addr_str(route.group), route.dravo_id, again);
    } else {
        TARVIK_ERROR("%s: the chip keeps (%d, %s) of dravo %d, which goes: %s\n", op, route.bd,
                     ip_addr_str(route.group), route.dravo_id, again);
    }
    // One above the highest number in use, so no live record is overwritten: with 2 and 5 held the
    // next is 6, and an empty map starts at 1.
    const uint32_t number = left.empty() ? 1 : left.rbegin()->first + 1;
    left.emplace(number, route);
    tarvik_vell_insert_left_route(number, route);
}

bool tarvik_retry_left_routes() {
    const uint16_t dravo_id = current_dravo_id();
    bool went = false;
    for (auto each = left.begin(); each != left.end();) {
        const tarvik_vell_left_route_data& route = each->second;
        // The database is asked first, and a hit skips the card: a delete by key would take off
        // the route that the database now owns.
        if (route.dravo_id != dravo_id || !(is_in_database(route) || takes_off(route))) {
            if (route.dravo_id == dravo_id)
                TARVIK_TRACE("the chip still keeps left route %u of bd %d\n", each->first, route.bd);
            ++each;
            continue;
        }
        // The record goes first because its number is read from the map entry, which the erase
        // destroys along with the route reference.
        tarvik_vell_delete_left_route(each->first);
        each = left.erase(each);
        went = true;
    }
    return went;
}

// The number comes from the record, so a later delete finds that record again; restoring the same
// number twice replaces the entry.
void tarvik_restore_left_route(uint32_t number, const tarvik_vell_left_route_data& route) {
    left.insert_or_assign(number, route);
}

void tarvik_store_left_routes() {
    for (const auto& [number, route] : left) tarvik_vell_insert_left_route(number, route);
}
