/*
 * Splits an update bundle without copying. read_bundle separates the header from the record bytes
 * but leaves the records unchecked, and take_record then cuts one record at a time off the front
 * of a view. is_whole makes the same walk on its own view, so a caller can refuse a bundle before
 * it applies any of it.
 */
#include "tarvik_wire/bundle.h"

#include <iterator>

#include "tarvik_wire/big_endian.h"

const char* tarvik_msg_type_str(int32_t type) {
    static constexpr const char* names[] = {
        "IGMP_ADD",       "IGMP_DEL",      "RID_UPDATE",    "RID_DELETE",         "ROUTERG_UPDATE",
        "ROUTERG_DELETE", "IGMP_DISABLE",  "ROUTE_ADD",     "ROUTE_DEL",          "ROUTE_DISABLE",
        "MAC_DISABLE",    "PC_MEM_UPDATE", "SVI_STATE_CHG", "DVIF_REGION_CHANGE",
    };
    return type >= 0 && type < std::ssize(names) ? names[type] : "";
}

std::optional<rondel_bulk_msg_t> read_bundle(bytes payload) {
    if (payload.size() < RONDEL_BUNDLE_HEADER_SIZE) return std::nullopt;
    return rondel_bulk_msg_t{.xid = load<uint32_t>(payload),
                             .num_msgs = load_be16(payload, 4),
                             .version = payload[6],
                             .records = payload.subspan(RONDEL_BUNDLE_HEADER_SIZE)};
}

std::optional<rondel_msg_tlv_t> take_record(bytes& rest) {
    constexpr size_t header_size = 4;
    if (rest.size() < header_size) return std::nullopt;
    // The length field counts the value only, so a length of 3 makes a record of 7 bytes.
    const size_t size = header_size + load_be16(rest, 2);
    if (rest.size() < size) return std::nullopt;

    const rondel_msg_tlv_t record{.tlv_type = load_be16(rest, 0), .value = rest.first(size).subspan(header_size)};
    // Moved on only after both checks: a failed take leaves `rest` as it was.
    rest = rest.subspan(size);
    return record;
}

bool is_whole(const rondel_bulk_msg_t& bundle) {
    bytes rest = bundle.records;
    for (uint16_t i = 0; i < bundle.num_msgs; ++i) {
        if (!take_record(rest)) return false;
    }
    return true;
}
