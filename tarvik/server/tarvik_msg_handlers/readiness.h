// A context's readiness, as the distributor sees it.
//
//   NOT-READY --create--> READY --download commence--> LOADING --download end--> ACTIVE
//   any --upgrade start--> UPGRADING            any --upgrade done--> ACTIVE
#pragma once

#include "platform/hestor.h"
#include "tarvik_l2_db/entries.h"
#include "tarvik_wire/messages.h"

const char* tarvik_report_state_str(uint32_t state);
bool tarvik_report_state_is_ready(uint32_t state);

// The only way a state changes: it is stored and then reported. The state that the context has already does nothing.
void tarvik_state_change(tarvik_dravo_entry_t* dravo, tarvik_dravo_state state);
// Starts the periodic report and sets the first state.
void tarvik_commence_reporting(tarvik_dravo_entry_t* dravo, tarvik_dravo_state state);
// Sets the state; the periodic report goes on.
void tarvik_stop_reporting(tarvik_dravo_entry_t* dravo, tarvik_dravo_state state);

void tarvik_send_report(const tarvik_dravo_entry_t* dravo);
void tarvik_send_all_reports();
// A local node address with the context index in it; any other address as it is.
uint32_t tarvik_quib_dravo_local_addr(uint32_t node, uint8_t dravo_index);

inline void tarvik_rondel_up(const tarvik_dravo_entry_t* dravo) { tarvik_send_report(dravo); }
void tarvik_rondel_download(tarvik_dravo_entry_t* dravo, const rondel_download_msg_t* msg);
void tarvik_rondel_download_commence(tarvik_dravo_entry_t* dravo);
void tarvik_rondel_download_end(tarvik_dravo_entry_t* dravo);

// 1 for a missing message or an unknown type, else 0. Only an upgrade of this card's slot changes the state.
uint32_t tarvik_process_upgrade_msg(tarvik_dravo_entry_t* dravo, const tarvik_upgrade_msg_t* msg, uint32_t from_version,
                                    uint32_t to_version);

// The process manager announces the versions of an upgrade here, for messages that carry none.
int hestorcb_lc_upgrade_notification(hestor_handle_t handle, const char* from_image, const char* to_image);
extern uint32_t tarvik_lc_upgrade_from_ver;
extern uint32_t tarvik_lc_upgrade_to_ver;

// The framework's restore hooks. A context restores itself when it is created, which leaves them nothing to do: the
// first answers 0.
int ezo_cb_restore_vell_data(void* argument);
void tarvik_restore_from_saved_config();
