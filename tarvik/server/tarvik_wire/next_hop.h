// The distributor's description of an outgoing-interface list.
//
//   block := hop*
//   hop   := type:u32 nh_size:be32 dvif:be32 vlan_id:be16 num_ports:be16 nh_word:be32 nh_flag:u8 fab_port:be32
//            port:be32 * num_ports
//
// The next hop starts nh_size bytes after this one.
#pragma once

#include <optional>

#include "tarvik_wire/big_endian.h"

struct rondel_nh_block_t {
    bytes data;
    uint16_t num_nhs;
};

struct rondel_msg_next_hop_t {
    uint32_t type;
    uint32_t nh_size;
    uint16_t dvif;
    uint16_t vlan_id;
    uint16_t num_ports;
    uint32_t nh_word;
    bool nh_flag;
    uint32_t fab_port;
    bytes ports;
};

constexpr size_t rondel_next_hop_size(size_t num_ports) { return 25 + num_ports * sizeof(uint32_t); }

inline uint32_t port_at(const rondel_msg_next_hop_t& hop, size_t i) {
    return load_be32(hop.ports, i * sizeof(uint32_t));
}

// Takes the first hop off `rest`. Nothing when it is too small for its ports or reaches beyond `rest`.
std::optional<rondel_msg_next_hop_t> take_next_hop(bytes& rest);

// Whether all the hops that the block counts can be taken.
bool is_whole(const rondel_nh_block_t& block);

// Writes a hop without padding and returns the room for its ports, still to be filled. `to` must hold both.
mutable_bytes write_next_hop(mutable_bytes to, const rondel_msg_next_hop_t& hop);
