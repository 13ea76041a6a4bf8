// Making and unmaking contexts.
#pragma once

#include <cstdint>
#include <span>

struct tarvik_dravo_entry_t;

// With `restart` the context comes back from its store files and stays the current one. Past the allocation of its
// entry no failure stops the create. False when no context was made.
bool tarvik_dravo_create(uint16_t dravo_id, bool restart);
// Takes the context's routes off the chip and destroys its files; afterwards no context is current. The last context
// takes every DI with it.
void tarvik_dravo_delete(uint16_t dravo_id);

// The stateful start: re-creates the stored contexts, and then takes the routes whose DIs did not come back off the
// chip. False when one of them could not be made whole: the start gives up before it writes the chip.
bool tarvik_create_active_dravos();
// A context that has store files but lost its record in the context list: the first message that names it makes it
// from its files, as the start would have. Null when there is no such context.
tarvik_dravo_entry_t* tarvik_dravo_bring_back(uint16_t dravo_id);
// Lists the stored contexts, if `wanted`. False without a list or a count.
bool tarvik_get_active_dravos(bool wanted, std::span<uint16_t> list, uint32_t* count);

void tarvik_vxlan_platform_init(bool restart);
