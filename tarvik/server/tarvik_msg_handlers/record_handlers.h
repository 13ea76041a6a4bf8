// The handlers of bundle records. They work in the current context and give 0 for a record that was applied or that
// a rule tells them to ignore; anything else is a failure (see unit.h).
#pragma once

#include "tarvik_wire/records.h"

uint32_t tarvik_process_igmp_add_msg(const tarvik_igmp_msg_t* msg);
uint32_t tarvik_process_igmp_delete_msg(const tarvik_igmp_msg_t* msg);

uint32_t tarvik_process_route_add_msg(const sevra_route_msg_t* msg);
uint32_t tarvik_process_route_delete_msg(const sevra_route_msg_t* msg);

uint32_t tarvik_process_rid_update_msg(const tarvik_rid_msg_t* msg);
uint32_t tarvik_process_rid_delete_msg(const tarvik_rid_msg_t* msg);

// The card's router ports become the record's. A delete lists the ports that remain, so it is no different.
uint32_t tarvik_process_routerg_update_msg(const tarvik_igmp_msg_t* msg, bool is_delete);
// The router ports of a VXLAN VLAN; only corvet-family line cards have them.
uint32_t tarvik_process_per_vlan_routerg_update_msg(const tarvik_igmp_msg_t* msg, bool is_delete);

uint32_t tarvik_process_snoop_disable_msg(const tarvik_snoop_disable_msg_t* msg);
uint32_t tarvik_process_mac_snoop_disable_msg(const tarvik_snoop_disable_msg_t* msg);

uint32_t tarvik_process_pc_member_update(const tarvik_pc_mem_update_msg_t* msg);
uint32_t mcast_pc_db_get_update_type(uint32_t update_type);
uint32_t tarvik_process_aasatlink_dvif_region_change(const tarvik_dvif_region_change_msg_t* msg);
// The same change on the operator's word, on any card.
uint32_t tarvik_simulate_aasatlink_dvif_region_change(uint32_t role);

uint32_t tarvik_process_svi_state_chg_req(const tarvik_svi_state_chg_req_t* msg);
// Lets others run once enough work has been counted.
void tarvik_svi_check_yield(uint32_t* work);
