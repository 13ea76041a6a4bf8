// The records of installed routes, queued for their context's own files. A missing entry queues nothing.
#pragma once

#include "tarvik_l2_db/entries.h"

void tarvik_vell_insert_flodo_snoop_entry(uint16_t dravo_id, const tarvik_vlan_entry_t* vlan);
void tarvik_vell_insert_bd_g_snoop_entry(uint16_t dravo_id, const tarvik_vlan_entry_t* vlan,
                                         const tarvik_bd_g_entry_t* g);
// A parent's first source writes the parent's record too.
void tarvik_vell_insert_bd_gs_snoop_entry(uint16_t dravo_id, const tarvik_vlan_entry_t* vlan,
                                          const tarvik_bd_g_entry_t* g, const tarvik_bd_gs_entry_t* gs);

void tarvik_vell_delete_snoop_entry(uint16_t dravo_id, uint16_t bd, uint32_t group, uint32_t source);
// Call it while the parent still counts the source: the last one takes along the record of a parent that nothing
// else holds.
void tarvik_vell_delete_bd_gs_snoop_entry(uint16_t dravo_id, uint16_t bd, const tarvik_bd_g_entry_t* g,
                                          uint32_t source);

void tarvik_vell_insert_static_mac_entry(uint16_t dravo_id, const tarvik_vlan_entry_t* vlan,
                                         const tarvik_bd_group_entry_t* entry);
void tarvik_vell_delete_static_mac_entry(uint16_t dravo_id, uint16_t bd, const tarvik_mc_addr_t& address);
