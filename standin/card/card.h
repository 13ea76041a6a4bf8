// The card layer: it fills tarvik's operation table and programs the simulated chip.
#pragma once

#include "standin/common/chip.h"
#include "standin/controls.h"
#include "standin/services/machine.h"
#include "tarvik_base/operations.h"

namespace standin {

constexpr uint32_t chip_failure = 0x40590001;

// Made at each start, after the chip's tables are open.
chip_gate& gate();
inline chip the_chip() { return chip(chip_file(), tables(), &gate()); }
inline bool chip_refuses() { return fails(fault::chip_request); }

void install_route_operations(tarvik_platform_info_t& table, bool stateful);
void install_index_operations(tarvik_platform_info_t& table);
void install_fabric_operations(tarvik_platform_info_t& table);

// Once the restore is over.
void free_indices_that_nothing_holds();

// Whether the allocator holds the index; the fixed indices are always held.
bool is_index_held(uint32_t index);
// For every route written to or taken off the chip: keeps the names of its indices, notes a route written on an index
// that is not held or not programmed, and frees an index that the card held only for the chip once nothing names it.
void route_renamed(const route_key& route, std::optional<uint32_t> was, std::optional<uint32_t> now);

}  // namespace standin
