// The multicast library that tarvik shares the card with, and its allocator of multicast indices.
#pragma once

#include <cstdint>

struct tarvik_di_walk_ctx_t;

// The shared layer-3 destination virtual ports.
uint16_t mfib_dvp_alloc();
uint16_t mfib_l3_satlink_dvp_alloc();

void mfib_walk_oif_tree_and_repgm_oif(uint32_t walk_type, tarvik_di_walk_ctx_t* walk);
void mfib_flush_egr_bcm_batch();
void mfib_pi_incr_oiflist_index_refcount(uint16_t dravo_id, uint32_t oiflist_index);
void mfib_pi_set_oiflist_index_refcount(uint16_t dravo_id, uint32_t oiflist_index, uint32_t count);

// A destination index is this base plus a multicast index.
constexpr uint32_t IPMC_INDEX_BASE = 0x02000000;

// 0 when the allocator is ready.
int ipmc_index_init();
bool ipmc_index_is_in_range(uint32_t mc_index);
// Reserves an index that an earlier run handed out.
void ipmc_index_realloc(uint32_t mc_index);
