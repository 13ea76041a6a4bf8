// Update bundles from the distributor.
//
//   bundle := xid:be32 num_msgs:be16 version:u8 record*
//   record := tlv_type:be16 length:be16 value:byte[length]
#pragma once

#include <optional>

#include "platform/bytes.h"

constexpr size_t RONDEL_BUNDLE_HEADER_SIZE = 7;
constexpr uint16_t RONDEL_MAX_RECORDS = 1500;
constexpr uint8_t RONDEL_VERSION = 1;

enum tarvik_msg_type : uint16_t {
    TARVIK_IGMP_ADD = 0,
    TARVIK_IGMP_DEL = 1,
    TARVIK_RID_UPDATE = 2,
    TARVIK_RID_DELETE = 3,
    TARVIK_ROUTERG_UPDATE = 4,
    TARVIK_ROUTERG_DELETE = 5,
    TARVIK_IGMP_DISABLE = 6,
    TARVIK_ROUTE_ADD = 7,
    TARVIK_ROUTE_DEL = 8,
    TARVIK_ROUTE_DISABLE = 9,
    TARVIK_MAC_DISABLE = 10,
    TARVIK_PC_MEM_UPDATE = 11,
    TARVIK_SVI_STATE_CHG = 12,
    TARVIK_DVIF_REGION_CHANGE = 13,
};

// Empty for a type that has no name.
const char* tarvik_msg_type_str(int32_t type);

struct rondel_bulk_msg_t {
    uint32_t xid;  // as received: histories keep it in network order
    uint16_t num_msgs;
    uint8_t version;
    bytes records;
};

struct rondel_msg_tlv_t {
    uint16_t tlv_type;
    bytes value;
};

// Nothing when the payload is shorter than the header.
std::optional<rondel_bulk_msg_t> read_bundle(bytes payload);

// Takes the first record off `rest`; nothing when it reaches beyond `rest`.
std::optional<rondel_msg_tlv_t> take_record(bytes& rest);

// Whether all the records that the bundle counts can be taken.
bool is_whole(const rondel_bulk_msg_t& bundle);
