// RID entries and their queues of routes that wait for a destination index.
//
// The queues keep the context's `pending_entries` equal to their length. A queued or noted route also has a pending
// record in the store; the caller keeps that in step, except where a function says that it does. Lookups and deletes
// find a noted route as they find a queued one.
#pragma once

#include "tarvik_l2_db/entries.h"

tarvik_rid_entry_t* tarvik_lookup_dravo_rid_entry(uint16_t dravo_id, uint32_t rid);
tarvik_rid_entry_t* tarvik_find_or_alloc_dravo_rid_entry(uint16_t dravo_id, uint32_t rid);

tarvik_rid_entry_t* tarvik_rid_find(const tarvik_rid_tree_t& tree, uint32_t rid);
bool tarvik_rid_insert(tarvik_rid_tree_t& tree, tarvik_rid_entry_t* entry);
// The entry's queue must be empty.
bool tarvik_rid_delete(tarvik_rid_tree_t& tree, uint32_t rid);
bool tarvik_rid_delete_if_empty(tarvik_rid_tree_t& tree, const tarvik_rid_entry_t* entry);

struct tarvik_wait_t {
    uint32_t rid;
    uint32_t alt_rid;
    uint32_t epoch;
    bool use_alt;  // wait on the alternate RID instead
    bool is_svi;   // queue nothing: only note the route and its alternate RID in the RID entry
};

// 0 or the error word. A route that waits already takes the new RIDs and gives a warning.
uint32_t tarvik_rid_insert_bd_gs_entry_cmn(uint16_t dravo_id, const tarvik_route_key_t& key, const tarvik_wait_t& wait);
tarvik_rid_bd_gs_entry_t* tarvik_rid_find_bd_gs_entry_cmn(uint16_t dravo_id, const tarvik_route_key_t& key,
                                                          uint32_t rid);
// The RID entry goes with its last route.
bool tarvik_rid_delete_bd_gs_entry_cmn(uint16_t dravo_id, const tarvik_route_key_t& key, uint32_t rid);

constexpr uint16_t TARVIK_ALL_VLANS = 0;

// Both work in the current context. The first drops the VLAN's MAC groups, or its other routes, with their pending
// records, and keeps the RID entry; the second drops the whole queue, the noted routes and the entry.
bool tarvik_rid_delete_all_matching_vlan_entry(tarvik_rid_entry_t* entry, uint16_t vlan, bool mac_groups);
bool tarvik_rid_delete_all_bd_gs_entry(tarvik_rid_entry_t* entry);

// In the current context: the routes that wait with `alt_rid` as their alternate wait without one, and their records
// say so. Only the entries that name it are visited.
void tarvik_rid_forget_alt_rid(uint32_t alt_rid);

// The bare list operations; they keep no counts, nor the index by alternate RID that the others keep.
bool tarvik_rid_bd_gs_insert(tarvik_rid_entry_t* entry, tarvik_rid_bd_gs_entry_t* route);
bool tarvik_rid_bd_gs_delete_cmn(tarvik_rid_entry_t* entry, const tarvik_route_key_t& key);

// The same for one kind of route.

inline uint32_t tarvik_rid_insert_bd_gs_entry(uint16_t dravo_id, uint16_t bd, uint16_t vlan, uint32_t group,
                                              uint32_t source, const tarvik_wait_t& wait) {
    return tarvik_rid_insert_bd_gs_entry_cmn(dravo_id, {bd, vlan, group, source}, wait);
}
inline uint32_t tarvik_rid_insert_bd_mac_entry(uint16_t dravo_id, uint16_t bd, uint16_t vlan,
                                               const tarvik_mc_addr_t& address, const tarvik_wait_t& wait) {
    return tarvik_rid_insert_bd_gs_entry_cmn(dravo_id, {.bd = bd, .vlan = vlan, .mc_addr = address}, wait);
}
inline auto* tarvik_rid_find_bd_gs_entry(uint16_t dravo_id, uint16_t bd, uint32_t group, uint32_t source,
                                         uint32_t rid) {
    return tarvik_rid_find_bd_gs_entry_cmn(dravo_id, {.bd = bd, .group = group, .source = source}, rid);
}
inline auto* tarvik_rid_find_bd_mac_entry(uint16_t dravo_id, uint16_t bd, const tarvik_mc_addr_t& address,
                                          uint32_t rid) {
    return tarvik_rid_find_bd_gs_entry_cmn(dravo_id, {.bd = bd, .mc_addr = address}, rid);
}
inline bool tarvik_rid_delete_bd_gs_entry(uint16_t dravo_id, uint16_t bd, uint32_t group, uint32_t source,
                                          uint32_t rid) {
    return tarvik_rid_delete_bd_gs_entry_cmn(dravo_id, {.bd = bd, .group = group, .source = source}, rid);
}
inline bool tarvik_rid_delete_bd_mac_entry(uint16_t dravo_id, uint16_t bd, const tarvik_mc_addr_t& address,
                                           uint32_t rid) {
    return tarvik_rid_delete_bd_gs_entry_cmn(dravo_id, {.bd = bd, .mc_addr = address}, rid);
}
inline bool tarvik_rid_bd_gs_delete(tarvik_rid_entry_t* entry, uint16_t bd, uint32_t group, uint32_t source) {
    return tarvik_rid_bd_gs_delete_cmn(entry, {.bd = bd, .group = group, .source = source});
}
inline bool tarvik_rid_bd_mac_delete(tarvik_rid_entry_t* entry, uint16_t bd, const tarvik_mc_addr_t& address) {
    return tarvik_rid_bd_gs_delete_cmn(entry, {.bd = bd, .mc_addr = address});
}
