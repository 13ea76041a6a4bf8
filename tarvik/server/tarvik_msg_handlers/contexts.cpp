#include "tarvik_msg_handlers/contexts.h"

#include <vector>

#include "platform/mfib.h"
#include "platform/ports.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_dest_index/dvif.h"
#include "tarvik_dest_index/globals.h"
#include "tarvik_dest_index/index_release.h"
#include "tarvik_fm_dest_index/shared_di.h"
#include "tarvik_msg_handlers/answers.h"
#include "tarvik_msg_handlers/clears.h"
#include "tarvik_msg_handlers/di_programming.h"
#include "tarvik_msg_handlers/handlers.h"
#include "tarvik_msg_handlers/kept_dis.h"
#include "tarvik_msg_handlers/left_routes.h"
#include "tarvik_msg_handlers/readiness.h"
#include "tarvik_msg_handlers/timers.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/batch.h"
#include "tarvik_vell/card_records.h"
#include "tarvik_vell/context_info.h"
#include "tarvik_vell/di_records.h"
#include "tarvik_vell/files.h"
#include "tarvik_vell/restore/restore.h"
#include "tarvik_wire/opcodes.h"

namespace {

constexpr size_t most_restored_contexts = 34;

// Gives the state to resume.
tarvik_dravo_state restore(tarvik_dravo_entry_t* dravo) {
    current_dravo_context = dravo;
    for (const auto step :
         {tarvik_vell_restore_proxy_nh_id, tarvik_vell_restore_hg, tarvik_vell_restore_di, tarvik_vell_restore_vxlan_di,
          tarvik_vell_restore_di_pd_info, tarvik_vell_restore_vxlan_encap, tarvik_vell_restore_snoop_entries,
          tarvik_vell_restore_pending_entries, tarvik_vell_restore_static_mac_entries,
          tarvik_vell_restore_pending_static_mac_entries, tarvik_vell_restore_global}) {
        step(dravo->dravo_id);
    }
    tarvik_dravo_state state = TARVIK_STATE_READY;
    tarvik_vell_get_dravo_state(dravo->dravo_id, &state);
    return state;
}

// What the card had before there was a file to keep it in. The files of context 1 keep the DIs of every context, so
// a context 1 made anew stores those that others still use.
void store_card_resources(uint16_t dravo_id) {
    for (size_t unit = 0; unit < tarvik_local_bcm_hg_info.size(); ++unit) {
        for (size_t number = 0; number < tarvik_local_bcm_hg_info[unit].size(); ++number) {
            const tarvik_hg_link_t& link = tarvik_local_bcm_hg_info[unit][number];
            if (link.rslot == 0) continue;
            tarvik_vell_insert_hg({.lunit = static_cast<uint8_t>(unit),
                                   .rslot = link.rslot,
                                   .runit = link.runit,
                                   .hglink = static_cast<uint16_t>(number),
                                   .remote_is_ns = link.remote_is_ns});
        }
    }
    tarvik_vell_insert_proxy_nh_id();
    tarvik_fm_store_shared_dis();
    tarvik_store_unreleased_indices();
    tarvik_store_kept_dis();
    tarvik_store_left_routes();
    if (dravo_id == TARVIK_DEFAULT_DRAVO) tarvik_vell_insert_every_di();
    tarvik_vell_buf_commit();
}

// Once no context is left nothing can name a DI again, and a restart would bring none back: each goes as its RID's
// delete would take it. Needs the last context current.
void retire_every_di() {
    if (!tarvik_di_index_tree) return;
    std::vector<uint32_t> oiflists;
    oiflists.reserve(tarvik_di_index_tree->size());
    for (const tarvik_di_t* const di : *tarvik_di_index_tree) oiflists.push_back(di->oiflist_index);
    // A RID's delete takes its alternate DI too.
    for (const uint32_t oiflist_index : oiflists) {
        if (tarvik_di_index_db_find(oiflist_index)) tarvik_delete_old_rid(oiflist_index);
    }
}

void add_shared_ports(bool restart) {
    const struct {
        uint16_t dvp;
        const char* failed;
        const char* succeeded;
    } ports[] = {
        {tarvik_return_shared_dvp(),
         restart ? "DVP programming for L2 mcast failed 0x%x\n" : "DVP programming for L2 mcast failed 0x%x \n",
         "DVP programming for L2 Mcast succeeded: 0x%x\n"},
        {mfib_dvp_alloc(), "DVP programming for L3 mcast failed 0x%x\n",
         "DVP programming for L3 Mcast succeeded: 0x%x\n"},
        {mfib_l3_satlink_dvp_alloc(), "DVP programming for L3 satlink mcast failed 0x%x\n",
         "DVP programming for L3 satlink Mcast succeeded: 0x%x\n"},
    };
    for (const auto& port : ports) {
        if (restart && tarvik_vifx_port_get(port.dvp)) continue;
        if (tarvik_shared_vifx_port_add(0, 0, port.dvp) != 0) {
            TARVIK_ERROR(port.failed, port.dvp);
        } else {
            TARVIK_TRACE(port.succeeded, port.dvp);
        }
    }
}

// The context id of a create or delete message; nothing, with the handler's result, for any other event.
std::optional<uint16_t> notified_context(const ezo_event_t* event, ezo_event_list_t** follow_ups, uint32_t opcode,
                                         uint32_t* result, const char* handler = __builtin_FUNCTION()) {
    *result = tarvik_msgh_event_check_opcode(event, follow_ups, opcode);
    if (*result != EZO_OK) return std::nullopt;
    const bytes payload = quib_payload_get(message_of(*event));
    if (const auto msg = read_plain<tarvik_dravo_notif_msg_t>(payload)) return msg->dravo_id;
    *result = refuse_payload(payload, handler);
    return std::nullopt;
}

// A context left out, or one that lacked memory for part of its records, would leave their routes on the chip and
// their indices unreserved, and a later list would get them. Nothing of this start is kept, so the next one finds
// store and chip as they were. A crossbar link that the card refuses is only logged and counted: its record stays for
// the next restart.
bool restore_context(uint16_t dravo_id) {
    TARVIK_TRACE("calling tarvik_dravo_create for dravo %d\n", dravo_id);
    const uint32_t failed_before = tarvik_failed_allocations();
    return tarvik_dravo_create(dravo_id, true) && tarvik_failed_allocations() == failed_before;
}

}  // namespace

bool tarvik_dravo_create(uint16_t dravo_id, bool restart) {
    TARVIK_TRACE("Received DRAVO create for dravo %d\n", dravo_id);
    if (tarvik_dravo_find(dravo_id)) {
        TARVIK_ERROR("%s: dravo entry exists for dravo_id %d\n", __func__, dravo_id);
        return false;
    }
    tarvik_dravo_entry_t* const dravo = tarvik_alloc_dravo_entry(dravo_id);
    if (!dravo) {
        TARVIK_ERROR("%s: dravo allocation failed for dravo_id %d\n", __func__, dravo_id);
        return false;
    }
    if (!tarvik_vell_open_files(dravo_id)) TARVIK_ERROR("%s: Open failed for dravo %d\n", __func__, dravo_id);

    // The contexts share the two global DIs, so a later one must not wipe the router ports.
    const bool is_only_context = tarvik_dravo_tree->size() == 1;
    if (is_only_context) tarvik_dest_index_global_routerg_init(restart);

    if (!restart) store_card_resources(dravo_id);
    tarvik_commence_reporting(dravo, restart ? restore(dravo) : TARVIK_STATE_READY);
    tarvik_vxlan_di_retry_timer_init();
    TARVIK_TRACE("created DRAVO: %d \n", dravo_id);
    TARVIK_TRACE("created DRAVO %d, restart %s", dravo_id, restart ? "Y" : "N");

    if (is_only_context) tarvik_dest_index_null_index_init();
    if (tarvik_platform_is_corvet_family()) {
        tarvik_vxlan_platform_init(restart);
    } else {
        add_shared_ports(restart);
    }
    // A restart leaves the chip as it found it until every context is back.
    bool has_taken_off = false;
    if (!restart) tarvik_in_dravo(dravo_id, [&] { has_taken_off = tarvik_retry_left_routes(); });
    if (has_taken_off) tarvik_retry_dest_index_releases();
    return true;
}

void tarvik_dravo_delete(uint16_t dravo_id) {
    tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    if (!dravo) return TARVIK_ERROR("%s: dravo entry doesnt exists for dravo_id %d\n", __func__, dravo_id);

    current_dravo_context = dravo;
    // Before the clears, which take off a route of that key that the database holds now.
    tarvik_retry_left_routes();
    if (dravo->vlan_tree) {
        avl_walk(*dravo->vlan_tree, tarvik_vlan_clear_ip_n_mac_entries, dravo->stats.get());
        avl_destroy(dravo->vlan_tree);
        TARVIK_TRACE("%s: cleaned up all the vlans..\n", __func__);
    }
    avl_destroy(dravo->rid_tree);
    tarvik_retry_kept_dis();
    if (tarvik_dravo_tree->size() == 1) retire_every_di();
    tarvik_retry_dest_index_releases();

    // Nothing may stay queued for files that are gone.
    tarvik_vell_buf_commit();
    tarvik_vell_buf_settle();
    tarvik_vell_close_files(dravo);
    tarvik_vell_delete_dravo_info(dravo_id);

    current_dravo_context = nullptr;
    tarvik_free(avl_delete(*tarvik_dravo_tree, *dravo));
    vlan_close_bd_mivo(dravo_id);
    TARVIK_TRACE("%s: Done cleaning up the dravo entry for dravo %d\n", __func__, dravo_id);
}

bool tarvik_get_active_dravos(bool wanted, std::span<uint16_t> list, uint32_t* count) {
    if (!list.data() || !count) return false;
    if (!wanted) return true;
    tarvik_vell_get_active_dravos(count, list);
    TARVIK_TRACE("found %d DRAVOs in VELL\n", *count);
    return true;
}

bool tarvik_create_active_dravos() {
    std::array<uint16_t, most_restored_contexts> ids{};
    uint32_t count = 0;
    if (!tarvik_get_active_dravos(true, ids, &count)) return false;
    std::vector<uint16_t> contexts(ids.begin(), ids.begin() + count);
    // Context 1 keeps the DIs of every context: left out, it would leave no index reserved. So its files bring it
    // back, first, also when the context list has lost its record.
    vell_handle_t handle = 0;
    if ((contexts.empty() || contexts.front() != TARVIK_DEFAULT_DRAVO) &&
        tarvik_vell_was_dravo_known(TARVIK_DEFAULT_DRAVO, &handle)) {
        TARVIK_ERROR("%s: dravo %d has files but no record in the dravo list\n", __func__, TARVIK_DEFAULT_DRAVO);
        contexts.insert(contexts.begin(), TARVIK_DEFAULT_DRAVO);
    }
    for (const uint16_t dravo_id : contexts) {
        if (restore_context(dravo_id)) continue;
        tarvik_vell_forget_lost_routes();
        return false;
    }
    tarvik_vell_take_off_lost_routes();
    return true;
}

tarvik_dravo_entry_t* tarvik_dravo_bring_back(uint16_t dravo_id) {
    vell_handle_t handle = 0;
    if (tarvik_dravo_find(dravo_id) || !tarvik_vell_was_dravo_known(dravo_id, &handle)) return nullptr;
    TARVIK_ERROR("%s: dravo %d has files but no record in the dravo list\n", __func__, dravo_id);
    if (!tarvik_dravo_create(dravo_id, true)) return nullptr;
    tarvik_vell_take_off_lost_routes();
    return tarvik_dravo_find(dravo_id);
}

void tarvik_vxlan_platform_init(bool restart) {
    if (tarvik_platform_info.vxlan_platform_init(restart) != 0) {
        TARVIK_ERROR("%s: Error while updating the reserved bd for Vxlan\n", __func__);
    }
}

uint32_t tarvik_ezo_dravo_create(ezo_event_t* event, ezo_event_list_t** follow_ups) {
    TARVIK_TRACE("Received notification to create dravo \n");
    uint32_t result = EZO_OK;
    if (const auto dravo_id = notified_context(event, follow_ups, TARVIK_OPC_DRAVO_CREATE, &result)) {
        TARVIK_TRACE("Received notification to create dravo : %d \n", *dravo_id);
        // What the files of a context that the list had lost still hold goes first, from chip and store.
        if (tarvik_dravo_bring_back(*dravo_id)) tarvik_dravo_delete(*dravo_id);
        tarvik_dravo_create(*dravo_id, false);
    }
    return result;
}

uint32_t tarvik_ezo_dravo_delete(ezo_event_t* event, ezo_event_list_t** follow_ups) {
    uint32_t result = EZO_OK;
    if (const auto dravo_id = notified_context(event, follow_ups, TARVIK_OPC_DRAVO_DELETE, &result)) {
        TARVIK_TRACE("Received notification to delete dravo : %d \n", *dravo_id);
        tarvik_dravo_bring_back(*dravo_id);
        tarvik_dravo_delete(*dravo_id);
    }
    return result;
}
