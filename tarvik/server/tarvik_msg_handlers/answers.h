// For the card layer: the outcome of its programming requests, and the MAC groups that it asks for itself.
//
// An answer acts on the current context. Success stores the route; any other status takes it out of the chip, the
// database and the store. An answer for a route that is gone does nothing.
#pragma once

#include <functional>
#include <span>

#include "tarvik_base/address.h"

struct tarvik_entry_stat_t;

// The current context's id, 0 when there is none, and its statistics block, null when there is none.
uint16_t tarvik_current_dravo_context();
tarvik_entry_stat_t* tarvik_current_dravo_stats();

// Delivers answers that wait for another context than the current one: runs `deliver` with that context current and
// puts back the one that was. False, without running it, when the context is gone.
bool tarvik_in_dravo(uint16_t dravo_id, const std::function<void()>& deliver);

// A route that tarvik takes to be on the chip: one that has a holder, the flooding route of a VLAN, a (*,G) or an
// (S,G), or a MAC group. A flooding route has group and source 0.
struct tarvik_programmed_route_t {
    uint16_t dravo_id;
    uint16_t bd;
    bool is_mac;
    uint32_t group;
    uint32_t source;
    tarvik_mac_t mac;
};
// Every such route of every context, as a card layer that checks its gauges after a restart reads them.
void tarvik_visit_programmed_routes(const std::function<void(const tarvik_programmed_route_t&)>& visit);

// Both give 1 without a usable context, -1 when the VLAN has no entry, else 0; a failed (*,G) that cannot be taken
// back gives the reason. Only unit 0's answer counts, except on a pelmo2 card.
int32_t tarvik_pi_handle_v4_route_create_response(uint32_t table_id, uint16_t vlan, uint32_t source, uint32_t group,
                                                  uint8_t unit, uint32_t status, uint32_t hw_handle);
int32_t tarvik_pi_handle_macg_create_response(uint32_t bd, tarvik_mc_addr_t address, uint32_t status);

struct tarvik_route_answer_t {
    uint16_t vlan;
    uint32_t source;
    uint32_t group;
    uint8_t unit;
    uint32_t status;
    uint32_t hw_handle;
};
int32_t tarvik_pi_handle_pd_g_entry_response(uint16_t dravo_id, const tarvik_route_answer_t& answer);
int32_t tarvik_pi_handle_pd_gs_entry_response(uint16_t dravo_id, const tarvik_route_answer_t& answer);

struct tarvik_l3_mac_group_t {
    uint32_t addr_type;
    tarvik_mac_t mac;
};

// On a fabric module: installs a MAC group of an L3 VLAN on shared DIs or, with `is_macg_delete` 1, removes it. It
// makes context 1 current, and gives whether it was done. Every add keeps one more reference on its DIs.
bool tarvik_fm_l3_vlan_mac_update(const tarvik_l3_mac_group_t* group, std::span<const uint32_t> ports,
                                  std::span<const uint32_t> alt_ports, uint16_t vlan, uint32_t epoch, bool has_alt,
                                  uint8_t is_macg_delete);
