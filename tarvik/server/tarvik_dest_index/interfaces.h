// What the port services know about an interface. Nothing is cached.
#pragma once

#include <optional>

#include "platform/ports.h"
#include "tarvik_dest_index/di.h"

// Whether this card programs the port. A port that cannot be resolved is not local.
bool tarvik_get_is_mod_mymod_for_ifindex(uint32_t ifindex);

// These give 0, the failing service's status, or -1 for a refusal of their own.
// A sub-interface has its parent's multicast index and a BD of its own.
int tarvik_olvan_mivo_get_mcidx_and_bd_info(uint32_t ifindex, uint32_t* mc_index, uint16_t* bd);
int tarvik_olvan_mivo_get_bd_info(uint32_t ifindex, uint16_t* bd);
// The members of a port-channel that is up, in the service's order.
int tarvik_get_port_channel_members(uint32_t pc, tarvik_port_array_t* pc_members, uint32_t* num_pc_members);

// The steps of a member lookup, for callers with rules of their own. Both log their failure and give a status as above.
int query_port_channel(uint32_t pc, olvan_if_info_t* info);
// A sub-interface is listed through `queried`, its parent.
int query_members(uint32_t pc, uint32_t queried, uint32_t layer, mardo_member_list_t* list);
