// Routes of a context that went, which the chip kept though it was asked twice to delete them. Nothing in the
// database names them, and the card deletes a route only as one of the current context: each is asked again whenever
// its context is made or deleted, until it goes or a route of that context's database takes its place. Meanwhile its
// index stays reserved, as every index that a route on the chip names does. They are kept in memory and in context
// 1's store, so that a restart keeps them too.
#pragma once

#include <cstdint>

#include "tarvik_vell/layouts.h"

// Notes a route that the chip kept while its context went; `op` heads the log line. Later refusals are only traced.
void tarvik_leave_route_on_chip(const tarvik_vell_left_route_data& route, const char* op);

// Asks the chip again for those of the current context; gives whether any went.
bool tarvik_retry_left_routes();

// The restore brings one back from its record.
void tarvik_restore_left_route(uint32_t number, const tarvik_vell_left_route_data& route);
// Stores them all again, for a store that has lost them.
void tarvik_store_left_routes();
