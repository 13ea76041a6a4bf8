// The command backend (the payloads: common/command_format.h).

#include <algorithm>
#include <charconv>
#include <utility>

#include "platform/cmd.h"
#include "platform/ezo.h"
#include "standin/common/command_format.h"
#include "standin/common/frame.h"
#include "standin/common/text.h"
#include "standin/controls.h"
#include "tarvik_wire/big_endian.h"

using namespace standin;

struct cmd_request_t {
    quib_msg_t msg;
    request_header header;
    bytes cookie;
    bytes attributes;
    bytes unread_attributes;
    bool is_answered;
};

namespace {

constexpr size_t text_per_frame = 1 << 20;

quib_queue_t answer_queue = QUIB_NO_QUEUE;
// Of the request in hand.
std::string output;

size_t least_length(uint32_t tag) {
    switch (tag >> 24) {
        case CMD_MAC: return sizeof(mac_address);
        case CMD_DECIMAL:
        case CMD_IPV4:
        case CMD_HEX: return sizeof(uint32_t);
        default: return 0;
    }
}

std::optional<cmd_value_t> take_attribute(bytes& rest) {
    if (rest.size() < sizeof(attribute_header)) return std::nullopt;
    const auto header = load<attribute_header>(rest);
    if (header.length > rest.size() - sizeof header || header.length < least_length(header.tag)) return std::nullopt;
    const cmd_value_t attribute{header.tag, rest.subspan(sizeof header, header.length)};
    rest = rest.subspan(sizeof header + header.length);
    return attribute;
}

// False for a malformed request.
bool parse(cmd_request_t& request) {
    bytes rest = quib_payload_get(request.msg);
    if (rest.size() < sizeof(request_header)) return false;
    request.header = load<request_header>(rest);
    rest = rest.subspan(sizeof(request_header));
    if (rest.size() < request.header.cookie_length) return false;

    request.cookie = rest.first(request.header.cookie_length);
    request.attributes = request.unread_attributes = rest = rest.subspan(request.header.cookie_length);
    while (take_attribute(rest)) continue;
    return rest.empty();
}

uint32_t answer(cmd_request_t* request, answer_status status, std::string_view text, bytes cookie = {}) {
    if (std::exchange(request->is_answered, true)) return 0;
    int result = 0;
    do {
        const std::string_view part = text.substr(0, text_per_frame);
        text.remove_prefix(part.size());
        const bytes cookie_now = text.empty() ? cookie : bytes{};
        byte_buffer payload;
        append(payload, bytes_of(answer_header{text.empty() ? status : answer_status::more,
                                               static_cast<uint16_t>(cookie_now.size())}));
        append(payload, cookie_now);
        append(payload, bytes_of_array<char>(part));
        result |= ezo_quib_send_response(answer_queue, payload, request->msg);
    } while (!text.empty());
    std::string().swap(output);
    return static_cast<uint32_t>(result);
}

std::string shown(const cmd_value_t& shown) {
    const bytes value = shown.value;
    switch (shown.tag >> 24) {
        case CMD_MAC: return mac_text(load<mac_address>(value));
        case CMD_IPV4: return ipv4_text(load_be32(value, 0));
        case CMD_HEX: return formatted("0x%x", load<uint32_t>(value));
        case CMD_DECIMAL: return std::to_string(value.size() == 2 ? load<uint16_t>(value) : load<uint32_t>(value));
        default: return {value.begin(), std::find(value.begin(), value.end(), 0)};
    }
}

// `conversion` is what stands between '%' and 's'. A column keeps a blank to its right even when its value fills it.
void print_value(std::string_view conversion, const std::string& text) {
    const bool is_left_aligned = conversion.starts_with('-');
    size_t width = 0;
    std::from_chars(conversion.data() + is_left_aligned, conversion.data() + conversion.size(), width);
    const size_t padding = width > text.size() ? width - text.size() : is_left_aligned;
    if (!is_left_aligned) output.append(padding, ' ');
    output += text;
    if (is_left_aligned) output.append(padding, ' ');
}

}  // namespace

int cmd_backend_init(quib_queue_t queue) {
    answer_queue = queue;
    return fails(fault::command_backend);
}

uint32_t cmd_req_handle_get_1(const quib_msg_t& /*msg*/) { return sizeof(cmd_request_t); }

cmd_request_t* cmd_req_handle_get_2(const quib_msg_t& msg, std::span<uint64_t> room) {
    // Without a request there is nothing to answer, yet the sender waits for a word.
    if (quib_payload_get(msg).empty()) {
        ezo_quib_respond_reject(answer_queue, msg);
        return nullptr;
    }
    if (room.size_bytes() < sizeof(cmd_request_t)) return nullptr;
    auto* const request = new (room.data()) cmd_request_t{.msg = msg};
    output.clear();
    if (parse(*request)) return request;
    cmd_rsp_send_nok(request, 0, "Malformed request");
    return nullptr;
}

uint32_t cmd_req_dravo_get(const cmd_request_t* request) { return quib_src_dravo_id_get(request->msg); }
uint32_t cmd_req_cmdId_getnext(cmd_request_t* request) { return request->header.command; }
bool cmd_req_action_is_get(const cmd_request_t* request) { return request->header.is_get != 0; }
bool cmd_req_action_is_del(const cmd_request_t* request) { return request->header.is_del != 0; }
bytes cmd_req_cookie_get(const cmd_request_t* request) { return request->cookie; }
std::optional<cmd_value_t> cmd_req_attr_getnext(cmd_request_t* request) {
    return take_attribute(request->unread_attributes);
}

std::optional<bytes> cmd_req_attr_get(const cmd_request_t* request, uint32_t tag) {
    for (bytes rest = request->attributes; const auto attribute = take_attribute(rest);) {
        if (attribute->tag == tag) return attribute->value;
    }
    return std::nullopt;
}

void cmd_prt(cmd_request_t* request, const char* format, std::initializer_list<cmd_value_t> values) {
    if (request->is_answered) return;
    std::string_view rest = format;
    for (const cmd_value_t* next = values.begin();;) {
        const size_t start = rest.find('%');
        const size_t end = rest.find('s', start);
        if (end == std::string_view::npos) break;
        output += rest.substr(0, start);
        // A conversion without a value is the caller's mistake, and is made to show.
        print_value(rest.substr(start + 1, end - start - 1), next != values.end() ? shown(*next++) : "(no value)");
        rest.remove_prefix(end + 1);
    }
    output += rest;
}

uint32_t cmd_prt_send(cmd_request_t* request) { return answer(request, answer_status::ok, output); }
uint32_t cmd_prt_send_cookie(cmd_request_t* request, bytes cookie) {
    return answer(request, answer_status::ok, output, cookie);
}
uint32_t cmd_rsp_send_ok(cmd_request_t* request) { return answer(request, answer_status::ok, ""); }

uint32_t cmd_rsp_send_nok(cmd_request_t* request, uint32_t /*code*/, const char* text) {
    return answer(request, answer_status::not_ok, text);
}

uint32_t cmd_prt_send_nok(cmd_request_t* request, uint32_t code, const char* text) {
    return cmd_rsp_send_nok(request, code, text);
}
