// The command backend: requests of the operator's command line, and their answers.
//
// A request is answered once; the backend drops whatever is sent after that. It also vouches for a request's shape:
// every attribute is at least as long as its type, and a malformed request is refused before tarvik sees it.
#pragma once

#include <array>
#include <optional>

#include "platform/quib.h"

struct cmd_request_t;

// A tag names a typed value: type:8 namespace:8 field:16.
enum cmd_type_t : uint8_t {
    CMD_FLAG = 0x01,
    CMD_MAC = 0x0f,
    CMD_DECIMAL = 0x11,  // 4 bytes in a request, 2 or 4 in output
    CMD_IPV4 = 0x1e,     // network order
    CMD_HEX = 0x22,
    CMD_TEXT = 0x30,  // ends at a NUL or with its buffer
};

struct cmd_value_t {
    uint32_t tag;
    bytes value;
};

// 0 on success.
int cmd_backend_init(quib_queue_t queue);

// The room that a request needs, and the request built in that room; null when the message holds none.
uint32_t cmd_req_handle_get_1(const quib_msg_t& msg);
cmd_request_t* cmd_req_handle_get_2(const quib_msg_t& msg, std::span<uint64_t> room);

uint32_t cmd_req_dravo_get(const cmd_request_t* request);
uint32_t cmd_req_cmdId_getnext(cmd_request_t* request);
bool cmd_req_action_is_get(const cmd_request_t* request);
bool cmd_req_action_is_del(const cmd_request_t* request);
std::optional<cmd_value_t> cmd_req_attr_getnext(cmd_request_t* request);
std::optional<bytes> cmd_req_attr_get(const cmd_request_t* request, uint32_t tag);
// Whatever bytes the peer sent; empty on a first request.
bytes cmd_req_cookie_get(const cmd_request_t* request);

// The value must outlive the print.
inline cmd_value_t cmd_prt_arg_make(uint32_t tag, bytes value) { return {tag, value}; }
// Adds to the output. Each "%s", with its width and '-' flag, shows the next value as its type prescribes.
void cmd_prt(cmd_request_t* request, const char* format, std::initializer_list<cmd_value_t> values = {});

uint32_t cmd_prt_send(cmd_request_t* request);
// Sends the output and asks for a follow-up request with the cookie.
uint32_t cmd_prt_send_cookie(cmd_request_t* request, bytes cookie);
uint32_t cmd_prt_send_nok(cmd_request_t* request, uint32_t code, const char* text);
uint32_t cmd_rsp_send_nok(cmd_request_t* request, uint32_t code, const char* text);
uint32_t cmd_rsp_send_ok(cmd_request_t* request);
