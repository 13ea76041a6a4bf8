/*
 * Connects the daemon to the framework's event loop: start-up, plus the callbacks that fetch,
 * dispatch and free events. tarvik_ezo_initialize hands these callbacks to the framework and then
 * sets up the select with the timer queue. tarvik_dequeue waits on the select, queues expired
 * timers on the way and reads one message into an event. tarvik_demux picks a handler by the
 * event's category and, for messages, by opcode and by active or standby role. Handlers may return
 * follow-up events in a list, which tarvik_free_demux_list frees.
 */
#include "tarvik_frame/loop.h"

#include <cerrno>
#include <utility>

#include "platform/mtrack.h"
#include "tarvik_base/log.h"
#include "tarvik_frame/exits.h"
#include "tarvik_frame/queues.h"
#include "tarvik_wire/opcodes.h"

tg_group_t* tg_handle;
ezo_cq_t tarvik_q_cq_timer;

namespace {

// Returned to the caller of tarvik_ezo_initialize, whereas the codes in exits.h are passed to
// exit.
constexpr int framework_refused = 77;

void set_up_select() {
    if (const uint32_t error = ezo_priority_select_init(&ezo_global.select, 0)) {
        TARVIK_FATAL(TARVIK_EXIT_SELECT, "%s(%d): (Error) %s in ezo_priority_select_init\n", TARVIK_HERE,
                     tarvik_ezo_err_str(error));
    }
    // Must come before the queue is added below, as the entry there points at it.
    if (const uint32_t error = ezo_cq_init(&tarvik_q_cq_timer, 0)) {
        TARVIK_FATAL(TARVIK_EXIT_TIMER_QUEUE, "%s(%d): (Error) %s in ezo_cq_init for timer queue\n", TARVIK_HERE,
                     tarvik_ezo_err_str(error));
    }
    TARVIK_HISTORY(TARVIK_LOG_INFO, "tarvik_ezo_initialize: ezo_cq_init for timer queue successful\n");

    const ezo_queue_t timers{.type = EZO_QUEUE_COMPLETION,
                             .priority = TARVIK_QUEUE_PRIORITY,
                             .handle = QUIB_NO_QUEUE,
                             .completions = &tarvik_q_cq_timer,
                             .evaluate = ezo_cq_eval_to_true,
                             .id = TARVIK_QUEUE_TIMERS};
    if (const uint32_t error = ezo_priority_select_add_queue(&ezo_global.select, timers)) {
        TARVIK_FATAL(TARVIK_EXIT_SELECT,
                     "tarvik_ezo_initialize: (Error) %s in ezo_priority_select_add_queue for timer queue\n",
                     tarvik_ezo_err_str(error));
    }
}

// Asking is also processing: the service deals with its message within this call. Any result but
// DAKOR_NOT_MINE, errors included, counts as consumed.
bool is_for_debug_service(const ezo_event_t& event, const quib_msg_t& msg) {
    return dakor_process_msg(event.queue, msg) != DAKOR_NOT_MINE;
}

// Both results mean that no row exists for the opcode. Callers log these and carry on, but pass
// other lookup errors up.
bool is_unknown_opcode(uint32_t lookup) { return lookup == EZO_NOT_FOUND || lookup == EZO_EMPTY_TABLE; }

// A missing handler counts as success, and EZO_HANDLED becomes EZO_OK, so the framework sees an
// error only when a handler really reports one.
uint32_t call(ezo_handler_t handler, ezo_event_t* event, ezo_event_list_t** follow_ups) {
    const uint32_t result = handler ? handler(event, follow_ups) : EZO_OK;
    return result == EZO_HANDLED ? EZO_OK : result;
}

uint32_t demux_message(ezo_event_t* event, ezo_event_list_t** follow_ups) {
    if (is_for_debug_service(*event, event->msg)) return EZO_OK;
    const ezo_msg_info_t* row = nullptr;
    const uint32_t lookup = ezo_hashtable_find(quib_opc_get(event->msg), &row);
    if (is_unknown_opcode(lookup)) {
        TARVIK_HISTORY(TARVIK_LOG_WARNING, "%s(%d): (Warning) unexpected quib msg (opcode - %d)\n", TARVIK_HERE,
                       quib_opc_get(event->msg));
        // The sender gets a rejection, and the event itself counts as dealt with.
        ezo_quib_respond_reject(event->queue, event->msg);
        return EZO_OK;
    }
    if (lookup != EZO_OK) return lookup;
    // The role is asked for with each message, so a switch between active and standby takes effect
    // from the next message on.
    return call(tarvik_ezo_is_active() ? row->active_handler : row->standby_handler, event, follow_ups);
}

// The message is a separate parameter because a buffered event carries it elsewhere than in
// event->msg. The handler still gets only the event. Unlike demux_message, this uses the standby
// handler whatever the current role, and sends no rejection for an unknown opcode.
uint32_t demux_standby_message(ezo_event_t* event, const quib_msg_t& msg, ezo_event_list_t** follow_ups) {
    TARVIK_HISTORY(TARVIK_LOG_STANDBY, "%s(%d): Handling EZO_EVENT_CAT_STDBY_*\n", TARVIK_HERE);
    if (is_for_debug_service(*event, msg)) {
        TARVIK_HISTORY(TARVIK_LOG_INFO, "%s(%d): msg consumed by dakor_process msg\n", TARVIK_HERE);
        return EZO_OK;
    }
    const char* const name = quib_opc_name_get(quib_opc_get(msg));
    const ezo_msg_info_t* row = nullptr;
    const uint32_t lookup = ezo_hashtable_find(quib_opc_get(msg), &row);
    if (is_unknown_opcode(lookup)) {
        TARVIK_HISTORY(TARVIK_LOG_WARNING, "%s(%d): (Warning) unexpected msg %s\n", TARVIK_HERE, name);
        return EZO_OK;
    }
    if (lookup != EZO_OK) return lookup;
    // Only a log entry: call() accepts the missing handler below and gives EZO_OK.
    if (!row->standby_handler) {
        TARVIK_HISTORY(TARVIK_LOG_STANDBY, "%s(%d): No handler for %s of event cat %d\n", TARVIK_HERE, name,
                       event->category);
    }
    return call(row->standby_handler, event, follow_ups);
}

}  // namespace

int tarvik_ezo_initialize() {
    static constexpr uint32_t saps[] = {TARVIK_SAP_SYSTEM, TARVIK_SAP_UPDATE};
    constexpr uint32_t framework_flags = 0x3a;
    constexpr uint32_t heartbeat_period = 5;

    ezo_args_t args{};
    // The defaults come first, since the assignments below replace some of them.
    if (ezo_global_initialize_default_arg(&args) != EZO_OK) std::exit(TARVIK_EXIT_FRAMEWORK);
    args.opcodes = quib_msg_info_array;
    args.dequeue = tarvik_dequeue;
    args.demux = tarvik_demux;
    args.free_list = tarvik_free_demux_list;
    args.system_queue = args.manager_queue = tarvik_q_quib_sys;
    args.heartbeat_period = heartbeat_period;
    args.saps = saps;
    args.owner = TARVIK_SERVICE_ID;
    // Adds bits 1, 3, 4 and 5 to the default flags and keeps the others: a default of 0x01 would
    // become 0x3b.
    args.flags |= framework_flags;

    // Gets the arguments by pointer before the framework sees them, so whatever it sets there
    // still counts.
    const uint32_t hook_error = tarvik_ezo_vell_init(&args);
    // A hook error skips ezo_global_initialize altogether. It then ends the process, while a
    // refusal by the framework is left to the caller.
    if (const uint32_t error = hook_error != EZO_OK ? hook_error : ezo_global_initialize(args)) {
        std::printf("%s(%d): (Error) %s in ezo_global_init\n", TARVIK_HERE, tarvik_ezo_err_str(error));
        if (hook_error != EZO_OK) std::exit(TARVIK_EXIT_FRAMEWORK);
        return framework_refused;
    }
    set_up_select();
    return 0;
}

uint32_t tarvik_dequeue(ezo_event_t* event) {
    const ezo_queue_t* queue = nullptr;
    while (!queue) {
        // The wait is bounded by the next timer's expiry. When it ends without a queue, the loop
        // queues the expired timers and selects again.
        if (const uint32_t error =
                ezo_priority_select(&ezo_global.select, tg_get_next_expiry_time(tg_handle), &queue)) {
            TARVIK_HISTORY(TARVIK_LOG_WARNING, "tarvik_dequeue: (Error) %s in ezo_priority_select\n",
                           tarvik_ezo_err_str(error));
            return error;
        }
        // Several timers may have expired during one wait. This also runs when a queue was chosen,
        // so steady messages do not hold timers back. Queueing must take the timer off the expired
        // ones, or this loop would not end.
        while (tg_timer_t* const timer = tg_get_first_expired_timer(tg_handle))
            tarvik_timer_insert_timeout_in_timer_q(timer);
    }
    return tarvik_get_data_from_queue(queue, event);
}

uint32_t tarvik_get_data_from_queue(const ezo_queue_t* queue, ezo_event_t* event) {
    if (!queue || !event) return EZO_BAD_ARGUMENT;
    ezo_fsm_event_init(event);
    event->queue_id = queue->id;
    // Just these two queues are read here. The queue id is already in the event, so it can be seen
    // even when the event is refused.
    if (queue->id != TARVIK_QUEUE_SYSTEM && queue->id != TARVIK_QUEUE_UPDATE) {
        TARVIK_HISTORY(TARVIK_LOG_WARNING, "%s(%d): (Error) invalid queue - do not know how to dequeue\n", TARVIK_HERE);
        return EZO_BAD_EVENT;
    }

    event->category = EZO_EVENT_CAT_QUIB;
    event->queue = queue->handle;
    if (ezo_quib_recv(queue->handle, &event->msg, {0, 1}) == -1) {
        TARVIK_HISTORY(TARVIK_LOG_WARNING, "%s(%d): (Error) %s in quib recv\n", TARVIK_HERE, std::strerror(errno));
        return EZO_BAD_EVENT;
    }
    TARVIK_HISTORY(TARVIK_LOG_INFO, "%s(%d): dequeued quib msg (%d), %s\n", TARVIK_HERE, quib_msg_id_get(event->msg),
                   quib_opc_name_get(quib_opc_get(event->msg)));
    return EZO_OK;
}

uint32_t tarvik_demux(ezo_event_t* event, ezo_event_list_t** follow_ups) {
    *follow_ups = nullptr;
    // The list was emptied first, so an event of another kind leaves with success and nothing to
    // free.
    if (event->kind != 0) return EZO_OK;
    switch (event->category) {
        case EZO_EVENT_CAT_QUIB: return demux_message(event, follow_ups);
        case EZO_EVENT_CAT_TIMER: return tarvik_timer_msg_handler(event, follow_ups);
        case EZO_EVENT_CAT_STDBY_QUIB:
            return is_for_debug_service(*event, event->msg) ? EZO_OK
                                                            : demux_standby_message(event, event->msg, follow_ups);
        case EZO_EVENT_CAT_STDBY_BUFFER: return demux_standby_message(event, *ezo_buffered_msg(*event), follow_ups);
        case EZO_EVENT_CAT_OTHER: return tarvik_other_msg_handler(event, follow_ups);
        default: return EZO_BAD_EVENT;
    }
}

void tarvik_free_event_info(ezo_event_t* event) {
    switch (event->category) {
        case EZO_EVENT_CAT_QUIB:
        case EZO_EVENT_CAT_FSM:
        case EZO_EVENT_CAT_STDBY_QUIB:
        case EZO_EVENT_CAT_STDBY_BUFFER:
        case EZO_EVENT_CAT_OTHER: break;
        // In this switch only timer events give up their data. The exchange clears the pointer, so
        // the event keeps no reference to freed memory. The other known categories are listed so
        // that the default warns about unknown ones only.
        case EZO_EVENT_CAT_TIMER: mtrack_free(std::exchange(event->data, nullptr)); break;
        default:
            TARVIK_HISTORY(TARVIK_LOG_WARNING, "%s(%d): Not handling event category %d\n", TARVIK_HERE,
                           event->category);
    }
}

uint32_t tarvik_free_demux_list(ezo_event_list_t* follow_ups) {
    while (follow_ups) {
        tarvik_free_event_info(&follow_ups->event);
        // The exchange moves on to the next entry before the old one is freed. With A followed by
        // B, follow_ups is already B when A goes.
        mtrack_free(std::exchange(follow_ups, follow_ups->next));
    }
    return EZO_OK;
}

bool tarvik_ezo_state_kind_is_active(uint16_t state) {
    // States count from 1: with 9 kinds, state 9 reads entry 8, while 0 and 10 are not active.
    // Without the test for 0 the index would leave the table.
    if (state == 0 || state > ezo_global.state_kinds.size()) return false;
    const ezo_state_kind_t kind = ezo_global.state_kinds[state - 1];
    return kind == EZO_KIND_ACTIVE || kind == EZO_KIND_ACTIVE_ALONE || kind == EZO_KIND_ACTIVE_SYNCING;
}

// Sorts in descending order: 7 against 3 gives -1, 3 against 7 gives 1, equal values give 0.
// Comparing avoids the overflow that a subtraction could have with values far apart.
int compare(const int32_t* a, const int32_t* b) { return *a > *b ? -1 : *a < *b; }
