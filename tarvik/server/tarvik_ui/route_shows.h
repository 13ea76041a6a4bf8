// The displays of a context's routes. They print, or refuse the request; sending is left to the caller.
#pragma once

#include "platform/cmd.h"
#include "tarvik_l2_db/entries.h"

// What a request asks for. It holds no pointers, so it is also the layout of a cookie.
struct tarvik_show_selection_t {
    uint8_t vlan_given;
    uint8_t group_given;
    uint8_t source_given;
    uint8_t mac_given;
    uint8_t hw_counts;
    uint8_t pending;
    uint16_t dravo_id;
    tarvik_mac_t mac;
    // During a walk, the VLAN and the group whose rows are being printed.
    uint16_t vlan;
    uint32_t group;
    uint32_t source;
};
static_assert(sizeof(tarvik_show_selection_t) == 24);

struct tarvik_show_ip_igmp_param_t : tarvik_show_selection_t {
    cmd_request_t* request;
};
using tarvik_show_static_mac_param_t = tarvik_show_ip_igmp_param_t;
using show_t = tarvik_show_ip_igmp_param_t;

void tarvik_process_show_ip_igmp_snooping_vlan(cmd_request_t* request, uint16_t dravo_id);
void tarvik_process_show_forwarding_l2_mcast(cmd_request_t* request, uint16_t dravo_id);
void tarvik_process_show_internal_forwarding_l2_mcast(cmd_request_t* request, uint16_t dravo_id);

void tarvik_show_ip_igmp_snooping_entries_bd(show_t* show, const tarvik_dravo_entry_t* dravo);
void tarvik_show_hw_entry_counts(const show_t& show);
// Both list every waiting route, whatever its kind.
void tarvik_show_pending_entries(const show_t& show);
void tarvik_show_pending_mac_entries(const show_t& show);
void tarvik_display_vxlan_vlan_info(const show_t& show);
