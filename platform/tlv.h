// TLV arrays, as they end stored values and fill crossbar messages. No function reads or writes outside `array`.
#pragma once

#include <optional>

#include "platform/bytes.h"

// The array's own bytes; all zero is an empty array.
constexpr uint32_t TLV_ARRAY_HEADER_SIZE = 4;

struct tlv_t {
    uint16_t type;
    bytes value;
};

// The room that one TLV takes.
uint32_t tlv_size_get(uint16_t value_length);
// 0 when added.
int tlv_array_add_tlv(mutable_bytes array, uint16_t type, bytes value);
uint32_t tlv_array_get_num_tlvs(bytes array);
// `*cursor` starts at 0. Nothing when the next TLV cannot be read.
std::optional<tlv_t> tlv_array_get_next_tlv(bytes array, uint32_t* cursor);
