// IGMP joins and leaves.

#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_msg_handlers/install.h"
#include "tarvik_msg_handlers/ip_route.h"
#include "tarvik_msg_handlers/oiflist.h"
#include "tarvik_msg_handlers/record_handlers.h"
#include "tarvik_msg_handlers/unit.h"

namespace {

// Both kinds of leave enter the history as the same destroy operation, so the marker is what tells
// a group's leave from a source's.
constexpr uint32_t left_group_marker = 2344;
constexpr uint32_t left_source_marker = 2408;
// The helpers log under the name of the entry point that called them; __func__ would give the
// helper's own.
constexpr const char* add_op = "tarvik_process_igmp_add_msg";
constexpr const char* delete_op = "tarvik_process_igmp_delete_msg";

// With group and source both zero a record carries no route: it is about a VLAN's router ports, or
// with VLAN 0 as well, about the global ones. A (*,G) has a zero source but a group, so it does
// not match.
bool names_router_ports(const tarvik_igmp_msg_t& msg) { return msg.group == 0 && msg.source == 0; }

// A plain fabric module forwards by IGMP routes only if it is a corvet that has them switched on.
bool card_takes_igmp(bool is_add) {
    if (!tarvik_is_plain_fabric()) return true;
    if (!SW_CARD_ID_IS_CORVET_FAMILY || !tarvik_platform_info.is_fm_igmp_enabled()) {
        TARVIK_TRACE(is_add ? "IGMP Add / Update message NOT processed on FM.\n"
                            : "IGMP DELETE message NOT processed on FM.\n");
        return false;
    }
    TARVIK_TRACE(is_add ? "Process IGMP ADD msg on FM\n" : "Process IGMP DEL msg on FM\n");
    return true;
}

// Gives success, not a warning: on these VLANs an add without a snooping route is the normal
// outcome.
uint32_t ignore_pim_add() {
    TARVIK_TRACE("%s: LC/FM : Ignoring IPG add on PIM enabled vlan\n", add_op);
    return 0;
}

uint32_t add_vlan_router_ports(const tarvik_igmp_msg_t& msg, tarvik_di_t* di) {
    // Only the other branch needs the DI. Here the message alone is handed on, and its false marks
    // an add; the delete entry point passes true to the same call.
    if (msg.flags & RONDEL_FLAG_PER_VLAN_ROUTERG) {
        TARVIK_TRACE("Updating per vlan routerg for vxlan vlan %d.\n", msg.vlan);
        tarvik_process_per_vlan_routerg_update_msg(&msg, false);
        return 0;
    }
    TARVIK_TRACE("Programming the routerg for vlan %d\n", msg.vlan);
    return tarvik_platform_info.pgm_per_vlan_routerg(msg.vlan, di) == 0 ? 0 : TARVIK_PROGRAMMING_FAILED;
}

// The outgoing list is processed first in every case, because both the router ports and the
// snooping route are programmed from the target that it fills in. Router-port and PIM records ask
// for the list without its routes.
uint32_t join(const tarvik_igmp_msg_t& msg, const tarvik_route_key_t& key) {
    const uint16_t dravo_id = current_dravo_id();
    const bool install_routes = !names_router_ports(msg) && !msg.mroute_en;
    tarvik_target_t target{};
    if (tarvik_process_oifl_common(msg, key, install_routes, &target) != 0) {
        TARVIK_ERROR("%s: dravo %d vlan %d oiflist index 0x%x OIFL programming failed\n", add_op, dravo_id, msg.vlan,
                     msg.rid);
        return tarvik_msgh_count_warning(TARVIK_ERR_DATABASE);
    }

    if (names_router_ports(msg)) return add_vlan_router_ports(msg, target.di);
    // With PIM the layer-3 route forwards, on the DIs just made; only a brix card needs the snooping route as well.
    if (msg.mroute_en && !libutils_is_card_brix()) return ignore_pim_add();
    // Without a destination index there is nothing to install yet, and the join still gives 0. The
    // insert's own answer is not passed on either: a route that the chip refuses shows only as a
    // warning in tarvik_errnum.
    if (msg.dest_index != RONDEL_NO_DEST_INDEX) tarvik_insert_igmp_snoop_entry(dravo_id, key, target);
    return 0;
}

// On a PIM-enabled VLAN a leave takes the route off the chip and leaves its entry and record alone.
bool is_pim_leave(const tarvik_igmp_msg_t& msg) {
    // A brix card got the snooping route in spite of PIM, so its leave takes the full path and
    // removes entry and record too. So does a leave on the corvet family.
    return msg.mroute_en && !SW_CARD_ID_IS_CORVET_FAMILY && !libutils_is_card_brix();
}

uint32_t ignore_pim_leave(const ip_route_t& route, bool was_deleted_from_chip) {
    // Without this mark the next join with the same target would count as identical and be
    // skipped, and the route would stay off the chip. When nothing was deleted, the mark stays as
    // it was.
    if (was_deleted_from_chip) entry_of(route).is_off_chip = true;
    TARVIK_TRACE("%s: LC/FM : Ignoring IPG delete on PIM enabled vlan\n", delete_op);
    return 0;
}

// Needs a VLAN entry, which leave() has checked. A group can outlive its leave in two ways, as
// parent of its sources or kept by the card, so finding the entry does not yet mean that there is
// a route to end.
uint32_t leave_group(const tarvik_igmp_msg_t& msg, ip_route_t route) {
    const uint16_t bd = route.vlan->bd;
    route.g = tarvik_lookup_bd_g_entry(route.dravo_id, msg.vlan, msg.group);
    if (!route.g && tarvik_is_vxlan_vlan(msg.vlan)) {
        // No error on a VXLAN VLAN, whose joins most cards ignore. A route whose record was lost, or whose restore
        // failed, may be on the chip all the same, and nothing but this leave names it.
        delete_unknown_from_chip(bd, msg.group, 0, delete_op);
        return 0;
    }
    if (!route.g || !has_own_route(*route.g)) {
        TARVIK_ERROR("%s: Delete BD_G entry not found in DB %d:%s\n", delete_op, bd, ip_addr_str(msg.group));
        // A group that the card keeps, to flood on it, has a holder; a mere parent has none.
        if (!route.g || !route.g->hw_ptr) delete_unknown_from_chip(bd, msg.group, 0, delete_op);
        return tarvik_msgh_count_warning(TARVIK_ERR_DATABASE);
    }
    // Without a valid handle the chip holds nothing to take off, so the PIM leave ends before it
    // touches the history or the card.
    if (is_pim_leave(msg) && !has_valid_handle(*route.g)) return ignore_pim_leave(route, false);

    // Recorded before the chip is asked, so a leave that the chip refuses is in the history too.
    add_to_history(route, TARVIK_BT_DESTROY, left_group_marker);
    // On a refusal entry and record both stay, and a later leave finds the group again.
    if (take_back_from_chip(route, false) != 0) return tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
    if (is_pim_leave(msg)) return ignore_pim_leave(route, true);

    if (has_valid_handle(*route.g)) {
        // The card kept the entry, to flood on it.
        TARVIK_TRACE("FLODO update successful.\n");
        // The release comes before the record is written, so that the store shows a group without
        // a route of its own. A restart then restores it as kept, not as joined.
        release_own_route(*route.g);
        write_record(route);
        return 0;
    }
    TARVIK_TRACE("Hw delete bd_g_entry successful for (%d, %s)\n", bd, ip_addr_str(msg.group));
    // The record goes first because its deletion reads the BD and the group through the entries,
    // which the database may free in the next step.
    delete_record(route);
    return take_back_from_database(route) ? 0 : tarvik_msgh_count_warning(TARVIK_ERR_DATABASE);
}

uint32_t leave_source(const tarvik_igmp_msg_t& msg, ip_route_t route) {
    const uint16_t bd = route.vlan->bd;
    route.gs = tarvik_lookup_bd_gs_entry(route.dravo_id, msg.vlan, msg.group, msg.source);
    if (!route.gs) {
        TARVIK_ERROR("%s: Delete BD_G_S entry not found in DB %d:%s:%s\n", delete_op, bd, ip_addr_str(msg.group),
                     ip_addr_str(msg.source));
        // The chip may hold a route that the database lacks, so it is asked to delete by key. The
        // leave then gives 0, where an unknown group on an ordinary VLAN gives a warning.
        delete_unknown_from_chip(bd, msg.group, msg.source, delete_op);
        return 0;
    }
    if (is_pim_leave(msg) && !has_valid_handle(*route.gs)) return ignore_pim_leave(route, false);

    // The parent group is needed from here on: the history, the card's delete and the record's
    // delete all take it along with the source.
    route.g = tarvik_lookup_bd_g_entry(route.dravo_id, msg.vlan, msg.group);
    add_to_history(route, TARVIK_BT_DESTROY, left_source_marker);
    // A route that the chip keeps keeps its entry and record too, so that the next leave can try again.
    if (const uint32_t failure = delete_from_chip(route, vpn_id_of(route))) {
        TARVIK_ERROR("Hw delete of bd_gs_entry failed for (%d, %s, %s), %s (0x%x)\n", bd, ip_addr_str(msg.group),
                     ip_addr_str(msg.source), faultx2str(failure), failure);
        return tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
    }
    TARVIK_TRACE("Hw delete of bd_gs_entry is successful (%d, %s, %s)\n", bd, ip_addr_str(msg.group),
                 ip_addr_str(msg.source));
    if (is_pim_leave(msg)) return ignore_pim_leave(route, true);

    // As with a group, the record is deleted while the entries that name it still exist.
    delete_record(route);
    if (!delete_from_database(route)) {
        TARVIK_ERROR("%s: Error deleting BD_G_S entry %d:%s:%s\n", delete_op, bd, ip_addr_str(msg.group),
                     ip_addr_str(msg.source));
        tarvik_msgh_count_warning(TARVIK_ERR_DATABASE);
    }
    // Not simply 0: the database step can succeed and still leave a warning. If the last source
    // goes but the chip will not release the kept parent, the source is removed, the parent stays,
    // and the hardware warning is in the error word.
    return tarvik_errnum;
}

// Works in three steps: drop the route from the queues, make sure that the VLAN has an entry, then
// take the installed route back. A route may be both waiting and installed, so a hit in a queue
// does not end the leave.
uint32_t leave(const tarvik_igmp_msg_t& msg, const tarvik_route_key_t& key) {
    const uint16_t dravo_id = current_dravo_id();
    const ip_route_t route{
        .dravo_id = dravo_id, .vlan = tarvik_lookup_dravo_vlan_entry(dravo_id, msg.vlan), .op = delete_op};
    if (route.vlan) {
        TARVIK_TRACE("%s: rcvd igmp delete msg for dravo %d, vlan %d group %s, source %s rid %d\n", delete_op, dravo_id,
                     msg.vlan, ip_addr_str(msg.group), ip_addr_str(msg.source), msg.rid);
    }

    // The queues come before the VLAN's check: a VLAN whose routes all wait has no entry.
    for (const uint32_t rid : {msg.rid, msg.alt_rid}) {
        if (!unpark_route(key, rid)) continue;
        TARVIK_TRACE("Deleted group %s source %s from rid %d tree in dravo %d.\n", ip_addr_str(msg.group),
                     ip_addr_str(msg.source), rid, dravo_id);
    }
    if (!route.vlan) {
        TARVIK_ERROR("%s: vlan entry for dravo:%d, vlan:%d not found in DB\n", delete_op, dravo_id, msg.vlan);
        // The BD comes from the key, since there is no VLAN entry to read it from. The chip is
        // still asked, in case it holds the route.
        delete_unknown_from_chip(key.bd, msg.group, msg.source, delete_op);
        return tarvik_msgh_count_warning(TARVIK_ERR_DATABASE);
    }
    // A zero source means a group's leave here. The group cannot be zero as well, because the
    // entry point has already dealt with router-port records and refused VLAN 0.
    return msg.source == 0 ? leave_group(msg, route) : leave_source(msg, route);
}

// A router-port record that came without an index waits noted on its RID, and its leave goes to the router ports.
void end_router_port_wait(const tarvik_igmp_msg_t& msg) {
    // Group and source stay zero, which is the key of a router-port record. A missing context or
    // BD ends only this clean-up, without an error, and the caller goes on to the router-port
    // update.
    tarvik_route_key_t key{.vlan = msg.vlan};
    if (!current_dravo_context || tarvik_get_dravo_vlan_to_bd(current_dravo_context->dravo_id, msg.vlan, &key.bd) != 0)
        return;
    for (const uint32_t rid : {msg.rid, msg.alt_rid}) unpark_route(key, rid);
}

// Empty when the VLAN gives no key; the callers then return tarvik_errnum.
std::optional<tarvik_route_key_t> key_of(const tarvik_igmp_msg_t& msg, const char* op) {
    auto key = key_in_vlan(msg.vlan, op);
    if (key) {
        key->group = msg.group;
        key->source = msg.source;
    }
    return key;
}

}  // namespace

uint32_t tarvik_process_igmp_add_msg(const tarvik_igmp_msg_t* msg) {
    tarvik_msgh_clear_errnum();
    const bool is_global_routerg = names_router_ports(*msg) && msg->vlan == 0;
    // Handled before the card check, so a fabric module that takes no IGMP routes still gets the
    // global router ports.
    if (is_global_routerg) {
        TARVIK_TRACE("Received update for global routerg as part of route download.\n");
        tarvik_process_routerg_update_msg(msg, false);
    }
    if (!card_takes_igmp(true) || is_global_routerg) return 0;
    if (names_router_ports(*msg) && !tarvik_platform_is_corvet_family()) {
        TARVIK_TRACE("Skipping update for VLAN routerg.\n");
        return 0;
    }

    if (!has_usable_context()) return TARVIK_NO_CONTEXT;
    if (msg->vlan == 0) {
        TARVIK_ERROR("Dravo id (%d) or vlan id (%d) is invalid\n", current_dravo_id(), msg->vlan);
        return tarvik_msgh_count_warning(TARVIK_ERR_INVALID_ID);
    }
    const auto key = key_of(*msg, __func__);
    if (!key) return tarvik_errnum;

    // Such a platform has no use for DIs on a PIM VLAN, so not even the list is processed. On the
    // others join() makes the DIs first and then decides about the route.
    if (msg->mroute_en && !tarvik_platform_info.ip_route_di_on_mroute_enabled_vlan()) return ignore_pim_add();
    if (!tarvik_platform_is_corvet_family() && tarvik_is_vxlan_vlan(msg->vlan)) {
        TARVIK_TRACE("%s: Ignoring IPG add on VXLAN VLAN \n", __func__);
        return 0;
    }
    return join(*msg, *key);
}

uint32_t tarvik_process_igmp_delete_msg(const tarvik_igmp_msg_t* msg) {
    if (!card_takes_igmp(false)) return 0;
    tarvik_msgh_clear_errnum();
    if (names_router_ports(*msg) && msg->vlan != 0) {
        TARVIK_TRACE("Updating per vlan routerg for vxlan vlans.\n");
        // The wait ends before the router ports are updated. This path returns before the context
        // checks below, so the helper makes its own.
        end_router_port_wait(*msg);
        return tarvik_process_per_vlan_routerg_update_msg(msg, true);
    }

    if (!current_dravo_context) {
        TARVIK_ERROR("%s: DRAVO context not set.\n", __func__);
        return TARVIK_NO_CONTEXT;
    }
    const uint16_t dravo_id = current_dravo_context->dravo_id;
    if (dravo_id == 0 || msg->vlan == 0) {
        TARVIK_ERROR("%s: Invalid Vlan(%d) / DRAVO(%d)\n", __func__, msg->vlan, dravo_id);
        return tarvik_msgh_count_warning(TARVIK_ERR_INVALID_ID);
    }
    const auto key = key_of(*msg, __func__);
    return key ? leave(*msg, *key) : tarvik_errnum;
}
