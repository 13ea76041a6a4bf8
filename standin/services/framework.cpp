// The event framework. The process is always the active one.

#include "platform/ezo.h"
#include "standin/controls.h"
#include "standin/services/machine.h"
#include "standin/services/transport.h"

using standin::fails;
using standin::fault;

namespace {

constexpr uint32_t failed = 0x40520001;
constexpr uint32_t would_block = 0x40520002;
constexpr ezo_state_kind_t state_kinds[] = {EZO_KIND_ACTIVE, EZO_KIND_STANDBY};

ezo_args_t daemon_args;

uint32_t outcome(fault step) { return fails(step) ? failed : EZO_OK; }

}  // namespace

ezo_global_t ezo_global{.dravo_id = 1, .state = 1, .state_kinds = state_kinds};

uint32_t ezo_global_initialize_default_arg(ezo_args_t* args) {
    *args = {};
    return outcome(fault::framework_defaults);
}

uint32_t ezo_global_initialize(const ezo_args_t& args) {
    daemon_args = args;
    return outcome(fault::framework);
}

bool ezo_is_stateless_restart() { return standin::settings().restart == standin::restart_kind::stateless; }

bool standin::turn_framework() {
    ezo_event_t event{};
    if (daemon_args.dequeue(&event) != EZO_OK) return false;
    ezo_event_list_t* follow_ups = nullptr;
    const uint32_t result = daemon_args.demux(&event, &follow_ups);
    standin::reject_if_refused(event, result);
    daemon_args.free_list(follow_ups);
    return true;
}

void ezo_fsm_engine() {
    for (;;) standin::turn_framework();
}

void ezo_fsm_event_init(ezo_event_t* event) { *event = {}; }

uint32_t ezo_hashtable_find(uint32_t opcode, const ezo_msg_info_t** row) {
    for (const ezo_msg_info_t& each : daemon_args.opcodes) {
        if (each.opcode != opcode) continue;
        *row = &each;
        return EZO_OK;
    }
    return EZO_NOT_FOUND;
}

uint32_t ezo_cq_init(ezo_cq_t* queue, uint32_t /*flags*/) {
    *queue = {};
    return outcome(fault::completion_queue);
}

bool ezo_cq_eval_to_true(const ezo_cq_t* /*queue*/) { return true; }

uint32_t ezo_priority_select_init(ezo_priority_select_t* select, uint32_t /*flags*/) {
    *select = {};
    return outcome(fault::select);
}

uint32_t ezo_priority_select_add_queue(ezo_priority_select_t* select, const ezo_queue_t& queue) {
    if (select->count == select->queues.size() || fails(fault::select_queue)) return failed;
    select->queues[select->count++] = queue;
    return EZO_OK;
}

// All queues have one priority here, and the timer groups that would set a timeout are always empty.
uint32_t ezo_priority_select(ezo_priority_select_t* select, std::optional<uint32_t> /*timeout_seconds*/,
                             const ezo_queue_t** selected) {
    const auto handle = standin::next_message();
    for (const ezo_queue_t& queue : std::span(select->queues).first(select->count)) {
        if (queue.handle != handle) continue;
        *selected = &queue;
        return EZO_OK;
    }
    return would_block;
}
