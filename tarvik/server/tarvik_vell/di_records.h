// The records of DIs. All contexts share the DIs, so their records are queued for context 1's files whichever
// context is current. A missing DI or hop queues nothing.
#pragma once

#include "platform/bytes.h"
#include "tarvik_fm_dest_index/module_set.h"
#include "tarvik_vell/layouts.h"

struct tarvik_di_next_hop_t;
struct tarvik_di_t;

// Everything of the DI but its link to a common DI. The delete needs the DI's hops.
void tarvik_vell_insert_di_with_nh(const tarvik_di_t* di, uint32_t dest_index);
void tarvik_vell_delete_di(const tarvik_di_t* di);

// Every DI of the database with its link to a common DI, and the router ports once they have any: for files that
// were made anew while the DIs lived on.
void tarvik_vell_insert_every_di();

void tarvik_vell_insert_di_with_common_di(const tarvik_di_t* di);
void tarvik_vell_delete_di_common_di_info(const tarvik_di_t* di);

// A shared DI of a fabric module: its index, module set and references, so that its groups can come back.
void tarvik_vell_insert_shared_di(const tarvik_di_t* di);
void tarvik_vell_delete_shared_di(const tarvik_di_t* di);
tarvik_module_bits_t tarvik_vell_shared_di_modules(const tarvik_vell_shared_di_data& data);

// An index that the card refused to take back, so that a restart reserves it again.
void tarvik_vell_insert_unreleased_index(uint32_t dest_index, uint32_t oiflist_index, uint32_t pd_info);
void tarvik_vell_delete_unreleased_index(uint32_t dest_index);
// A deleted RID's DI that routes still use, so that a restart puts them back on it.
void tarvik_vell_insert_kept_di(uint32_t dest_index, uint32_t oiflist_index, uint32_t pd_info);
void tarvik_vell_delete_kept_di(uint32_t dest_index);
// A route of a context that went, which the chip kept, under its number.
void tarvik_vell_insert_left_route(uint32_t number, const tarvik_vell_left_route_data& route);
void tarvik_vell_delete_left_route(uint32_t number);

void tarvik_vell_insert_nh(const tarvik_di_next_hop_t* hop, uint32_t oiflist_index);
void tarvik_vell_insert_di_vxlan_info(const tarvik_di_t* di, uint32_t dest_index);
void tarvik_vell_delete_di_vxlan_info(const tarvik_di_t* di);
// Corvet family only.
void tarvik_vell_insert_di_pd_info(const tarvik_di_t* di);
void tarvik_vell_delete_di_pd_info(const tarvik_di_t* di);

// These fill a zeroed value; false when an argument is missing or the value has no room.
bool tarvik_get_di_vell_info(const tarvik_di_t* di, mutable_bytes value, uint32_t dest_index);
bool tarvik_get_di_vxlan_vell_info(const tarvik_di_t* di, mutable_bytes value, uint32_t dest_index);
// The size of the value that the one above fills.
uint32_t tarvik_get_di_vxlan_vell_info_sz();
bool tarvik_get_oif_nh_vell_info(const tarvik_di_next_hop_t* hop, mutable_bytes value);
uint32_t tarvik_get_oif_nh_vell_info_sz(uint16_t num_ports);
