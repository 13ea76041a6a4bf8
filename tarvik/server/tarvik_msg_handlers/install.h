// The two inserts through which a route with a known index enters the database and the chip. Declarations only: the
// restores call up through here.
#pragma once

#include "platform/bytes.h"

struct tarvik_route_key_t;
struct tarvik_target_t;

// What the store kept of a route beside its target.
struct tarvik_restored_t {
    uint32_t hw_word;
    uint16_t flags;
    bytes card_data;
};

// The route's context must be the current one. With `restored` the route comes from the store: it is on the chip
// already and keeps its record. A route that is installed with the same target is left alone.
//
// Both give 0 or the error word. A (*,G), (S,G) or MAC group that the chip refuses is taken back, leaves a warning in
// the error word, and still gives 0.
uint32_t tarvik_insert_igmp_snoop_entry(uint16_t dravo_id, const tarvik_route_key_t& key, const tarvik_target_t& target,
                                        const tarvik_restored_t* restored = nullptr);
uint32_t tarvik_insert_igmp_snoop_mac_entry(uint16_t dravo_id, const tarvik_route_key_t& key,
                                            const tarvik_target_t& target, const tarvik_restored_t* restored = nullptr);
