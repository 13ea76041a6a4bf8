// What the handlers share.
#pragma once

#include "platform/ezo.h"
#include "tarvik_base/errors.h"
#include "tarvik_base/log.h"
#include "tarvik_base/operations.h"
#include "tarvik_l2_db/contexts.h"

// True while the kept lists are tried again: a route delete that the card refuses once more was logged the first time,
// so it is only traced.
extern bool tarvik_is_retrying_kept;
// An ERROR line, or a TRACE line while the kept lists are tried again.
#define TARVIK_DELETE_REFUSED(...)     \
    do {                               \
        if (tarvik_is_retrying_kept) { \
            TARVIK_TRACE(__VA_ARGS__); \
        } else {                       \
            TARVIK_ERROR(__VA_ARGS__); \
        }                              \
    } while (0)

// Results of a record handler beside 0 and the error word.
constexpr uint32_t TARVIK_NO_CONTEXT = 1;
constexpr uint32_t TARVIK_PROGRAMMING_FAILED = 0x412f0001;

inline void tarvik_msgh_clear_errnum() { tarvik_clear_errnum(); }
inline uint32_t tarvik_msgh_count_error(uint32_t code) { return tarvik_count_error(code); }
inline uint32_t tarvik_msgh_count_warning(uint32_t code) { return tarvik_count_warning(code); }

template <class T>
tracked_ptr<T> tarvik_msgh_malloc(tarvik_mem_type_t type, const call_site_t& site = {}) {
    return make_tracked<T>(type, site);
}

template <class Entry>
Entry* tarvik_msgh_node_data(Entry* const* node) {
    return avl_node_data(node);
}

// 0 when the event carries a message with that opcode (any event, for opcode 0). It empties the follow-up list.
uint32_t tarvik_msgh_event_check_opcode(const ezo_event_t* event, ezo_event_list_t** follow_ups, uint32_t opcode);
// The message of an event that carries one.
const quib_msg_t& message_of(const ezo_event_t& event);

// Makes the sender's context the current one, or none when it does not exist.
tarvik_dravo_entry_t* tarvik_set_current_dravo_context(const quib_msg_t& msg);

// Whether a context other than 0 is current. Context 0 is logged, under the handler's name when one is given.
bool has_usable_context(const char* handler = nullptr);

// A VLAN is its own bridge domain; 0 is success.
uint32_t tarvik_get_dravo_vlan_to_bd(uint16_t dravo_id, uint16_t vlan, uint16_t* bd);
// The key of a route in the current context, with only VLAN and BD filled in; nothing after a counted warning.
std::optional<tarvik_route_key_t> key_in_vlan(uint16_t vlan, const char* handler = __builtin_FUNCTION());

// Logs a payload that its reader refused, and gives the framework's result for it.
uint32_t refuse_payload(bytes payload, const char* handler = __builtin_FUNCTION());
