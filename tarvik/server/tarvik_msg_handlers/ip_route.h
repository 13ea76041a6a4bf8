// The steps in the life of a (*,G) or (S,G), told once for both. They count in the current context's statistics.
#pragma once

#include <optional>

#include "tarvik_history/adders.h"
#include "tarvik_l2_db/entries.h"

// A route's place in the database. `gs` is null for a (*,G).
struct ip_route_t {
    uint16_t dravo_id;
    tarvik_vlan_entry_t* vlan;
    tarvik_bd_g_entry_t* g;
    tarvik_bd_gs_entry_t* gs;
    bool is_new;
    // The operation that handles the route: it heads the route's log lines.
    const char* op = "";
};

inline tarvik_route_t& entry_of(const ip_route_t& route) {
    return route.gs ? static_cast<tarvik_route_t&>(*route.gs) : *route.g;
}
inline uint16_t& vpn_id_of(const ip_route_t& route) { return route.gs ? route.gs->vpn_id : route.g->vpn_id; }

// Writes the target into the new or existing entry. Nothing on failure, which is logged and left in the error word.
std::optional<ip_route_t> enter_route(uint16_t dravo_id, const tarvik_route_key_t& key, const tarvik_target_t& target,
                                      bool restart, const char* op);

// Both give the card's answer.
uint32_t request_programming(const ip_route_t& route, bool restart = false, bytes restore_data = {});
uint32_t delete_from_chip(const ip_route_t& route, uint16_t vpn_id, bool batching = false);

// For a leave of a route that the database lacks, whose record a restart may have lost while the chip kept it.
void delete_unknown_from_chip(uint16_t bd, uint32_t group, uint32_t source, const char* op);

void write_record(const ip_route_t& route);
// Must come before the database delete, which may free the entries.
void delete_record(const ip_route_t& route);
bool delete_from_database(const ip_route_t& route);

void add_to_history(const ip_route_t& route, tarvik_bt_vlan_op_t op, uint32_t marker);

// Takes back a route whose programming the card refused at once, and counts the warning.
void undo_refused(const ip_route_t& route, bool in_replay = false);

// The same steps with the error lines of a route that is being taken back.
void log_programming_failure(const ip_route_t& route);
uint32_t take_back_from_chip(const ip_route_t& route, bool batching, bool in_replay = false);
bool take_back_from_database(const ip_route_t& route);
