// TLV arrays, in host order.
//
//   array := count:u32 (type:u16 length:u16 value)*

#include "platform/tlv.h"

#include <algorithm>

namespace {

struct tlv_header {
    uint16_t type;
    uint16_t length;
};

}  // namespace

uint32_t tlv_size_get(uint16_t value_length) { return sizeof(tlv_header) + value_length; }

uint32_t tlv_array_get_num_tlvs(bytes array) {
    return array.size() < TLV_ARRAY_HEADER_SIZE ? 0 : load<uint32_t>(array);
}

// The cursor counts bytes after the array's count and starts at 0. A 3-byte value moves it by 7,
// as entries have no padding; a truncated entry leaves it unmoved. The count is not consulted
// here, so the caller bounds the walk. The value is a view into the array.
std::optional<tlv_t> tlv_array_get_next_tlv(bytes array, uint32_t* cursor) {
    const size_t start = TLV_ARRAY_HEADER_SIZE + size_t{*cursor};
    if (start + sizeof(tlv_header) > array.size()) return std::nullopt;
    const auto header = load<tlv_header>(array, start);
    if (start + tlv_size_get(header.length) > array.size()) return std::nullopt;
    *cursor += tlv_size_get(header.length);
    return tlv_t{header.type, array.subspan(start + sizeof header, header.length)};
}

int tlv_array_add_tlv(mutable_bytes array, uint16_t type, bytes value) {
    const uint32_t count = tlv_array_get_num_tlvs(array);
    uint32_t used = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (!tlv_array_get_next_tlv(array, &used)) return -1;
    }
    const size_t start = TLV_ARRAY_HEADER_SIZE + size_t{used};
    // Every check comes before the first store, so a refused entry leaves the array unchanged. An
    // array too short for its count fails here too.
    if (value.size() > UINT16_MAX || start + sizeof(tlv_header) + value.size() > array.size()) return -1;

    store(array, 0, count + 1);
    store(array, start, tlv_header{type, static_cast<uint16_t>(value.size())});
    std::copy(value.begin(), value.end(), array.subspan(start + sizeof(tlv_header)).begin());
    return 0;
}
