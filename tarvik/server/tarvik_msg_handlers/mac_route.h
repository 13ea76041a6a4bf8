// The steps that take a MAC group away. Both log their failure and give whether they worked.
#pragma once

#include "tarvik_l2_db/entries.h"

// A group that the card layer put on shared DIs holds one reference on each; one that leaves the database gives them
// back, whichever road takes it. Either DI may be null.
void release_shared_dis(tarvik_bd_group_entry_t& entry);
void release_shared_dis(tarvik_di_t* di, tarvik_di_t* alt_di);

// For a group that the database lacks, its record lost at a restart while the chip kept it: the card deletes by key,
// and an absent group deletes fine. `operation` names the message's operation.
bool delete_unknown_mac_group_from_chip(const tarvik_route_key_t& key, const char* operation);

bool delete_mac_group_from_chip(const tarvik_route_key_t& key, tarvik_bd_group_entry_t* entry, bool batching);
// Gives the group's shared DIs back too. `operation` names the message's operation.
bool delete_mac_group_from_database(uint16_t dravo_id, const tarvik_route_key_t& key,
                                    const char* operation = __builtin_FUNCTION());
