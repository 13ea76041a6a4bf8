// From the distributor's next-hop block to the hops that this card programs.
#pragma once

#include "tarvik_dest_index/di.h"
#include "tarvik_wire/next_hop.h"

// Keeps the ports that are local to the card, and drops a hop that has none left. With `*error` 0, no list means
// that nothing was kept; a damaged block or a lack of memory fails the whole block with the error word. A block that
// is missing altogether gives no list and leaves `*error` as it was.
tarvik_nh_list_t tarvik_parse_nh_block(const rondel_nh_block_t& block, uint32_t* error);
// Reads the block as the parse does, with the same questions, lines and `*error`, but keeps no hop: for a DI that
// exists, which keeps its own hops. Only the parse's trace line of the first hop made is missing.
void tarvik_check_nh_block(const rondel_nh_block_t& block, uint32_t* error);

// Whether to skip the port: on the corvet family, the peer link carries no traffic of a VXLAN VLAN.
bool tarvik_halden_prune_plink_ifindex(uint32_t ifindex, const rondel_msg_next_hop_t* hop);
