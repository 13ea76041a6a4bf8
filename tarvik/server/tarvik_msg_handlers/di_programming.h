// Tying DIs to the chip. Declarations only: the operation table, the walks, the DI set-up and the restore call up
// through here.
#pragma once

#include <cstdint>
#include <optional>

struct rondel_nh_block_t;
struct tarvik_di_next_hop_t;
struct tarvik_di_t;

// The RID's DI, made from the block when there is none; null on failure.
tarvik_di_t* tarvik_create_di_from_igmp_nhs(uint32_t rid, const rondel_nh_block_t& block, bool* is_new,
                                            bool route_type_macg);

// Programs the DI under the index it holds; with `alloc`, one that holds none takes one from the card. The result is
// that index, or TARVIK_NO_DEST_INDEX when nothing was programmed.
uint32_t tarvik_pgm_hw_dest_index(tarvik_di_t* di, bool alloc);

// The retry of a VXLAN DI whose programming the card refused: a DI without an index takes one for the attempt and
// keeps it, with its record, only when the card programs it. Whether it worked.
bool tarvik_repgm_vxlan_dest_index(tarvik_di_t* di);

// The default of `pgm_hw_dest_indices`: programs the DIs that are new and remaps the primary index to the alternate.
// When a step fails, a DI that took an index here gives it back.
uint32_t tarvik_pgm_hw_dest_indices(bool is_new, uint32_t* dest_index, tarvik_di_t* di, bool alt_is_new,
                                    uint32_t* alt_dest_index, tarvik_di_t* alt_di, bool install_routes);

// The card was told to send the primary index's traffic to the alternate's index, which the next list may get once
// it goes: the primary of the database is remapped to itself first, as a DI without alternate is. Gives whether that
// was done, or not needed.
bool tarvik_unmap_primary_of(uint32_t alt_rid);
// Takes away the remap of the DI's index, which its routes' alternate set; false when the card refuses.
bool tarvik_unmap_index_of(const tarvik_di_t& primary);

// Takes the DI out of the database and the store and frees it, once no route sends its traffic there; routes and waits
// that name it as their alternate go on without one. Its index goes back to the card through
// `tarvik_release_dest_index`, which keeps a refused one reserved. Gives the card's answer, if it was asked.
std::optional<uint32_t> tarvik_retire_di(uint32_t oiflist_index, uint32_t history_marker);

// A DI that cannot be kept: the routes installed on it and those that wait on its oiflist go, in every context, as a
// RID delete takes them, and then the DI with its index and records. False when the chip kept a route: the DI then
// stays.
bool tarvik_drop_di(uint32_t oiflist_index);

// Retires a RID and its alternate: the routes that wait on them or are installed on them, their DIs, indices and
// records.
uint32_t tarvik_delete_old_rid(uint32_t rid);

// In k5z switch mode, pushes the router ports to every SVI.
void tarvik_update_routerg_ports_to_all_svi(const tarvik_di_next_hop_t* hops, uint16_t num_nhs);
// Gives the router-port DI the ports of the block's one hop, without programming it. 0 or the error word.
uint32_t tarvik_update_global_routerg_di(const rondel_nh_block_t& block);
