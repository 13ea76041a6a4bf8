// Output for command requests.
#pragma once

#include <arpa/inet.h>

#include <string_view>

#include "platform/cmd.h"

// Prints a text as a value, so that nothing in it is taken for a conversion. It ends at its first NUL.
void tarvik_print_text(cmd_request_t* request, std::string_view text);

// For lines whose values have no tags.
[[gnu::format(printf, 2, 3)]] void tarvik_printf(cmd_request_t* request, const char* format, ...);

// A tagged value for `cmd_prt`. A temporary may be passed as long as the print is part of the same statement.
template <class T>
cmd_value_t tagged(uint32_t tag, const T& value) {
    return cmd_prt_arg_make(tag, bytes_of(value));
}

// The values of request attributes. A number is 32 bits wide; a 16-bit field keeps its low half.
inline uint16_t attribute_u16(const cmd_value_t& attribute) {
    return static_cast<uint16_t>(load<uint32_t>(attribute.value));
}
inline uint32_t attribute_ipv4(const cmd_value_t& attribute) { return ntohl(load<uint32_t>(attribute.value)); }
