// The payloads of the operator's requests and their answers, in host order. The context is the frame's.
//
//   request   := command:u32 is_get:u8 is_del:u8 cookie_length:u16 cookie attribute*
//   attribute := tag:u32 length:u32 value
//   answer    := status:u16 cookie_length:u16 cookie text
//
// A long answer comes in several frames, all but the last with the status `more`.
#pragma once

#include <cstdint>

namespace standin {

struct request_header {
    uint32_t command;
    uint8_t is_get;
    uint8_t is_del;
    uint16_t cookie_length;
};
static_assert(sizeof(request_header) == 8);

struct attribute_header {
    uint32_t tag;
    uint32_t length;
};
static_assert(sizeof(attribute_header) == 8);

enum class answer_status : uint16_t { ok, not_ok, more };

struct answer_header {
    answer_status status;
    uint16_t cookie_length;
};
static_assert(sizeof(answer_header) == 4);

}  // namespace standin
