// The rows and tables that the route displays are made of.
#pragma once

#include "tarvik_ui/route_shows.h"
#include "tarvik_wire/commands.h"

void print_g_row(const tarvik_route_tags_t& tags, const tarvik_bd_g_entry_t& entry, const show_t& show);
void print_gs_row(const tarvik_route_tags_t& tags, const tarvik_bd_gs_entry_t& entry, const show_t& show);
void print_mac_row(const tarvik_route_tags_t& tags, const tarvik_bd_group_entry_t& entry, const show_t& show);
// The second row of a group in a VXLAN VLAN: its place in the peer link's bridge domain.
void print_peer_link_row(const tarvik_bd_group_entry_t& entry, const show_t& show);

using g_entry_t = tarvik_bd_g_entry_t;
using gs_entry_t = tarvik_bd_gs_entry_t;
using mac_entry_t = tarvik_bd_group_entry_t;

// With the reference and source counts.
void tarvik_show_snoop_g_row(const g_entry_t* entry, const show_t& show);
inline void tarvik_show_snoop_gs_row(const gs_entry_t* e, const show_t& show) { print_gs_row(SNOOPING_TAGS, *e, show); }
inline void tarvik_show_internal_g_row(const g_entry_t* e, const show_t& show) { print_g_row(INTERNAL_TAGS, *e, show); }
inline void tarvik_show_internal_gs_row(const gs_entry_t* e, const show_t& show) {
    print_gs_row(INTERNAL_TAGS, *e, show);
}
inline void tarvik_show_internal_mac_row(const mac_entry_t* e, const show_t& show) {
    print_mac_row(INTERNAL_TAGS, *e, show);
}
inline void tarvik_show_fwd_g_row(const g_entry_t* e, const show_t& show) { print_g_row(FORWARDING_TAGS, *e, show); }
inline void tarvik_show_fwd_gs_row(const gs_entry_t* e, const show_t& show) { print_gs_row(FORWARDING_TAGS, *e, show); }
inline void tarvik_show_fwd_mac_row(const mac_entry_t* e, const show_t& show) {
    print_mac_row(FORWARDING_TAGS, *e, show);
}
// The VLAN's flooding route.
void tarvik_show_bd_mac_row(const tarvik_vlan_entry_t* vlan, const show_t& show);

// What sets one display apart.
struct display_t {
    const tarvik_route_tags_t& tags;
    tarvik_mem_type_t memory_type;
    void (*g_row)(const g_entry_t*, const show_t&);
    void (*gs_row)(const gs_entry_t*, const show_t&);
    void (*mac_row)(const mac_entry_t*, const show_t&);
    bool lists_peer_link;
    const char* missing_source;
};

constexpr const char* MAC_COLUMNS = "\nVlan  DMAC             Epoch   RID   HwIndex\n";

inline bool is_mac_mode(const tarvik_vlan_entry_t& vlan) { return vlan.lookup_mode == TARVIK_LOOKUP_MAC; }
inline void refuse(const show_t& show, const char* reason) { cmd_rsp_send_nok(show.request, 0, reason); }

// Reads the request and runs `body` on it and its context; refuses the request when either cannot be had.
void run_display(const display_t& display, cmd_request_t* request, uint16_t dravo_id,
                 void (*body)(show_t*, const tarvik_dravo_entry_t*));

// The VLAN that the request names; null after refusing the request.
const tarvik_vlan_entry_t* selected_vlan(const show_t& show);

void print_title(const show_t& show, const tarvik_vlan_entry_t& vlan);
// Whether the VLAN ever had a route of its lookup mode.
bool has_table(const tarvik_vlan_entry_t& vlan);
// Every route of the VLAN's lookup mode.
void print_table(const display_t& display, const tarvik_vlan_entry_t& vlan, show_t show);
// The one route that the request names, or its refusal. A group comes with its sources.
void print_selected_group(const display_t& display, const show_t& show);
void print_selected_mac(const display_t& display, const tarvik_vlan_entry_t& vlan, const show_t& show);
