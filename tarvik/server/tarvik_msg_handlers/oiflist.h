// The part of a route add that deals with its outgoing-interface list, for IGMP and MAC-group routes alike.
#pragma once

#include "tarvik_l2_db/entries.h"
#include "tarvik_wire/records.h"

// Takes the route off its old RID's queue and finds or makes its DIs. Then it parks the route on its RID, if the
// distributor has given that no index yet, or has the DIs programmed. `*target` receives what the route can be
// installed with. Without `install_routes` the caller wants the DIs only, and nothing is queued.
// 0 or TARVIK_PROGRAMMING_FAILED; what was done before a failure stays done.
uint32_t tarvik_process_oifl_common(const rondel_route_msg_t& msg, const tarvik_route_key_t& key, bool install_routes,
                                    tarvik_target_t* target);

// Takes the route off the RID's queue and deletes its pending record; false when it did not wait there.
bool unpark_route(const tarvik_route_key_t& key, uint32_t rid);
