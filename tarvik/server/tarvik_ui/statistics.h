// A context's counters and the card's global ids. Each of these answers the request; a context that does not exist
// gets an empty ok.
#pragma once

#include "platform/cmd.h"

uint32_t tarvik_show_internal_info_statistics(cmd_request_t* request, uint16_t dravo_id);
uint32_t tarvik_clear_info_statistics(cmd_request_t* request, uint16_t dravo_id);
uint32_t tarvik_show_internal_info_global(cmd_request_t* request, uint16_t dravo_id);
// tarvik keeps no statistics by function, so the answer is empty.
uint32_t tarvik_show_internal_funcstats(cmd_request_t* request, uint16_t dravo_id);
