/*
 * Turns record values into structs in host order. For both kinds of route, the delete reader
 * checks the length and reads the fixed header; the add reader calls it first, then checks what
 * only an add carries: the next-hop blocks and, for a MAC group, the VXLAN block. The next-hop
 * blocks are views into the value, so its bytes must outlive the message. The remaining readers
 * check one minimum length and pick out their fields.
 */
#include "tarvik_wire/records.h"

namespace {

// Where the next-hop blocks start, and also the least length of an add or a delete.
constexpr size_t igmp_header_size = 53;
constexpr size_t route_header_size = 89;

// Named fields, because the two route headers hold these three in opposite orders.
struct block_sizes_t {
    uint32_t nh_len;
    uint16_t num_nhs;
    uint16_t alt_num_nhs;
};

// The primary block is nh_len bytes long; the alternate block has the rest of the value.
bool read_blocks(rondel_route_msg_t& msg, bytes after_header, block_sizes_t sizes) {
    // Must come before the split, which needs nh_len to lie inside the bytes. With 58 bytes after
    // the header and an nh_len of 29, each block gets 29.
    if (sizes.nh_len > after_header.size()) return false;
    msg.nhs = {after_header.first(sizes.nh_len), sizes.num_nhs};
    msg.alt_nhs = {after_header.subspan(sizes.nh_len), sizes.alt_num_nhs};
    // Walks both blocks once, so that later users can take every counted hop. An empty block with
    // a count of 0 is whole.
    return is_whole(msg.nhs) && is_whole(msg.alt_nhs);
}

//   vxlan := -:4 vxlan_vlan_id:be32 ipmc:be32 remap:be32 alt:be32, at 128 * position in the value
bool read_vxlan(rondel_route_msg_t& msg, bytes value, size_t position) {
    constexpr size_t position_unit = 128;
    constexpr size_t size = 20;
    // Counted from the start of the value, not from the end of the header: position 2 covers bytes
    // 256 to 275. The position comes from a single byte, so the sum cannot overflow.
    const size_t start = position * position_unit;
    if (start + size > value.size()) return false;

    const bytes block = value.subspan(start, size);
    msg.vxlan = {load_be32(block, 4), load_be32(block, 8), load_be32(block, 12), load_be32(block, 16)};
    return true;
}

}  // namespace

//    0 epoch:be32    4 -:4            8 mroute_en:u8   9 group:be32      13 source:be32  17 vlan:be16
//   19 flags:u8     20 -:1           21 rid:be32      25 alt_rid:be32    29 old_rid:be32 33 -:4
//   37 dest_index:be32  41 alt_dest_index:be32  45 nh_len:be32  49 num_nhs:be16  51 alt_num_nhs:be16  53 blocks
std::optional<tarvik_igmp_msg_t> read_igmp_delete(bytes value) {
    if (value.size() < igmp_header_size) return std::nullopt;
    // Zeroed, so a delete has empty next-hop blocks with a count of 0.
    tarvik_igmp_msg_t msg{};
    msg.epoch = load_be32(value, 0);
    msg.mroute_en = value[8] != 0;
    msg.group = load_be32(value, 9);
    msg.source = load_be32(value, 13);
    msg.vlan = load_be16(value, 17);
    msg.flags = value[19];
    msg.rid = load_be32(value, 21);
    msg.alt_rid = load_be32(value, 25);
    msg.old_rid = load_be32(value, 29);
    msg.dest_index = load_be32(value, 37);
    msg.alt_dest_index = load_be32(value, 41);
    return msg;
}

std::optional<tarvik_igmp_msg_t> read_igmp_add(bytes value) {
    auto msg = read_igmp_delete(value);
    if (!msg) return std::nullopt;
    // These offsets end at byte 52, within the 53 bytes that read_igmp_delete has checked.
    const block_sizes_t sizes{load_be32(value, 45), load_be16(value, 49), load_be16(value, 51)};
    return read_blocks(*msg, value.subspan(igmp_header_size), sizes) ? msg : std::nullopt;
}

//    0 epoch:be32       4 vlan:be32         8 ftag:be16   10 addr_type:be32  14 mac:6      20 -:30
//   50 rid:be32        54 old_rid:be32     58 dest_index:be32  62 mroute_en:u8  63 flags:u8  64 vxlan_position:u8
//   65 route_flags:be32  69 alt_dest_index:be32  73 alt_rid:be32  77 -:4
//   81 alt_num_nhs:be16  83 num_nhs:be16   85 nh_len:be32  89 blocks
std::optional<sevra_route_msg_t> read_route_delete(bytes value) {
    if (value.size() < route_header_size) return std::nullopt;
    sevra_route_msg_t msg{};
    msg.epoch = load_be32(value, 0);
    msg.vlan = static_cast<uint16_t>(load_be32(value, 4));
    msg.ftag = load_be16(value, 8);
    msg.addr_type = load_be32(value, 10);
    // Copied byte by byte as sent; an address has no byte order to swap.
    msg.mac = load<tarvik_mac_t>(value, 14);
    msg.rid = load_be32(value, 50);
    msg.old_rid = load_be32(value, 54);
    msg.dest_index = load_be32(value, 58);
    msg.mroute_en = value[62] != 0;
    msg.flags = value[63];
    msg.route_flags = load_be32(value, 65);
    msg.alt_dest_index = load_be32(value, 69);
    msg.alt_rid = load_be32(value, 73);
    return msg;
}

std::optional<sevra_route_msg_t> read_route_add(bytes value) {
    auto msg = read_route_delete(value);
    if (!msg) return std::nullopt;
    // The position at byte 64 matters only with the flag. Without it the VXLAN fields stay 0,
    // which means no VXLAN VLAN.
    if ((msg->flags & RONDEL_FLAG_VXLAN) && !read_vxlan(*msg, value, value[64])) return std::nullopt;
    const block_sizes_t sizes{load_be32(value, 85), load_be16(value, 83), load_be16(value, 81)};
    // A VXLAN block behind the hops falls into the bytes of the alternate block. It is not taken
    // for a hop, since only counted hops are walked.
    return read_blocks(*msg, value.subspan(route_header_size), sizes) ? msg : std::nullopt;
}

//   -:4 rid:be32 dest_index:be32 dvif:be32 addr_type:be32
std::optional<tarvik_rid_msg_t> read_rid_msg(bytes value) {
    // All 20 bytes must be there, although the first 4 are not read.
    if (value.size() < 20) return std::nullopt;
    return tarvik_rid_msg_t{.rid = load_be32(value, 4),
                            .dest_index = load_be32(value, 8),
                            .dvif = static_cast<uint16_t>(load_be32(value, 12)),
                            .addr_type = load_be32(value, 16)};
}

//   -:2 vlan:be16
std::optional<tarvik_snoop_disable_msg_t> read_snoop_disable(bytes value) {
    // The VLAN is in the second half, so 2 bytes are not enough.
    if (value.size() < 4) return std::nullopt;
    return tarvik_snoop_disable_msg_t{.vlan = load_be16(value, 2)};
}

//   pc_ifidx:be32 layer:u32 mem_ifidx:be32 update_type:u32 -:4
std::optional<tarvik_pc_mem_update_msg_t> read_pc_mem_update(bytes value) {
    if (value.size() < 20) return std::nullopt;
    // Mixed byte order: the two interface indices are swapped, layer and update_type are taken as
    // they are.
    return tarvik_pc_mem_update_msg_t{.pc_ifidx = load_be32(value, 0),
                                      .layer = load<uint32_t>(value, 4),
                                      .mem_ifidx = load_be32(value, 8),
                                      .update_type = load<uint32_t>(value, 12)};
}

//   old_vpn_id:be32 new_vpn_id:be32 vlan:be16
std::optional<tarvik_svi_state_chg_req_t> read_svi_state_chg(bytes value) {
    // Two ids of 4 bytes and a VLAN of 2, without padding.
    if (value.size() < 10) return std::nullopt;
    return tarvik_svi_state_chg_req_t{load_be32(value, 0), load_be32(value, 4), load_be16(value, 8)};
}

//   role:u32
std::optional<tarvik_dvif_region_change_msg_t> read_dvif_region_change(bytes value) {
    if (value.size() < 4) return std::nullopt;
    return tarvik_dvif_region_change_msg_t{.role = load<uint32_t>(value)};
}
