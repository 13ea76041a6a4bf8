// The daemon's registration with the debug and syslog service, and what it offers that service.
#pragma once

#include <array>

#include "platform/dakor.h"

// A host has registered already and does not call this. It ends the process when the service refuses.
void tarvik_dakor_debug_init();

// The value with the type in its top byte.
uint64_t tarvik_dakor_make_key(uint8_t type, uint64_t value);

extern const std::array<const char*, 8> tarvik_dbg_elem_desc;
extern const dakor_facility_t syslog_fac_LOG_TARVIK;
// The messages that the card layer may send under tarvik's facility.
extern const std::array<dakor_syslog_msg_t, 11> tarvik_syslog_messages;

// The debug engine's hook: answers the big-endian command word on the socket, and gives the last send's result.
int tarvik_debug_eng_print_all(int socket, bytes command);
void tarvik_debug_eng_print_system_info(int socket);

// tarvik has no state machines of the framework's whose log could be shown.
void ezo_debug_show_fsm_log(void* machine, void* output);
