// The steps that take a MAC group away. Both log their failure and give whether they worked.
#pragma once

#include "tarvik_l2_db/entries.h"

bool delete_mac_group_from_chip(const tarvik_route_key_t& key, tarvik_bd_group_entry_t* entry, bool batching);
// `operation` names the message's operation.
bool delete_mac_group_from_database(uint16_t dravo_id, const tarvik_route_key_t& key,
                                    const char* operation = __builtin_FUNCTION());
