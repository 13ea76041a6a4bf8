// MAC-group routes from the distributor.

#include "tarvik_msg_handlers/mac_route.h"

#include "platform/hestor.h"
#include "tarvik_fm_dest_index/shared_di.h"
#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_msg_handlers/di_programming.h"
#include "tarvik_msg_handlers/install.h"
#include "tarvik_msg_handlers/oiflist.h"
#include "tarvik_msg_handlers/record_handlers.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/route_records.h"

namespace {

// The operations whose names head their messages.
constexpr const char* add_handler = "tarvik_process_route_add_msg";
constexpr const char* delete_handler = "tarvik_process_route_delete_msg";

// False means that the message is ignored, not failed: both handlers then return 0 without
// touching queues, database or chip.
bool is_plain_mac_group(const sevra_route_msg_t& msg) {
    if (msg.addr_type != TARVIK_ADDR_MAC) {
        TARVIK_TRACE("Received Non-MAC address, skip update\n");
        return false;
    }
    if (msg.route_flags & SEVRA_ROUTE_FLAG_AGGR) {
        TARVIK_TRACE("Received MAC address with AGGR set, skip update\n");
        return false;
    }
    return true;
}

// The cards split the work: line cards take the groups of PIM-enabled and of VXLAN VLANs, fabric modules those of
// VLANs without PIM. A pelmo2 card, and every card in k5z mode, takes them all.
bool is_for_this_card(const sevra_route_msg_t& msg, bool is_vxlan, bool is_add) {
    const char* const handler = is_add ? add_handler : delete_handler;
    // This comes before the role checks, so in this mode neither PIM nor VXLAN can turn a group
    // away.
    if (libutils_is_switch_opmode_k5z()) return true;
    if (msg.mroute_en && tarvik_is_plain_fabric()) {
        TARVIK_TRACE(is_add ? "%s: FM : Ignoring macg ADD on PIM enabled vlan\n"
                            : "%s: FM : Ignoring macg DEL on PIM enabled vlan\n",
                     handler);
        return false;
    }
    // What gets past this line is a plain line card with PIM off, where VXLAN alone decides: a
    // VXLAN group is taken and any other is left.
    if (msg.mroute_en || !tarvik_is_plain_lc()) return true;
    if (is_vxlan) {
        TARVIK_TRACE(
            is_add ? "%s: Don't Ignore macg add on VXLAN VLAN \n" : "%s: Don't Ignore macg del on VXLAN VLAN \n",
            handler);
    } else {
        TARVIK_TRACE(is_add ? "%s: LC : Ignoring macg ADD on PIM disabled vlan\n"
                            : "%s: LC : Ignoring macg DEL on PIM disabled vlan\n",
                     handler);
    }
    return is_vxlan;
}

// Asked separately from is_for_this_card, which lets a VXLAN group without PIM through on a plain
// fabric module.
bool card_leaves_out_vxlan() { return tarvik_is_plain_fabric() && !tarvik_platform_is_corvet_family(); }

// Nothing when the VLAN gives no key; the handlers then return the error word as it stands.
std::optional<tarvik_route_key_t> key_of(const sevra_route_msg_t& msg) {
    auto key = key_in_vlan(msg.vlan);
    if (key) key->mc_addr = tarvik_mac_addr(msg.mac);
    return key;
}

// The oiflist step fills the target that the insert uses, so it must come first, and its failure
// ends the add before a group is entered. It also runs for a VXLAN group that this card then
// leaves out.
uint32_t add(const sevra_route_msg_t& msg, const tarvik_route_key_t& key) {
    const uint16_t dravo_id = current_dravo_id();
    tarvik_target_t target{};
    if (tarvik_process_oifl_common(msg, key, true, &target) != 0) {
        TARVIK_ERROR("%s: dravo %d vlan %d OIFL programming failed\n", add_handler, dravo_id, msg.vlan);
        return tarvik_msgh_count_warning(TARVIK_ERR_DATABASE);
    }
    // Without an index there is nothing to point the group at, so the add ends here as a success.
    if (msg.dest_index == RONDEL_NO_DEST_INDEX) return 0;

    if (msg.vxlan.vxlan_vlan_id != 0 && card_leaves_out_vxlan()) {
        TARVIK_TRACE("%s: FM : Ignoring macg ADD on VXLAN VLAN\n", add_handler);
    } else {
        tarvik_insert_igmp_snoop_mac_entry(dravo_id, key, target);
    }
    return 0;
}

// Takes the group out of the queues of both RIDs. The loop goes on after a hit, since stopping
// there could leave the group waiting under the other RID.
bool unpark(const sevra_route_msg_t& msg, const tarvik_route_key_t& key) {
    bool was_waiting = false;
    for (const uint32_t rid : {msg.rid, msg.alt_rid}) {
        if (!unpark_route(key, rid)) continue;
        TARVIK_TRACE("Deleted mac %s, bd %d from rid %d tree in dravo %d.\n", mac_text(key.mc_addr).data(), key.bd, rid,
                     current_dravo_id());
        was_waiting = true;
    }
    return was_waiting;
}

// The chip is asked to delete the group too, but the answer does not change the result: the
// message counts a database warning either way.
uint32_t report_missing(const tarvik_route_key_t& key) {
    TARVIK_ERROR("%s: Delete BD_G entry not found in DB %d:%s\n", delete_handler, key.bd, mac_text(key.mc_addr).data());
    delete_unknown_mac_group_from_chip(key, delete_handler);
    return tarvik_msgh_count_warning(TARVIK_ERR_DATABASE);
}

// Chip, record and database go in that order, so a refusal by the card returns with entry and
// record untouched. A database failure after that is only counted, and the error word carries it
// to the caller.
uint32_t remove(const tarvik_route_key_t& key, tarvik_bd_group_entry_t* entry) {
    const uint16_t dravo_id = current_dravo_id();
    TARVIK_TRACE("MAC Removing from HW vlan:%d mac:%s di:0x%x bd:%d vxlan:%d rid:%d ref_count:%d batching:%d\n",
                 key.vlan, mac_text(key.mc_addr).data(), entry->dest_index, key.bd, entry->vxlan_vlan_id, entry->rid,
                 entry->ref_count, 0);
    // A group that the chip keeps keeps its entry and record too, so that the next delete can try again.
    if (!delete_mac_group_from_chip(key, entry, false)) return tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
    TARVIK_TRACE("Hw delete bd_group_entry successful for (%d, %s)\n", key.bd, mac_text(key.mc_addr).data());
    tarvik_vell_delete_static_mac_entry(dravo_id, key.bd, key.mc_addr);
    if (!delete_mac_group_from_database(dravo_id, key, delete_handler)) tarvik_msgh_count_warning(TARVIK_ERR_DATABASE);
    return tarvik_errnum;
}

}  // namespace

// Counts in the current context's statistics, unlike the delete of an unknown group. The card's 0
// means success.
bool delete_mac_group_from_chip(const tarvik_route_key_t& key, tarvik_bd_group_entry_t* entry, bool batching) {
    if (tarvik_platform_info.delete_bd_group_entry(key.bd, entry, current_stats(), batching) == 0) return true;
    TARVIK_DELETE_REFUSED("Hw delete bd_group_entry failed for (%d, %s)\n", key.bd, mac_text(key.mc_addr).data());
    return false;
}

// The bare entry carries just the MAC address, and the throwaway statistics keep the context's
// counters from losing a group that they may never have counted.
bool delete_unknown_mac_group_from_chip(const tarvik_route_key_t& key, const char* operation) {
    tarvik_bd_group_entry_t bare{};
    bare.group = key.mc_addr;
    tarvik_entry_stat_t uncounted{};
    if (tarvik_platform_info.delete_bd_group_entry(key.bd, &bare, &uncounted, false) == 0) return true;
    TARVIK_ERROR("%s: Hw delete of (%d, %s), which the DB lacks, failed\n", operation, key.bd,
                 mac_text(key.mc_addr).data());
    return false;
}

// A reference count of 1 means that this group is the alternate's last user, so the primary is
// unmapped first. At 2 another group still holds the alternate, and the remap stays.
void release_shared_dis(tarvik_di_t* di, tarvik_di_t* alt_di) {
    // The primary may be remapped to an alternate that goes now, which the card would not give back while it does.
    if (di && alt_di && alt_di != di && is_shared(*alt_di) && alt_di->ref_count <= 1) tarvik_unmap_index_of(*di);
    // DIs that are not shared are passed over here. If both pointers name the same shared DI it is
    // released twice, once for each reference.
    for (tarvik_di_t* const each : {di, alt_di}) {
        if (each && is_shared(*each)) tarvik_fm_release_di(each);
    }
}

// Both pointers are read before the handles are cleared, and the handles are cleared before the
// release, so the entry does not go on naming a DI that the release may take away.
void release_shared_dis(tarvik_bd_group_entry_t& entry) {
    tarvik_di_t* const di = entry.di.get();
    tarvik_di_t* const alt_di = entry.alt_di.get();
    entry.di.reset(nullptr);
    entry.alt_di.reset(nullptr);
    release_shared_dis(di, alt_di);
}

// The shared DIs are given back while the entry can still be read, since the delete may free it.
// The entry is found by VLAN; the key's bd serves only the log line.
bool delete_mac_group_from_database(uint16_t dravo_id, const tarvik_route_key_t& key, const char* operation) {
    if (tarvik_bd_group_entry_t* const entry = tarvik_lookup_bd_group_entry(dravo_id, key.vlan, key.mc_addr)) {
        release_shared_dis(*entry);
    }
    if (tarvik_delete_bd_group_entry(dravo_id, key.vlan, key.mc_addr)) return true;
    TARVIK_ERROR("%s: Error deleting BD_G entry %d:%s\n", operation, key.bd, mac_text(key.mc_addr).data());
    return false;
}

// Checks run from the cheapest to the card's role, and only then does the add begin. A group that
// belongs to another kind of card gives 0, the same as one that was added.
uint32_t tarvik_process_route_add_msg(const sevra_route_msg_t* msg) {
    // Cleared before the first check, so that the error word returned for a missing key belongs to
    // this message and not to an earlier one.
    tarvik_msgh_clear_errnum();
    if (!msg) TARVIK_ERROR("%s: tarvik_route_msg is NULL", __func__);
    if (!msg || !current_dravo_context) return TARVIK_NO_CONTEXT;

    TARVIK_TRACE("rx vlan:%d, type:%x\n", msg->vlan, msg->addr_type);
    // Traces the raw fields of a message that the filter below is about to drop.
    if (msg->addr_type != TARVIK_ADDR_MAC) {
        TARVIK_TRACE(
            "Received sevrafib_route_msg: epoch 0x%x vlan 0x%x ftag 0x%x group %04x.%04x.%04x resource_id 0x%x "
            "old_resource_id 0x%x dest_index 0x%x flags 0x%x route_flags 0x%x\n",
            msg->epoch, msg->vlan, msg->ftag, load_be16(msg->mac, 0), load_be16(msg->mac, 2), load_be16(msg->mac, 4),
            msg->rid, msg->old_rid, msg->dest_index, msg->flags, msg->route_flags);
    }
    if (!is_plain_mac_group(*msg)) return 0;
    TARVIK_TRACE(
        "rcvd sevra add msg for vlan:%d mac:%s addr_type %d rid %d, dest_index 0x%x, old_rid %d mroute_en %d "
        "vxlan_vlan_id:%d Ipmc:0x%x Remap:0x%x Alt:0x%x\n",
        msg->vlan, mac_text(tarvik_mac_addr(msg->mac)).data(), msg->addr_type, msg->rid, msg->dest_index, msg->old_rid,
        msg->mroute_en, msg->vxlan.vxlan_vlan_id, vxlan_index(msg->vxlan.ipmc), vxlan_index(msg->vxlan.remap),
        vxlan_index(msg->vxlan.alt));

    if (!has_usable_context(__func__)) return TARVIK_NO_CONTEXT;
    if (msg->vlan == 0) return tarvik_msgh_count_warning(TARVIK_ERR_INVALID_ID);
    const auto key = key_of(*msg);
    if (!key) return tarvik_errnum;
    // VXLAN is judged by the message here, while the delete judges it by the database entry.
    return is_for_this_card(*msg, msg->vxlan.vxlan_vlan_id != 0, true) ? add(*msg, *key) : 0;
}

// Takes the group out of its queues first, then decides by card role whether the chip and the
// database concern this card. What follows depends on the entry and on whether the group was
// waiting: an entry is removed in either case, a group that only waited is done, and one found in
// neither place is reported and deleted from the chip by key.
uint32_t tarvik_process_route_delete_msg(const sevra_route_msg_t* msg) {
    if (!current_dravo_context) return TARVIK_NO_CONTEXT;
    tarvik_msgh_clear_errnum();
    ezo_hestor_update_and_send_heartbeat(0);
    if (!is_plain_mac_group(*msg)) return 0;
    const auto key = key_of(*msg);
    if (!key) return tarvik_errnum;

    // The queues come before the filters, which cannot tell whether a waiting group is a VXLAN one.
    const uint16_t dravo_id = current_dravo_context->dravo_id;
    // Only noted here; the refusal comes after the queues and the filters, so a message for
    // another kind of card still gives 0.
    const bool has_ids = dravo_id != 0 && msg->vlan != 0;
    const bool was_waiting = unpark(*msg, *key);
    tarvik_bd_group_entry_t* const entry =
        has_ids ? tarvik_lookup_bd_group_entry(dravo_id, msg->vlan, key->mc_addr) : nullptr;
    // Without an entry this is 0, which makes the group look like a plain VLAN's to the checks
    // below.
    const uint32_t vxlan_vlan = entry ? entry->vxlan_vlan_id : 0;
    TARVIK_TRACE(
        "%s: rcvd sevra del msg for vlan:%d mac:%s type %d rid %d, alt_rid %d mroute_en %d dravo:%d ptr:%p vxl:%d\n",
        __func__, msg->vlan, mac_text(key->mc_addr).data(), msg->addr_type, msg->rid, msg->alt_rid, msg->mroute_en,
        dravo_id, static_cast<void*>(entry), vxlan_vlan);

    // Mirrors the add, which does not enter such a group on this card.
    if (vxlan_vlan != 0 && card_leaves_out_vxlan()) {
        TARVIK_TRACE("%s: FM : Ignoring macg DEL on VXLAN VLAN\n", __func__);
        return 0;
    }
    if (!is_for_this_card(*msg, vxlan_vlan != 0, false)) {
        // Only the lost entry could tell whether the card took the group, as it takes a VXLAN one.
        if (!entry && !was_waiting && has_ids && tarvik_is_plain_lc()) {
            delete_unknown_mac_group_from_chip(*key, delete_handler);
        }
        return 0;
    }
    if (!has_ids) return tarvik_msgh_count_warning(TARVIK_ERR_INVALID_ID);
    // The group has left its queues already; a VLAN without an entry still fails the delete, as for a leave.
    if (!tarvik_lookup_dravo_vlan_entry(dravo_id, msg->vlan)) {
        TARVIK_ERROR("%s: vlan entry for dravo:%d, vlan:%d not found in DB\n", __func__, dravo_id, msg->vlan);
        // Both outcomes count a database warning, but a group that was waiting spares the chip the
        // delete by key.
        return was_waiting ? tarvik_msgh_count_warning(TARVIK_ERR_DATABASE) : report_missing(*key);
    }

    // Only a group that the chip has answered counts as valid; the other is deleted all the same.
    if (was_waiting) {
        TARVIK_TRACE(entry && entry->hw_ptr ? "bd_mac entry for (%d, %s) valid even though present on tmp rid tree\n"
                                            : "bd_mac entry for (%d, %s) invalid, entry found on tmp rid tree\n",
                     key->bd, mac_text(key->mc_addr).data());
    }
    // An entry is removed even when the group was also waiting, since a queue place does not rule
    // out a route on the chip.
    if (entry) return remove(*key, entry);
    return was_waiting ? 0 : report_missing(*key);
}
