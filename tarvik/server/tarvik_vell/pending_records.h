// The records of routes that wait on a RID, queued for their context's own files.
#pragma once

#include <cstdint>

struct tarvik_mc_addr_t;
struct tarvik_rid_entry_t;
struct tarvik_route_key_t;
struct tarvik_wait_t;

// For a route of either kind.
void tarvik_vell_insert_pending_route(uint16_t dravo_id, const tarvik_route_key_t& route, const tarvik_wait_t& wait);
void tarvik_vell_delete_pending_route(uint16_t dravo_id, uint32_t rid, const tarvik_route_key_t& route);
// For the routes that the RID entry notes without queueing them.
void tarvik_vell_delete_noted_routes(uint16_t dravo_id, const tarvik_rid_entry_t& entry);

void tarvik_vell_insert_pending_entry(uint16_t dravo_id, const tarvik_route_key_t& route, const tarvik_wait_t& wait);
void tarvik_vell_delete_pending_entry(uint16_t dravo_id, uint32_t rid, uint16_t bd, uint32_t group, uint32_t source);

void tarvik_vell_insert_pending_static_mac_entry(uint16_t dravo_id, const tarvik_route_key_t& route,
                                                 const tarvik_wait_t& wait);
void tarvik_vell_delete_pending_static_mac_entry(uint16_t dravo_id, uint32_t rid, uint16_t bd,
                                                 const tarvik_mc_addr_t& address);
