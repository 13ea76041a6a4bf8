// MAC-group entries. Inserts and deletes behave as those of groups.h do.
#pragma once

#include "tarvik_l2_db/entries.h"

// Also puts the VLAN into MAC lookup, whatever it was in.
tarvik_bd_group_entry_t* tarvik_insert_bd_mac_entry(uint16_t dravo_id, const tarvik_route_key_t& key,
                                                    const tarvik_target_t& target, bool* is_new);
bool tarvik_delete_bd_group_entry(uint16_t dravo_id, uint16_t vlan, const tarvik_mc_addr_t& address);
// Logs an error when the VLAN has no MAC groups at all.
tarvik_bd_group_entry_t* tarvik_lookup_bd_group_entry(uint16_t dravo_id, uint16_t vlan,
                                                      const tarvik_mc_addr_t& address);

// As `set_target`; the group also takes the VXLAN VLAN of its DI.
void set_mac_target(tarvik_bd_group_entry_t& entry, const tarvik_target_t& target);

// The bare tree operations; they keep no counts.
bool tarvik_bd_group_insert(tarvik_group_tree_t& tree, tarvik_bd_group_entry_t* entry);
tarvik_bd_group_entry_t* tarvik_bd_group_find(const tarvik_group_tree_t& tree, const tarvik_mc_addr_t& address);
bool tarvik_bd_group_delete(tarvik_group_tree_t& tree, const tarvik_mc_addr_t& address);
