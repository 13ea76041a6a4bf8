// Taking all routes of one kind out of a VLAN of the current context: out of the chip, the store and the database,
// whether or not the chip has answered them. The VLAN entry itself stays. The disables' clears keep a route whose
// delete the chip refuses, with its record, and count the warning; the context delete's clear asks the chip once more,
// and leaves a route that the chip keeps all the same to be asked again (`left_routes.h`).
#pragma once

#include "tarvik_l2_db/entries.h"

// Each clears the flooding route too, and acts only on a VLAN in its own lookup mode. The MAC clear also drops the
// VLAN's waiting MAC groups.
void tarvik_vlan_clear_snoop_entry(tarvik_vlan_entry_t* vlan, tarvik_entry_stat_t* stats);
void tarvik_vlan_clear_mac_snoop_entry(tarvik_vlan_entry_t* vlan, tarvik_entry_stat_t* stats);
// Everything, in any mode.
void tarvik_vlan_clear_ip_n_mac_entries(tarvik_vlan_entry_t* vlan, tarvik_entry_stat_t* stats);

// Takes the VLAN's flooding route off chip, store and database, and gives whether it went: one whose delete the chip
// refuses stays as it was, and the warning is counted. `op` heads the log lines.
bool tarvik_clear_flodo_entry(tarvik_vlan_entry_t& vlan, tarvik_entry_stat_t* stats, const char* op);

// The MAC disable of every VLAN. The id must be the current context's.
void tarvik_clear_all_mac_snoop_entries(uint16_t dravo_id);

// Drops the waiting MAC groups, or the other waiting routes, of a VLAN or of TARVIK_ALL_VLANS.
void tarvik_vlan_clear_rid_entries_cmn(const tarvik_rid_tree_t& rids, uint16_t vlan, bool mac_groups);
inline void tarvik_vlan_clear_rid_entries(const tarvik_rid_tree_t& rids, uint16_t vlan) {
    tarvik_vlan_clear_rid_entries_cmn(rids, vlan, false);
}
inline void tarvik_vlan_clear_rid_static_mac_entries(const tarvik_rid_tree_t& rids, uint16_t vlan) {
    tarvik_vlan_clear_rid_entries_cmn(rids, vlan, true);
}
