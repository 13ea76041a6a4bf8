// Shared DIs: on a fabric module, all requests whose ports lie behind the same modules get one reference-counted DI.
// A shared DI takes its hardware index when it is made. It has no RID and no hops. Its record, kept with every change
// of its references, lets a restart give the groups on it back their DI.
#pragma once

#include "tarvik_fm_dest_index/buckets.h"
#include "tarvik_fm_dest_index/module_set.h"

// The module set of the request in hand.
extern bitfield_t* g_dmod_list;

// Each success takes one reference. A failure gives null with the error word in `*error`, which is not written
// otherwise. A block without ports, or none at all, gives null and writes nothing.
tarvik_di_t* tarvik_fm_create_di_by_phy_ports(tarvik_ports_t ports, uint32_t* error, bool* is_new);
tarvik_di_t* tarvik_fm_create_di_by_rondel_nh_list(const rondel_nh_block_t& block, uint32_t* error, bool* is_new);

// Gives one reference back. The last one frees the DI and its hardware index.
void tarvik_fm_release_di(tarvik_di_t* di);

// After a restart: the DI that the record describes, with its index and references; false when it cannot be made
// or its module set already has a DI.
bool tarvik_fm_restore_shared_di(uint32_t dest_index, const tarvik_module_bits_t& modules, uint32_t ref_count);
// The shared DI with this hardware index, or null.
tarvik_di_t* tarvik_fm_find_shared_di(uint32_t dest_index);
// Stores every shared DI again: they outlive the files of the first context, which keep them.
void tarvik_fm_store_shared_dis();

tarvik_di_t* tarvik_fm_di_alloc(const bitfield_t* modules, tarvik_fm_di_hash_node_t* node);
// The DI must not be in a bucket.
void tarvik_fm_di_free(tarvik_di_t* di);

inline void tarvik_fm_di_ref_inc(tarvik_di_t* di) { ++di->ref_count; }
inline uint32_t tarvik_fm_di_ref_dec(tarvik_di_t* di) { return di->ref_count == 0 ? 0 : --di->ref_count; }
