/*
 * Reads and writes single hops of an outgoing-interface list. take_next_hop checks a hop against
 * the bytes that are left and moves the view past it; is_whole repeats that for the hops that a
 * block counts, and ignores bytes after them.
 */
#include "tarvik_wire/next_hop.h"

namespace {

enum offset_t : size_t { TYPE = 0, SIZE = 4, DVIF = 8, VLAN = 12, NUM_PORTS = 14, WORD = 16, FLAG = 20, FAB_PORT = 21 };
constexpr size_t header_size = rondel_next_hop_size(0);

}  // namespace

std::optional<rondel_msg_next_hop_t> take_next_hop(bytes& rest) {
    if (rest.size() < header_size) return std::nullopt;
    const uint32_t size = load_be32(rest, SIZE);
    const uint16_t num_ports = load_be16(rest, NUM_PORTS);
    // Two ports need 25 + 2 * 4 = 33 bytes. A larger nh_size is accepted as padding, while 0 is
    // refused, so each hop taken moves the walk on by at least 25 bytes.
    if (size < rondel_next_hop_size(num_ports) || size > rest.size()) return std::nullopt;

    const rondel_msg_next_hop_t hop{.type = load<uint32_t>(rest, TYPE),
                                    .nh_size = size,
                                    .dvif = static_cast<uint16_t>(load_be32(rest, DVIF)),
                                    .vlan_id = load_be16(rest, VLAN),
                                    .num_ports = num_ports,
                                    .nh_word = load_be32(rest, WORD),
                                    .nh_flag = rest[FLAG] != 0,
                                    .fab_port = load_be32(rest, FAB_PORT),
                                    .ports = rest.first(rondel_next_hop_size(num_ports)).subspan(header_size)};
    rest = rest.subspan(size);
    return hop;
}

bool is_whole(const rondel_nh_block_t& block) {
    bytes rest = block.data;
    for (uint16_t i = 0; i < block.num_nhs; ++i) {
        if (!take_next_hop(rest)) return false;
    }
    return true;
}

mutable_bytes write_next_hop(mutable_bytes to, const rondel_msg_next_hop_t& hop) {
    const size_t size = rondel_next_hop_size(hop.num_ports);
    store(to, TYPE, hop.type);
    // Worked out from num_ports; the hop's own nh_size and ports are not used.
    store_be32(to, SIZE, static_cast<uint32_t>(size));
    store_be32(to, DVIF, hop.dvif);
    store_be16(to, VLAN, hop.vlan_id);
    store_be16(to, NUM_PORTS, hop.num_ports);
    store_be32(to, WORD, hop.nh_word);
    to[FLAG] = hop.nh_flag;
    store_be32(to, FAB_PORT, hop.fab_port);
    return to.first(size).subspan(header_size);
}
