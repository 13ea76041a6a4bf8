// The entry points for messages: the daemon's opcode table leads here, and a host calls them itself.
// Unless noted, a handler gives 0, EZO_BAD_ARGUMENT for the wrong event, or EZO_BAD_EVENT without a usable payload.
#pragma once

#include "platform/ezo.h"

// Applies a bundle in its sender's context and echoes it, whatever came of it. 1 when every record succeeded, else 0.
uint32_t tarvik_rondel_update_msg(ezo_event_t* event, ezo_event_list_t** follow_ups);
// The bundle alone, in the current context: 0, the error word for a refused bundle, or a warning for a failed record.
uint32_t tarvik_process_bulk_update_msg(bytes payload);

uint32_t tarvik_ezo_dravo_create(ezo_event_t* event, ezo_event_list_t** follow_ups);
uint32_t tarvik_ezo_dravo_delete(ezo_event_t* event, ezo_event_list_t** follow_ups);
uint32_t tarvik_ezo_rondel_up(ezo_event_t* event, ezo_event_list_t** follow_ups);
void tarvik_lib_rondel_up(const quib_msg_t& msg);
uint32_t tarvik_ezo_rondel_download(ezo_event_t* event, ezo_event_list_t** follow_ups);
uint32_t tarvik_ezo_upgrade(ezo_event_t* event, ezo_event_list_t** follow_ups);

// The notifications give this for a missing event or an unusable payload.
constexpr uint32_t TARVIK_REFUSED = -1U;
uint32_t tarvik_ezo_many_to_one_enhance_update(ezo_event_t* event, ezo_event_list_t** follow_ups);

// Only a host hands these in.
uint32_t tarvik_handle_fabrin_event(ezo_event_t* event);
uint32_t tarvik_ezo_olvan_snoop_dr_update(ezo_event_t* event);
uint32_t tarvik_olvan_process_igmp_snp_info(ezo_event_t* event);
uint32_t tarvik_quenta_process_dsg_info(ezo_event_t* event);
// Gives the status of the conversion or of the card.
uint32_t tarvik_polmgr_process_tap_agg_config(ezo_event_t* event);
