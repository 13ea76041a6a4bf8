// The daemon's side of the framework loop: wait for a message, hand it to its opcode's handler, free what is left.
#pragma once

#include "platform/ezo.h"
#include "platform/timers.h"

// It bounds the select's wait. tarvik's own timers are active timers (tarvik_msg_handlers/timers.h), so the group and
// its completion queue stay empty, and their hooks below have nothing to do.
extern tg_group_t* tg_handle;
extern ezo_cq_t tarvik_q_cq_timer;

// Hands the opcode table and the callbacks to the framework: 0, or non-zero when it refuses them.
int tarvik_ezo_initialize();

uint32_t tarvik_dequeue(ezo_event_t* event);
uint32_t tarvik_get_data_from_queue(const ezo_queue_t* queue, ezo_event_t* event);
// Gives the handler's result, or 0 for a message that is dropped or rejected.
uint32_t tarvik_demux(ezo_event_t* event, ezo_event_list_t** follow_ups);
uint32_t tarvik_free_demux_list(ezo_event_list_t* follow_ups);
void tarvik_free_event_info(ezo_event_t* event);

bool tarvik_ezo_state_kind_is_active(uint16_t state);
inline bool tarvik_ezo_is_active() { return tarvik_ezo_state_kind_is_active(ezo_global.state); }

inline void tarvik_timer_insert_timeout_in_timer_q(tg_timer_t* /*timer*/) {}
inline uint32_t tarvik_timer_msg_handler(ezo_event_t* /*event*/, ezo_event_list_t** /*follow_ups*/) { return EZO_OK; }
inline uint32_t tarvik_other_msg_handler(ezo_event_t* /*event*/, ezo_event_list_t** /*follow_ups*/) { return EZO_OK; }
// tarvik opens its store files itself.
inline uint32_t tarvik_ezo_vell_init(ezo_args_t* /*args*/) { return EZO_OK; }

// For the host's sorts: descending order.
int compare(const int32_t* a, const int32_t* b);
