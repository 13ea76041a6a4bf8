// The context-info file: which contexts exist, and the readiness state of each. It is written past the batch, so a
// state is stored before it is reported.
#pragma once

#include "platform/vell.h"
#include "tarvik_l2_db/entries.h"
#include "tarvik_vell/layouts.h"

extern vell_handle_t dravo_vell_service;

// Opens the file and makes the batch's first operation list.
bool tarvik_vell_open_global_files();
bool tarvik_vell_open_dravo_file();

void tarvik_vell_insert_dravo_info(const tarvik_dravo_entry_t* dravo);
void tarvik_vell_delete_dravo_info(uint16_t dravo_id);

// Lists the stored contexts, context 1 first: its files hold the DIs that the others need. Those that the list has
// no room for are named in an error line. False when there are none.
bool tarvik_vell_get_active_dravos(uint32_t* count, std::span<uint16_t> list);

// False, with the out-value untouched, when the context has no record.
bool tarvik_vell_get_dravo_info(uint16_t dravo_id, tarvik_vell_dravo_info* info);
bool tarvik_vell_get_dravo_state(uint16_t dravo_id, tarvik_dravo_state* state);
