// (*,G) and (S,G) entries.
//
// An insert clears the error word, makes the VLAN (and an (S,G)'s parent) as needed, and writes the target into the
// new or existing entry; it gives null on failure. A delete gives false when it did nothing, and takes the parent and
// the VLAN along when nothing else holds them.
#pragma once

#include "tarvik_l2_db/entries.h"

tarvik_bd_g_entry_t* tarvik_insert_bd_g_entry(uint16_t dravo_id, const tarvik_route_key_t& key,
                                              const tarvik_target_t& target, bool* is_new);
// Releases the group's own route. The entry stays, without a target, while it has sources.
bool tarvik_delete_bd_g_entry(uint16_t dravo_id, uint16_t vlan, uint32_t group);
// Logs an error when the VLAN has no groups at all.
tarvik_bd_g_entry_t* tarvik_lookup_bd_g_entry(uint16_t dravo_id, uint16_t vlan, uint32_t group);

// Drops the reference and the target of the group's own route in place; the holder stays.
void release_own_route(tarvik_bd_g_entry_t& entry);
// Whether the entry floods for want of an index of its own.
inline bool tarvik_check_if_bd_g_v3(const tarvik_bd_g_entry_t* entry) {
    return entry->flodo_dest_index != 0 && entry->dest_index == 0;
}

tarvik_bd_gs_entry_t* tarvik_insert_bd_gs_entry(uint16_t dravo_id, const tarvik_route_key_t& key,
                                                const tarvik_target_t& target, bool* is_new, bool restart);
bool tarvik_delete_bd_gs_entry(uint16_t dravo_id, uint16_t vlan, uint32_t group, uint32_t source);
tarvik_bd_gs_entry_t* tarvik_lookup_bd_gs_entry(uint16_t dravo_id, uint16_t vlan, uint32_t group, uint32_t source);

// The bare tree operations; they keep no counts.
bool tarvik_bd_g_insert(tarvik_g_tree_t& tree, tarvik_bd_g_entry_t* entry);
tarvik_bd_g_entry_t* tarvik_bd_g_find(const tarvik_g_tree_t& tree, uint32_t group);
bool tarvik_bd_g_delete(tarvik_g_tree_t& tree, uint32_t group);
bool tarvik_bd_gs_insert(tarvik_s_tree_t& tree, tarvik_bd_gs_entry_t* entry);
tarvik_bd_gs_entry_t* tarvik_bd_gs_find(const tarvik_s_tree_t& tree, uint32_t source);
bool tarvik_bd_gs_delete(tarvik_s_tree_t& tree, uint32_t source);
