// The event framework: the daemon's loop, its select over queues, and sending. Unless a function says otherwise,
// 0 is success.
#pragma once

#include <array>
#include <optional>

#include "platform/quib.h"

enum ezo_status_t : uint32_t {
    EZO_OK = 0,
    EZO_BAD_ARGUMENT = 15,
    EZO_BAD_EVENT = 16,
    EZO_NOT_FOUND = 18,
    EZO_EMPTY_TABLE = 19,
    EZO_HANDLED = 21,
};

enum ezo_category_t : uint32_t {
    EZO_EVENT_CAT_QUIB = 1,
    EZO_EVENT_CAT_FSM = 2,
    EZO_EVENT_CAT_TIMER = 4,
    EZO_EVENT_CAT_STDBY_QUIB = 5,
    EZO_EVENT_CAT_STDBY_BUFFER = 6,
    EZO_EVENT_CAT_OTHER = 11,
};

struct ezo_event_t {
    uint16_t kind;
    uint32_t category;
    quib_queue_t queue;
    uint32_t queue_id;
    quib_msg_t msg;  // of the two QUIB categories
    void* data;      // a timer's tracked payload, or the buffer of a standby message
};

// The message of a standby buffer starts one byte in.
inline const quib_msg_t* ezo_buffered_msg(const ezo_event_t& event) {
    return reinterpret_cast<const quib_msg_t*>(static_cast<const uint8_t*>(event.data) + 1);
}

// Events that a handler leaves to follow its own; the nodes are tracked memory.
struct ezo_event_list_t {
    ezo_event_list_t* next;
    ezo_event_t event;
};

using ezo_handler_t = uint32_t (*)(ezo_event_t* event, ezo_event_list_t** follow_ups);

struct ezo_msg_info_t {
    uint32_t opcode;
    uint32_t flags;
    uint32_t queue_row;
    ezo_handler_t active_handler;
    ezo_handler_t standby_handler;
};

struct ezo_args_t {
    std::span<const ezo_msg_info_t> opcodes;
    uint32_t (*dequeue)(ezo_event_t* event);
    uint32_t (*demux)(ezo_event_t* event, ezo_event_list_t** follow_ups);
    uint32_t (*free_list)(ezo_event_list_t* follow_ups);
    quib_queue_t system_queue;
    quib_queue_t manager_queue;
    uint32_t heartbeat_period;
    std::span<const uint32_t> saps;
    uint32_t owner;
    uint32_t flags;
};

struct ezo_cq_t {
    uint32_t waiting;
};

enum ezo_queue_type_t : uint32_t { EZO_QUEUE_QUIB = 2, EZO_QUEUE_COMPLETION = 3 };

struct ezo_queue_t {
    ezo_queue_type_t type;
    uint8_t priority;
    quib_queue_t handle;
    ezo_cq_t* completions;
    bool (*evaluate)(const ezo_cq_t*);
    uint32_t id;
};

struct ezo_priority_select_t {
    std::array<ezo_queue_t, 8> queues;
    uint32_t count;
};

enum ezo_state_kind_t : uint32_t {
    EZO_KIND_ACTIVE = 1,
    EZO_KIND_STANDBY = 2,
    EZO_KIND_ACTIVE_ALONE = 4,
    EZO_KIND_ACTIVE_SYNCING = 5,
};

struct ezo_global_t {
    ezo_priority_select_t select;
    uint16_t dravo_id;                              // the framework's own context
    uint16_t state;                                 // counted from 1
    std::span<const ezo_state_kind_t> state_kinds;  // by state
    uint32_t debug_store;                           // where debug settings persist; 0 for nowhere
};
extern ezo_global_t ezo_global;

uint32_t ezo_global_initialize_default_arg(ezo_args_t* args);
uint32_t ezo_global_initialize(const ezo_args_t& args);
bool ezo_is_stateless_restart();
// Runs dequeue, demux and free in turn for as long as the process lives.
void ezo_fsm_engine();
void ezo_fsm_event_init(ezo_event_t* event);
uint32_t ezo_hashtable_find(uint32_t opcode, const ezo_msg_info_t** row);

uint32_t ezo_cq_init(ezo_cq_t* queue, uint32_t flags);
bool ezo_cq_eval_to_true(const ezo_cq_t* queue);

uint32_t ezo_priority_select_init(ezo_priority_select_t* select, uint32_t flags);
uint32_t ezo_priority_select_add_queue(ezo_priority_select_t* select, const ezo_queue_t& queue);
// Waits for a queue with something to read. `*selected` is null when the time ran out first.
uint32_t ezo_priority_select(ezo_priority_select_t* select, std::optional<uint32_t> timeout_seconds,
                             const ezo_queue_t** selected);

using ezo_recv_options_t = std::array<uint32_t, 10>;
struct ezo_send_options_t {
    uint32_t version;
    uint16_t dravo_id;  // the sender's; an address has room for its low byte only
};

// These give -1 with errno set on failure.
int ezo_quib_recv(quib_queue_t queue, quib_msg_t* msg, const ezo_recv_options_t& options);
int ezo_quib_send(quib_queue_t queue, quib_address_t to, uint32_t opcode, bytes payload,
                  const ezo_send_options_t& options);
int ezo_quib_send_response(quib_queue_t queue, bytes payload, const quib_msg_t& request);
int ezo_quib_respond_reject(quib_queue_t queue, const quib_msg_t& request);
