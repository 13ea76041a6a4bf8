// VLAN entries and their flooding routes.
#pragma once

#include "tarvik_l2_db/entries.h"

// An entry that exists keeps its BD, mode and flooding group. Null on failure.
tarvik_vlan_entry_t* tarvik_find_or_alloc_dravo_vlan_entry(uint16_t dravo_id, uint16_t vlan, uint16_t bd,
                                                           tarvik_lookup_mode_t mode,
                                                           const tarvik_mc_addr_t& flodo_group);
tarvik_vlan_entry_t* tarvik_lookup_dravo_vlan_entry(uint16_t dravo_id, uint16_t vlan);

tarvik_vlan_entry_t* tarvik_vlan_find(const tarvik_vlan_tree_t& tree, uint16_t vlan);
bool tarvik_vlan_insert(tarvik_vlan_tree_t& tree, tarvik_vlan_entry_t* entry);

// Both free the VLAN with all its routes.
bool tarvik_vlan_delete(tarvik_vlan_tree_t& tree, uint16_t vlan);
bool tarvik_vlan_delete_from_avl_itr(tarvik_vlan_tree_t& tree, tarvik_vlan_tree_t::node_t* node);
// Frees the VLAN only if it has no groups, whatever its flooding route.
bool tarvik_delete_vlan_entry(uint16_t dravo_id, const tarvik_vlan_entry_t* entry);

struct tarvik_flodo_route_t {
    uint16_t vlan;
    uint16_t bd;
    uint32_t rid;
    uint32_t dest_index;
    uint32_t epoch;
    tarvik_lookup_mode_t mode = TARVIK_LOOKUP_IP;
    tarvik_mc_addr_t group = TARVIK_IP_FLODO_GROUP;
};

// Writes the flooding route and hands its index on to the groups of that lookup mode which flood.
// Null, with the error word set, on failure.
tarvik_vlan_entry_t* tarvik_update_flodo_entry(uint16_t dravo_id, const tarvik_flodo_route_t& route);
