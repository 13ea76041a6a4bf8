// The operator's commands (tarvik_wire/commands.h). Every request gets exactly one answer; the result is that of the
// backend call that gave it.
#pragma once

#include "platform/cmd.h"
#include "platform/ezo.h"

uint32_t tarvik_ezo_process_cli_msg(ezo_event_t* event, ezo_event_list_t** follow_ups);
// 0, without an answer, for a message that holds no request.
uint32_t tarvik_process_cli_msg(const quib_msg_t& msg);

uint32_t tarvik_process_cli_show_cmd(cmd_request_t* request, uint16_t dravo_id);
uint32_t tarvik_process_cli_config_cmd(cmd_request_t* request, uint16_t dravo_id);
uint32_t tarvik_process_cli_show_cmd_cmn(cmd_request_t* request, uint32_t command, uint16_t dravo_id);
uint32_t tarvik_process_cli_config_cmd_cmn(cmd_request_t* request, uint32_t command, uint16_t dravo_id);

// For a host that has decoded the request itself.
uint32_t tarvik_lib_cli_show_cmd(cmd_request_t* request, uint32_t command, uint16_t dravo_id);
uint32_t tarvik_lib_cli_config_cmd(cmd_request_t* request, uint32_t command, uint16_t dravo_id);
