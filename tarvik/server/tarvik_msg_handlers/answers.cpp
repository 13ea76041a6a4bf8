/*
 * Applies the card layer's answers to the current context's routes, and lists the routes that have
 * a holder. An IP answer is filtered by unit, packed into one struct and passed to the (*,G) or
 * (S,G) handler, which looks the entry up by number, since it may have gone before the answer
 * came. Success marks the holder and writes the record; failure undoes the route on the chip, in
 * the database and in the store. MAC group answers follow the same pattern, with a shared marker
 * as the holder.
 */
#include "tarvik_msg_handlers/answers.h"

#include "tarvik_l2_db/contexts.h"
#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_msg_handlers/ip_route.h"
#include "tarvik_msg_handlers/mac_route.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/route_records.h"

namespace {

constexpr uint32_t answered_marker = 430;

// The chip keeps a VXLAN VLAN in two more bridge domains, above these bases.
constexpr uint32_t vxlan_bd_base = 0x7000;
constexpr uint32_t vxlan_peer_link_bd_base = 0x8000;

uint16_t answered_context() {
    const uint16_t dravo_id = current_dravo_id();
    if (dravo_id == 0) TARVIK_ERROR("Dravo id NULL\n");
    return dravo_id;
}

// The default argument is evaluated at the call site, so `handler` names the calling function in
// the log line.
tarvik_vlan_entry_t* answered_vlan(uint16_t dravo_id, uint16_t vlan, const char* handler = __builtin_FUNCTION()) {
    tarvik_vlan_entry_t* const entry = tarvik_lookup_dravo_vlan_entry(dravo_id, vlan);
    if (!entry) TARVIK_ERROR("%s: Null vlan entry for vlan %d\n", handler, vlan);
    return entry;
}

int32_t complete(const ip_route_t& route, const tarvik_route_answer_t& answer) {
    tarvik_hw_ptr_t** const holder = &entry_of(route).hw_ptr;
    // A false from the platform ends the answer here with 0: no handle is passed on, and neither
    // the store nor the history is touched.
    if (!tarvik_platform_info.mark_hw_ptr_unit(holder, answer.unit, true)) return 0;
    if (!route.gs)
        TARVIK_TRACE("HW update of bd_g entry for (%d, %s) Succeeded\n", answer.vlan, ip_addr_str(answer.group));
    // The pd_info is that of the (*,G) even when an (S,G) is answered. Both platform calls get the
    // address of the holder field, so they can replace the pointer itself.
    if (tarvik_platform_info.update_hw_ptr(holder, &route.g->pd_info, answer.hw_handle) != 0) {
        TARVIK_ERROR("H/w pointer update failed for BD SG entry!!!!\n");
    }
    write_record(route);
    add_to_history(route, TARVIK_BT_CREATE_RESPONSE, answered_marker);
    return 0;
}

}  // namespace

int32_t tarvik_pi_handle_v4_route_create_response(uint32_t /*table_id*/, uint16_t vlan, uint32_t source, uint32_t group,
                                                  uint8_t unit, uint32_t status, uint32_t hw_handle) {
    const uint16_t dravo_id = answered_context();
    if (dravo_id == 0) return TARVIK_NO_CONTEXT;
    if (unit != 0 && !tarvik_is_card_pelmo2()) {
        TARVIK_TRACE("Handling the response handler for unit 0 alone, unit is %d\n", unit);
        return 0;
    }
    const tarvik_route_answer_t answer{vlan, source, group, unit, status, hw_handle};
    return source == 0 ? tarvik_pi_handle_pd_g_entry_response(dravo_id, answer)
                       : tarvik_pi_handle_pd_gs_entry_response(dravo_id, answer);
}

int32_t tarvik_pi_handle_pd_g_entry_response(uint16_t dravo_id, const tarvik_route_answer_t& answer) {
    ip_route_t route{.dravo_id = dravo_id, .vlan = answered_vlan(dravo_id, answer.vlan), .op = __func__};
    if (!route.vlan) return -1;
    route.g = tarvik_lookup_bd_g_entry(dravo_id, answer.vlan, answer.group);
    if (!route.g) return 0;
    if (answer.status == 0) return complete(route, answer);

    log_programming_failure(route);
    // Read before the take-back, which may clear the holder; the return value further down depends
    // on it too.
    const bool had_holder = route.g->hw_ptr != nullptr;
    // Without a holder there is nothing to take off the chip, and the failure counts as 0. If the
    // take-back fails, the entry and its record stay and the caller gets the reason.
    if (const uint32_t failure = had_holder ? take_back_from_chip(route, true) : 0) {
        route.g->is_off_chip = true;
        return static_cast<int32_t>(failure);
    }
    // A card that keeps a left group to flood on it may keep this one too; it is then a kept group, stored as such,
    // for a later disable to take off the chip.
    if (has_own_route(*route.g) && has_valid_handle(*route.g)) {
        release_own_route(*route.g);
        write_record(route);
        return 0;
    }
    // Copied now because the VLAN entry may go with its last group, and the store call below still
    // needs the BD.
    const uint16_t bd = route.vlan->bd;
    // When the group cannot be taken out of the database, its record is left alone as well. The
    // caller then gets 0 if there was a holder, else the card's own status.
    if (!take_back_from_database(route)) return had_holder ? 0 : static_cast<int32_t>(answer.status);
    tarvik_vell_delete_snoop_entry(dravo_id, bd, answer.group, 0);
    return 0;
}

int32_t tarvik_pi_handle_pd_gs_entry_response(uint16_t dravo_id, const tarvik_route_answer_t& answer) {
    ip_route_t route{.dravo_id = dravo_id, .vlan = answered_vlan(dravo_id, answer.vlan), .op = __func__};
    if (!route.vlan) return -1;
    route.g = tarvik_lookup_bd_g_entry(dravo_id, answer.vlan, answer.group);
    // A missing group, source tree or source all end as a null `gs`, which the next line treats as
    // a route that is gone.
    route.gs = route.g && route.g->s_tree ? tarvik_bd_gs_find(*route.g->s_tree, answer.source) : nullptr;
    if (!route.gs) return 0;
    if (answer.status == 0) return complete(route, answer);

    log_programming_failure(route);
    if (route.gs->hw_ptr) take_back_from_chip(route, true);
    // The record goes first, because `route` points at entries that the database call may free.
    delete_record(route);
    take_back_from_database(route);
    return 0;
}

int32_t tarvik_pi_handle_macg_create_response(uint32_t bd, tarvik_mc_addr_t address, uint32_t status) {
    const uint16_t dravo_id = answered_context();
    if (dravo_id == 0) return TARVIK_NO_CONTEXT;
    // Tested before the conversion, since such a number also lies above vxlan_bd_base and would
    // otherwise be taken for a VLAN.
    if (bd > vxlan_peer_link_bd_base) {
        TARVIK_TRACE("Ignore VXLAN PLINK VLAN %d \n", bd);
        return 0;
    }
    // 0x7064 becomes 0x64, which is VLAN 100, while a plain 0x64 stays as it is. At most 0x8000
    // gets this far, so the cast loses no bits.
    const auto vlan_id = static_cast<uint16_t>(bd > vxlan_bd_base ? bd - vxlan_bd_base : bd);
    if (vlan_id != bd) TARVIK_TRACE("Convert VXLAN BCM VLAN %d to Vlan %d \n", bd, vlan_id);

    const tarvik_vlan_entry_t* const vlan = answered_vlan(dravo_id, vlan_id);
    if (!vlan) return -1;
    tarvik_bd_group_entry_t* const entry = tarvik_lookup_bd_group_entry(dravo_id, vlan_id, address);
    if (!entry) return 0;
    if (status == 0) {
        // The exchange sets the shared marker and gives the old holder in one step, so a repeated
        // success does not write the record again.
        if (std::exchange(entry->hw_ptr, &hw_ptr_valid) != &hw_ptr_valid) {
            tarvik_vell_insert_static_mac_entry(dravo_id, vlan, entry);
        }
        return 0;
    }

    TARVIK_ERROR("HW update of bd_g entry for (%d, %s) failed\n", vlan_id, mac_text(address).data());
    // The key holds its own copy of the BD for the store call at the end, when the group and
    // perhaps its VLAN are gone.
    const tarvik_route_key_t key{.bd = vlan->bd, .vlan = vlan_id, .mc_addr = address};
    constexpr tarvik_hw_ptr_t programmed = 1;
    // The chip is asked to drop the group only if its holder reads 1; otherwise just the database
    // and the store are undone.
    if (entry->hw_ptr && *entry->hw_ptr == programmed) delete_mac_group_from_chip(key, entry, true);
    delete_mac_group_from_database(dravo_id, key);
    tarvik_vell_delete_static_mac_entry(dravo_id, key.bd, address);
    return 0;
}

uint16_t tarvik_current_dravo_context() { return current_dravo_id(); }

tarvik_entry_stat_t* tarvik_current_dravo_stats() {
    return current_dravo_context ? current_dravo_context->stats.get() : nullptr;
}

bool tarvik_in_dravo(uint16_t dravo_id, const std::function<void()>& deliver) {
    // The scope must exist before the assignment below: it puts the old context back on each way
    // out, also when the lookup gave null.
    const tarvik_dravo_scope_t scope;
    current_dravo_context = tarvik_dravo_find(dravo_id);
    if (!current_dravo_context) return false;
    deliver();
    return true;
}

namespace {

void visit_programmed_routes(uint16_t dravo_id, const tarvik_vlan_entry_t& vlan,
                             const std::function<void(const tarvik_programmed_route_t&)>& visit) {
    const auto ip = [&](uint32_t group, uint32_t source) {
        visit({.dravo_id = dravo_id, .bd = vlan.bd, .is_mac = false, .group = group, .source = source, .mac = {}});
    };
    if (vlan.hw_ptr) ip(0, 0);
    for (const tarvik_bd_g_entry_t* const g : entries_of(vlan.g_tree)) {
        if (g->hw_ptr) ip(g->group, 0);
        // Sources are looked at even when their (*,G) has no holder: such a group with two
        // programmed sources gives two visits.
        for (const tarvik_bd_gs_entry_t* const gs : entries_of(g->s_tree)) {
            if (gs->hw_ptr) ip(g->group, gs->source);
        }
    }
    for (const tarvik_bd_group_entry_t* const group : entries_of(vlan.group_tree)) {
        if (group->hw_ptr)
            visit({.dravo_id = dravo_id,
                   .bd = vlan.bd,
                   .is_mac = true,
                   .group = 0,
                   .source = 0,
                   .mac = group->group.mac});
    }
}

}  // namespace

void tarvik_visit_programmed_routes(const std::function<void(const tarvik_programmed_route_t&)>& visit) {
    if (!tarvik_dravo_tree) return;
    // Walks the context entries directly and leaves the current context as it is.
    for (const tarvik_dravo_entry_t* const dravo : *tarvik_dravo_tree) {
        for (const tarvik_vlan_entry_t* const vlan : entries_of(dravo->vlan_tree)) {
            visit_programmed_routes(dravo->dravo_id, *vlan, visit);
        }
    }
}
