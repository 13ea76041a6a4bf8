// Bundles: every record goes to the handler of its type, and a failing record does not stop the others.

#include "tarvik_wire/bundle.h"

#include "platform/hestor.h"
#include "tarvik_dest_index/globals.h"
#include "tarvik_history/adders.h"
#include "tarvik_msg_handlers/handlers.h"
#include "tarvik_msg_handlers/record_handlers.h"
#include "tarvik_msg_handlers/store_refusals.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/batch.h"

namespace {

using stats_t = tarvik_entry_stat_t;

constexpr int records_per_heartbeat = 50;

// Whether the record went well. A null `failure_text` counts a failure without a line.
template <class Msg, class Handler>
bool apply(const rondel_msg_tlv_t& record, const std::optional<Msg>& msg, Handler handle, tarvik_counter_t counter,
           const char* failure_text) {
    // A record that could not be read fails the bundle but moves no counter, since its handler
    // does not run.
    if (!msg) {
        TARVIK_ERROR("%s record of %zu bytes is too short or names bytes outside its value\n",
                     tarvik_msg_type_str(record.tlv_type), record.value.size());
        return false;
    }
    const uint32_t result = handle(&*msg);
    // Counts handled records, failed ones included.
    ++(current_stats()->*counter);
    // The text is used as the format string, so a new one needs exactly one conversion, for the
    // 32-bit result.
    if (tarvik_is_failure(result) && failure_text) TARVIK_ERROR(failure_text, result);
    return !tarvik_is_failure(result);
}

// A record of the download is stale once the download is over.
template <class Msg, class Handler>
bool apply_unless_stale(const rondel_msg_tlv_t& record, const std::optional<Msg>& msg, Handler handle,
                        tarvik_counter_t counter, const char* failure_text) {
    const tarvik_dravo_state state = current_dravo_context->state;
    // A null message goes on to apply, which reports it; testing it first also guards the read of
    // its flags. A record with the download flag is dropped in any state but READY and LOADING,
    // while one without the flag is handled in every state.
    if (!msg || !(msg->flags & RONDEL_FLAG_DOWNLOAD) || state == TARVIK_STATE_READY || state == TARVIK_STATE_LOADING) {
        return apply(record, msg, handle, counter, failure_text);
    }
    TARVIK_ERROR("Skipping the entry as download flag set or LC upgrade in progress state %d\n", state);
    ++current_stats()->download_ignored;
    // A dropped record passes as a success, so it does not turn the bundle's result into a
    // warning.
    return true;
}

bool apply_router_ports(const rondel_msg_tlv_t& record) {
    // One handler serves both update and delete; the lambda adds the delete argument, as apply
    // calls its handler with the message alone. Both types are read with the layout of an IGMP
    // add, and both can be dropped as stale.
    const auto handle = [&](const tarvik_igmp_msg_t* msg) {
        return tarvik_process_routerg_update_msg(msg, record.tlv_type == TARVIK_ROUTERG_DELETE);
    };
    return apply_unless_stale(record, read_igmp_add(record.value), handle, &stats_t::routerg_records,
                              "tarvik_process_routerg_update_msg: returned err 0x%x\n");
}

bool apply_mac_group(const rondel_msg_tlv_t& record) {
    // On this family adds and deletes pass as successes before they are read, so even a malformed
    // one does not fail the bundle, and no counter moves.
    if (tarvik_platform_is_corvet_family()) {
        TARVIK_TRACE("Ignoring MACG for Halden family\n");
        return true;
    }
    // An add can be dropped as stale; a delete is applied whatever the state.
    if (record.tlv_type == TARVIK_ROUTE_ADD) {
        return apply_unless_stale(record, read_route_add(record.value), tarvik_process_route_add_msg,
                                  &stats_t::add_records, "tarvik_process_route_add_msg: returned err 0x%x\n");
    }
    return apply(record, read_route_delete(record.value), tarvik_process_route_delete_msg, &stats_t::delete_records,
                 "tarvik_process_route_delete_msg: returned err 0x%x\n");
}

bool apply_pc_member(const rondel_msg_tlv_t& record, int position) {
    // Read ahead of apply so that the trace can show the fields. A null message skips the trace
    // and is reported by apply.
    const auto msg = read_pc_mem_update(record.value);
    if (msg) {
        TARVIK_TRACE("%s: Update received for mem_ifidx 0x%x on pc 0x%x of type:%s Iteration:%d.\n",
                     "tarvik_process_bulk_update_msg", msg->mem_ifidx, msg->pc_ifidx, msg->layer == 0 ? "L2" : "L3",
                     position);
    }
    return apply(record, msg, tarvik_process_pc_member_update, &stats_t::pc_member_records,
                 "tarvik_process_pc_member_update: returned err 0x%x\n");
}

bool dispatch(const rondel_msg_tlv_t& record, int position) {
    const bytes value = record.value;
    // Some counters are shared: IGMP and MAC group adds both raise add_records, their deletes
    // delete_records, and the two disables disable_records.
    switch (record.tlv_type) {
        case TARVIK_IGMP_ADD:
            return apply_unless_stale(record, read_igmp_add(value), tarvik_process_igmp_add_msg, &stats_t::add_records,
                                      "tarvik_process_igmp_add_msg: returned err 0x%x\n");
        case TARVIK_IGMP_DEL:
            return apply(record, read_igmp_delete(value), tarvik_process_igmp_delete_msg, &stats_t::delete_records,
                         "tarvik_process_igmp_delete_msg: returned err 0x%x\n");
        case TARVIK_RID_UPDATE:
            return apply(record, read_rid_msg(value), tarvik_process_rid_update_msg, &stats_t::rid_update_records,
                         "tarvik_process_rid_update_msg: returned err 0x%x\n");
        case TARVIK_RID_DELETE:
            return apply(record, read_rid_msg(value), tarvik_process_rid_delete_msg, &stats_t::rid_delete_records,
                         "tarvik_process_rid_delete_msg: returned err 0x%x\n");
        case TARVIK_ROUTERG_UPDATE:
        case TARVIK_ROUTERG_DELETE: return apply_router_ports(record);
        case TARVIK_IGMP_DISABLE:
            return apply(record, read_snoop_disable(value), tarvik_process_snoop_disable_msg, &stats_t::disable_records,
                         "tarvik_process_snoop_disable_msg: returned err 0x%x\n");
        case TARVIK_ROUTE_ADD:
        case TARVIK_ROUTE_DEL: return apply_mac_group(record);
        case TARVIK_MAC_DISABLE:
            return apply(record, read_snoop_disable(value), tarvik_process_mac_snoop_disable_msg,
                         &stats_t::disable_records, "tarvik_process_mac_snoop_disable_msg: returned err 0x%x\n");
        case TARVIK_PC_MEM_UPDATE: return apply_pc_member(record, position);
        case TARVIK_SVI_STATE_CHG:
            // Without a failure text, a failing state change shows in the bundle's result but gets
            // no log line from apply.
            return apply(record, read_svi_state_chg(value), tarvik_process_svi_state_chg_req,
                         &stats_t::svi_state_records, nullptr);
        case TARVIK_DVIF_REGION_CHANGE:
            return apply(record, read_dvif_region_change(value), tarvik_process_aasatlink_dvif_region_change,
                         &stats_t::region_change_records,
                         ":tarvik_process_aasatlink_dvif_region_change returned err 0x%x\n");
        default:
            // Passes as a success, so a record type that is not known here does not by itself make
            // the bundle end in a warning.
            ++current_stats()->unknown_records;
            TARVIK_ERROR("Unknown message tlv_type (%d) in update message - ignoring tlv\n", record.tlv_type);
            return true;
    }
}

uint32_t refuse_count(int num_msgs) {
    TARVIK_ERROR("%s:Invalid num of TLVs (%d) in rcvd QUIB msg\n", "tarvik_process_bulk_update_msg", num_msgs);
    return tarvik_msgh_count_warning(TARVIK_ERR_BAD_BUNDLE);
}

// 0, or the error word that refuses the whole bundle.
uint32_t check(const rondel_bulk_msg_t& bundle) {
    // The order matters: is_whole comes last, so the records are looked at only once the count is
    // in range and the version matches.
    if (bundle.num_msgs == 0 || bundle.num_msgs > RONDEL_MAX_RECORDS) return refuse_count(bundle.num_msgs);
    if (bundle.version != RONDEL_VERSION) {
        TARVIK_ERROR("Rcvd version is %d, operating version is %d\n", bundle.version, RONDEL_VERSION);
        return tarvik_msgh_count_error(TARVIK_ERR_BAD_VERSION);
    }
    return is_whole(bundle) ? 0 : refuse_count(bundle.num_msgs);
}

void acknowledge(const quib_msg_t& msg) {
    // The reply is the request's own payload sent back. It carries no result, so the sender cannot
    // learn from it whether records failed.
    const bytes payload = quib_payload_get(msg);
    if (ezo_quib_send_response(fib_q_quib_tarvik, payload, msg) == -1) {
        return TARVIK_ERROR("%s: quib_send_response failed\n", "tarvik_rondel_update_msg");
    }
    // The xid is read for the trace alone; a payload shorter than four bytes shows 0.
    TARVIK_TRACE("%s: quib_response sent to rondel for xid %d\n", "tarvik_rondel_update_msg",
                 payload.size() >= sizeof(uint32_t) ? load_be32(payload, 0) : 0);
}

}  // namespace

// Gives 0, the error word of a refusal, in which case no record was applied, or a warning when at
// least one record failed. Nothing is rolled back: the records that went well stay applied.
uint32_t tarvik_process_bulk_update_msg(bytes payload) {
    tarvik_msgh_clear_errnum();
    const auto bundle = read_bundle(payload);
    if (!bundle) return refuse_count(0);
    // Holds the bundle's number while its records are handled and is cleared after the last one.
    // It is stored as read, without the ntohl that the trace below applies.
    bt_xid = bundle->xid;
    if (const uint32_t refusal = check(*bundle)) return refusal;

    tarvik_dest_index_program_null_index_again();
    // The whole count is added up front, so records that turn out stale, unknown or malformed are
    // in it.
    current_stats()->records_received += bundle->num_msgs;
    TARVIK_TRACE("%s: Rcvd bundle msg with num_msgs %d xid 0x%x\n", __func__, bundle->num_msgs, ntohl(bundle->xid));

    bool all_went_well = true;
    bytes rest = bundle->records;
    for (int i = 0; i < bundle->num_msgs; ++i) {
        // The dereference needs no test because check has passed the bundle through is_whole. Each
        // call also moves `rest` on to the next record.
        const rondel_msg_tlv_t record = *take_record(rest);
        TARVIK_TRACE("%s: Rcvd TLV msg type %s (%d), length %d\n", __func__, tarvik_msg_type_str(record.tlv_type),
                     record.tlv_type, static_cast<int>(record.value.size()));
        // The whole bundle is handled in one call, so heartbeats are sent from inside the loop.
        // With 120 records there are three, at records 0, 50 and 100.
        if (i % records_per_heartbeat == 0) ezo_hestor_update_and_send_heartbeat(0);
        // `&=` does not short-circuit, so dispatch runs for each record even after a failure; with
        // && the first failure would skip the rest.
        all_went_well &= dispatch(record, i);
    }

    // The hook is optional. It runs once for an accepted bundle, after the last record and also
    // when some have failed.
    if (tarvik_platform_info.end_update_batch) tarvik_platform_info.end_update_batch();
    bt_xid = 0;
    return all_went_well ? 0 : TARVIK_WARNING_CLASS | TARVIK_ERR_RECORD_FAILED;
}

uint32_t tarvik_rondel_update_msg(ezo_event_t* event, ezo_event_list_t** /*follow_ups*/) {
    const quib_msg_t& msg = message_of(*event);
    // An update without payload gets no reply and moves no counter.
    if (quib_payload_get(msg).empty()) {
        TARVIK_ERROR("%s: update message without payload\n", __func__);
        return 0;
    }
    const tarvik_dravo_entry_t* const dravo = tarvik_set_current_dravo_context(msg);
    // Must come before the processing, which applies and counts everything in the current context.
    // Without a context there are no statistics to raise, but the sender still gets the same echo
    // as for a handled bundle.
    if (!dravo) {
        TARVIK_TRACE("Dravo entry NULL, send NACK response\n");
        acknowledge(msg);
        return 0;
    }

    const uint32_t result = tarvik_process_bulk_update_msg(quib_payload_get(msg));
    if (tarvik_is_failure(result)) {
        TARVIK_ERROR("Error in processing RONDEL msg - 0x%x\n", result);
    } else {
        TARVIK_TRACE("Update RONDEL msg successful \n");
    }
    ++dravo->stats->bundles_received;
    // Runs before the reply, so the sender hears back only after this step. The reply follows
    // whether or not the bundle failed.
    tarvik_settle_store();
    acknowledge(msg);
    ++dravo->stats->bundles_acked;
    // The meaning turns round here: 1 is success and 0 failure, while
    // tarvik_process_bulk_update_msg gives 0 for success. The early exits above give 0 as well.
    return !tarvik_is_failure(result);
}
