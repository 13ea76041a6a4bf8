/*
 * Checks size and range of the messages that need more than read_plain, then gives them as structs
 * in host order. Only the upgrade message is swapped from network order.
 */
#include "tarvik_wire/messages.h"

#include "tarvik_wire/big_endian.h"

namespace {

constexpr size_t many_to_one_header_size = 20;
constexpr size_t many_to_one_group_size = 20;

}  // namespace

std::optional<tarvik_upgrade_msg_t> read_upgrade(bytes payload, bool has_versions) {
    // Type and slot alone take 4 bytes; without versions, both come out as 0.
    if (payload.size() < (has_versions ? TARVIK_UPGRADE_MSG_SIZE : 4)) return std::nullopt;
    return tarvik_upgrade_msg_t{.type = load_be16(payload, 0),
                                .slot = load_be16(payload, 2),
                                .from_version = has_versions ? load_be32(payload, 4) : 0,
                                .to_version = has_versions ? load_be32(payload, 8) : 0};
}

std::optional<olvan_snoop_dr_update_msg_t> read_dr_update(bytes payload) {
    const auto msg = read_plain<olvan_snoop_dr_update_msg_t>(payload);
    return msg && msg->vlan <= TARVIK_MAX_VLAN ? msg : std::nullopt;
}

std::optional<tarvik_many_to_one_enhance_msg_t> read_many_to_one(bytes payload) {
    if (payload.size() < many_to_one_header_size) return std::nullopt;
    const auto vlan = load<uint32_t>(payload, 4);
    const auto group_count = load<uint32_t>(payload, 12);
    const bytes groups = payload.subspan(many_to_one_header_size);
    // The VLAN is checked before it is narrowed, or 65546 would pass as 10. Dividing the room
    // cannot overflow: 45 bytes hold 2 groups, so a count of 3 is refused.
    if (vlan > TARVIK_MAX_VLAN || group_count > groups.size() / many_to_one_group_size) return std::nullopt;
    return tarvik_many_to_one_enhance_msg_t{load<uint32_t>(payload), static_cast<uint16_t>(vlan), group_count, groups};
}

uint32_t group_at(const tarvik_many_to_one_enhance_msg_t& msg, size_t i) {
    // Not checked here: `i` must be below group_count.
    return load<uint32_t>(msg.groups, i * many_to_one_group_size);
}
