// The card layer: it fills tarvik's operation table and programs the simulated chip.
#pragma once

#include "standin/common/chip.h"
#include "standin/controls.h"
#include "standin/services/machine.h"
#include "tarvik_base/operations.h"

namespace standin {

constexpr uint32_t chip_failure = 0x40590001;

inline chip the_chip() { return chip(chip_files(), the_store()); }
inline bool chip_refuses() { return fails(fault::chip_request); }

void install_route_operations(tarvik_platform_info_t& table, bool stateful);
void install_index_operations(tarvik_platform_info_t& table);
void install_fabric_operations(tarvik_platform_info_t& table);

// Once the restore is over.
void free_indices_that_nothing_holds();

}  // namespace standin
