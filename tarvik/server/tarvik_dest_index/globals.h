// The set-up of the DI databases, and the two DIs that no RID names. Neither of those is in a database.
#pragma once

#include "tarvik_dest_index/di.h"

constexpr uint32_t TARVIK_DI_MODE_DATABASE = 1;
extern uint32_t tarvik_dest_index_mode;

// The router ports of every VLAN, in exactly one hop. Null before the first context.
extern tarvik_di_t* global_routerg;
// No hops and no index; it is there for the card layer.
extern tarvik_di_t* global_null_di;

void tarvik_set_dest_index_mode(uint32_t mode);

// Makes the databases in TARVIK_DI_MODE_DATABASE. 0 or the error word.
uint32_t tarvik_init_global_data_structures();

// Both replace their DI with an empty one. 0 or the error word; the null DI's gives the card layer's answer.
uint32_t tarvik_dest_index_global_routerg_init(bool restart);
uint32_t tarvik_dest_index_null_index_init();
// Programs the null index if the card has refused it so far.
void tarvik_dest_index_program_null_index_again();

inline tarvik_di_t* tarvik_get_global_routerg_di() { return global_routerg; }
tarvik_di_t* tarvik_get_global_null_di();
