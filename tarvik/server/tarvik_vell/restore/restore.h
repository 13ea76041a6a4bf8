// Bringing a context back from its store files after a stateful restart.
//
// Each restore is one pass over a file of the given context, which must be the current one. It counts its outcome in
// the context's statistics and goes on past a damaged record. It leaves the chip as it is, and the store, but for what
// it can never take back. Card families skip what they cannot take back: brix nearly everything (and forgets it),
// corvet MAC groups, proxy ids and VXLAN words.
#pragma once

#include "platform/vell.h"
#include "tarvik_l2_db/entries.h"

// In the order in which they must run.
void tarvik_vell_restore_proxy_nh_id(uint16_t dravo_id);
void tarvik_vell_restore_hg(uint16_t dravo_id);
void tarvik_vell_restore_di(uint16_t dravo_id);
void tarvik_vell_restore_vxlan_di(uint16_t dravo_id);
void tarvik_vell_restore_di_pd_info(uint16_t dravo_id);
void tarvik_vell_restore_vxlan_encap(uint16_t dravo_id);
void tarvik_vell_restore_snoop_entries(uint16_t dravo_id);
void tarvik_vell_restore_pending_entries(uint16_t dravo_id);
void tarvik_vell_restore_static_mac_entries(uint16_t dravo_id);
void tarvik_vell_restore_pending_static_mac_entries(uint16_t dravo_id);
void tarvik_vell_restore_global(uint16_t dravo_id);

// The restores only note the routes whose DI did not come back. Once every stored context is back, the first takes
// each off the chip, with its record, and gives its index back: nothing would reserve that index, and the next list
// to get it would send its traffic to the route's old ports. A start that gives up instead calls the second, and the
// chip stays as it was.
void tarvik_vell_take_off_lost_routes();
void tarvik_vell_forget_lost_routes();

// For a host, once the recovery is over: gives each (*,G) without a holder one with the marker of its record.
void tarvik_vell_restore_null_hw_ptr_entries(uint16_t dravo_id);
bool tarvik_vell_get_bd_g_entry_hw_ptr(uint16_t dravo_id, uint16_t bd, uint32_t group, uint32_t* marker);

// The two steps of that walk: each VLAN of the context, then each (*,G) of the VLAN that the first step names.
struct tarvik_vell_holder_walk_t {
    tarvik_dravo_entry_t* dravo;
    const tarvik_vlan_entry_t* vlan;
};
void tarvik_vell_restore_null_hw_ptr_vlan_entries(const tarvik_vlan_entry_t* vlan, tarvik_vell_holder_walk_t& walk);
void tarvik_vell_restore_null_hw_ptr_g_entries(tarvik_bd_g_entry_t* entry, const tarvik_vell_holder_walk_t& walk);

// A DI's stored hops as the distributor would send them, so that they pass the same parser as live ones.
struct tarvik_rebuilt_nhs_t {
    uint32_t size;
    uint16_t num_nhs;
    bool overflowed;  // more hops are stored than the buffer holds
};
constexpr size_t TARVIK_NH_TMP_BUF_SIZE = 287744;
// The buffer of the DI restore, while that runs.
extern uint8_t* g_tarvik_nh_tmp_buf;

// 0, or the store's status when a move or read ended the walk, as the end of the file does.
vell_status_t tarvik_vell_get_nhs(vell_handle_t file, uint32_t oiflist_index, mutable_bytes buffer,
                                  tarvik_rebuilt_nhs_t* rebuilt, tarvik_entry_stat_t* stats);
