// Crossbar link events from the link manager ("fabrin"): a TLV array of links, answered with a status.

#include "tarvik_msg_handlers/crossbar.h"

#include "platform/mfib.h"
#include "platform/tlv.h"
#include "tarvik_base/walk_flag.h"
#include "tarvik_history/adders.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_msg_handlers/handlers.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/batch.h"
#include "tarvik_vell/card_records.h"
#include "tarvik_wire/messages.h"
#include "tarvik_wire/opcodes.h"

namespace {

// The lines of the event carry the handler's name, not a helper's.
constexpr const char* event_handler = "tarvik_handle_fabrin_event";

// The links of every context are stored in context 1's file, so they are stored whenever that is open, whichever
// context sent them: otherwise a restart would lose them.
bool is_link_file_open() {
    const tarvik_dravo_entry_t* const keeper = tarvik_dravo_find(TARVIK_DEFAULT_DRAVO);
    return keeper && keeper->files.hg != 0;
}

// The table is kept current even when the store has the link, since every context create stores the table again.
bool apply_link(const tarvik_xlink_info_t& link, bool is_add) {
    tarvik_hg_link_t* const entry = tarvik_local_hg_entry(link.lunit, link.hglink);
    const bool is_stored = is_link_file_open();
    if (!entry && !is_stored) {
        TARVIK_ERROR("%s : unit %d hg link %d lies outside the local link table\n", event_handler, link.lunit,
                     link.hglink);
        return false;
    }
    if (tarvik_platform_info.handle_fabric_link_event(TARVIK_DEFAULT_DRAVO, link, is_add) != 0) {
        TARVIK_ERROR("%s : link processing failed unit %d hg link %d \n", event_handler, link.lunit, link.hglink);
        return false;
    }

    if (entry) *entry = is_add ? tarvik_hg_link_t{link.rslot, link.runit, link.remote_is_ns} : tarvik_hg_link_t{};
    if (!is_stored) return true;
    // The stored key has one byte for the link: a larger number would overwrite or delete another link's record.
    if (link.hglink > UINT8_MAX) {
        TARVIK_ERROR("%s : unit %d hg link %d does not fit a stored key and is not stored\n", event_handler, link.lunit,
                     link.hglink);
        return true;
    }
    if (is_add) {
        tarvik_vell_insert_hg(link);
    } else {
        tarvik_vell_delete_hg(link.lunit, static_cast<uint8_t>(link.hglink));
    }
    return true;
}

bool apply_tlv(const tlv_t& tlv, bool is_add_opcode) {
    if (tlv.type == FABRIN_TLV_SLOT) {
        if (!tlv.value.empty()) TARVIK_TRACE("type: slot=%d \n", tlv.value[0] + 1);
        return true;
    }
    if (tlv.type != FABRIN_TLV_LINK && tlv.type != FABRIN_TLV_LINK_CONNECTIVITY) {
        TARVIK_TRACE("Unknown TLV type :%d \n", tlv.type);
        return true;
    }

    const auto link = read_plain<tarvik_xlink_info_t>(tlv.value);
    if (!link) {
        TARVIK_ERROR("%s : link TLV of %zu bytes is too short\n", event_handler, tlv.value.size());
        return false;
    }
    tarvik_dump_xlink(&*link);
    return apply_link(*link, link->connectivity == 0 && (is_add_opcode || tlv.type == FABRIN_TLV_LINK_CONNECTIVITY));
}

// Gives the status to answer. The first bad TLV ends the event; the links before it stay applied.
int32_t apply_event(bytes tlvs, bool is_add) {
    TARVIK_XBAR_BT_ADD_REC(nullptr, TARVIK_BT_XBAR_NOTIF, TARVIK_BT_XBAR_START_NOTIF);
    // An array too short for its count reads as empty, which would be answered as handled.
    if (tlvs.size() < TLV_ARRAY_HEADER_SIZE) {
        TARVIK_ERROR("failed to parse fabrin tlv count: the payload has %zu bytes\n", tlvs.size());
        return -1;
    }
    uint32_t cursor = 0;
    for (uint32_t left = tlv_array_get_num_tlvs(tlvs); left > 0; --left) {
        const auto tlv = tlv_array_get_next_tlv(tlvs, &cursor);
        if (!tlv) TARVIK_ERROR("failed to parse fabrin tlv \n");
        if (!tlv || !apply_tlv(*tlv, is_add)) return -1;
    }

    int32_t status = current_dravo_context ? tarvik_handle_fabrin_oir_event(TARVIK_DEFAULT_DRAVO, is_add) : 0;
    if (SW_CARD_ID_IS_CORVET_FAMILY) status = tarvik_platform_info.end_fabric_link_event();
    TARVIK_XBAR_BT_ADD_REC(nullptr, TARVIK_BT_XBAR_NOTIF, TARVIK_BT_XBAR_STOP_NOTIF);

    TARVIK_TRACE("Going for vell commit");
    tarvik_vell_buf_commit();
    TARVIK_TRACE("Commit vell done");
    tarvik_platform_info.end_update_batch();
    return status;
}

}  // namespace

uint32_t tarvik_handle_fabrin_event(ezo_event_t* event) {
    const quib_msg_t& msg = message_of(*event);
    const uint32_t opcode = quib_opc_get(msg);
    const bool is_add = opcode >= TARVIK_OPC_FABRIN_LINK_ADD && opcode <= TARVIK_OPC_FABRIN_LINK_ADD_LAST;
    TARVIK_TRACE(is_add ? "%s:Opcode %s:%d Add is true \n" : "%s: Opcode %s:%d Remove is true \n", __func__,
                 quib_opc_name_get(opcode), opcode);
    tarvik_set_current_dravo_context(msg);
    TARVIK_TRACE("dravo_entry %p\n", static_cast<void*>(current_dravo_context));

    const int32_t status = apply_event(quib_payload_get(msg), is_add);
    ezo_quib_send_response(fib_q_quib_sys_tarvik, bytes_of(status), msg);
    TARVIK_TRACE("Sending response back to fabrin status %d \n", status);
    return 0;
}

int32_t tarvik_handle_fabrin_oir_event(uint16_t /*dravo_id*/, bool /*is_add*/) {
    tarvik_di_walk_ctx_t walk{.fab_egress_mode = 1};
    const int32_t result = SW_CARD_ID_IS_CORVET_FAMILY ? 0 : tarvik_reprogram_all_oiflist(&walk);
    TARVIK_TRACE("%s : ALL IPMC index reprogrammed : rc = %d \n", __func__, result);
    tarvik_platform_info.init_higig_ipmc_info();
    return result;
}

int32_t tarvik_reprogram_all_oiflist(tarvik_di_walk_ctx_t* walk) {
    TARVIK_TRACE("%s: invoked on fabrin event : \n", __func__);
    const uint32_t result = tarvik_platform_info.pgm_rsvd_dest_index();
    TARVIK_TRACE("%s: null dest index repgrogrammed rc = %d \n", __func__, result);

    const walk_in_progress_t walking;
    tarvik_walk_di_tree_and_repgm_di(TARVIK_WALK_ALL, walk);
    mfib_walk_oif_tree_and_repgm_oif(TARVIK_WALK_ALL, walk);
    return 0;
}

void tarvik_dump_xlink(const tarvik_xlink_info_t* link) {
    if (!link) return;
    TARVIK_TRACE(
        "Link Info:: lslot: %d, lunit: %d, rslot: %d, runit: %d, hglink: %d, speed: %u, ipg: %u remote_is_ns %d "
        "connectivity:%s\n",
        link->lslot + 1, link->lunit, link->rslot + 1, link->runit, link->hglink, link->speed, link->ipg,
        link->remote_is_ns, link->connectivity == 0 ? "full" : "partial");
}
