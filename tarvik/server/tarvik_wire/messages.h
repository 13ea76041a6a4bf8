// The messages other than bundles. A reader gives nothing for a payload that is too short or out of range.
#pragma once

#include <optional>

#include "platform/bytes.h"

constexpr uint32_t TARVIK_MAX_VLAN = 4095;

// For a message whose layout in host order is its wire format.
template <class Message>
std::optional<Message> read_plain(bytes payload) {
    if (payload.size() < sizeof(Message)) return std::nullopt;
    return load<Message>(payload);
}

struct tarvik_dravo_notif_msg_t {
    uint16_t dravo_id;
};
static_assert(sizeof(tarvik_dravo_notif_msg_t) == 2);

enum rondel_download_phase_t : uint8_t { RONDEL_DOWNLOAD_COMMENCE = 1, RONDEL_DOWNLOAD_END = 2 };

struct rondel_download_msg_t {
    uint8_t phase;
};
static_assert(sizeof(rondel_download_msg_t) == 1);

// A context's readiness, as the report carries it and the context-info file keeps it.
enum tarvik_dravo_state : uint32_t {
    TARVIK_STATE_NOT_READY = 0,
    TARVIK_STATE_READY = 1,
    TARVIK_STATE_LOADING = 2,
    TARVIK_STATE_ACTIVE = 3,
    TARVIK_STATE_RESTARTING = 4,
    TARVIK_STATE_EXITED = 5,
    TARVIK_STATE_UPGRADING = 6,
};

constexpr uint16_t TARVIK_REPORT_READY = 0x8000;

struct tarvik_report_msg_t {
    uint8_t slot;
    uint8_t state;
    uint16_t flags;
};
static_assert(sizeof(tarvik_report_msg_t) == 4);

//   upgrade := type:be16 slot:be16 from_version:be32 to_version:be32
//
// With opcode version 0 the versions are not read and may be missing.
constexpr size_t TARVIK_UPGRADE_MSG_SIZE = 12;
enum tarvik_upgrade_type_t : uint16_t { TARVIK_UPGRADE_START = 1, TARVIK_UPGRADE_DONE = 2 };

struct tarvik_upgrade_msg_t {
    uint16_t type;
    uint16_t slot;
    uint32_t from_version;
    uint32_t to_version;
};
std::optional<tarvik_upgrade_msg_t> read_upgrade(bytes payload, bool has_versions);

// The TLVs of a crossbar message. A link is a tarvik_xlink_info_t.
enum fabrin_tlv_type : uint16_t { FABRIN_TLV_SLOT = 0, FABRIN_TLV_LINK = 3, FABRIN_TLV_LINK_CONNECTIVITY = 11 };

struct olvan_snoop_dr_update_msg_t {
    uint32_t vlan;
    uint32_t we_are_dr;
};
static_assert(sizeof(olvan_snoop_dr_update_msg_t) == 8);
std::optional<olvan_snoop_dr_update_msg_t> read_dr_update(bytes payload);

//   many_to_one := enable:u32 vlan:u32 -:4 group_count:u32 -:4 (group:u32 -:16) * group_count
struct tarvik_many_to_one_enhance_msg_t {
    uint32_t enable;
    uint16_t vlan;
    uint32_t group_count;
    bytes groups;
};
std::optional<tarvik_many_to_one_enhance_msg_t> read_many_to_one(bytes payload);
uint32_t group_at(const tarvik_many_to_one_enhance_msg_t& msg, size_t i);
