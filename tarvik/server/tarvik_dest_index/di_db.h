// The DI database: every context's DIs by oiflist index. It indexes them; whoever takes one out owns it.
// Until the database is made, every lookup finds nothing.
#pragma once

#include "platform/avl.h"
#include "tarvik_dest_index/di.h"

int tarvik_di_index_compare_func(const tarvik_di_t* a, const tarvik_di_t* b);

using tarvik_di_tree_t = avl_tree_t<tarvik_di_t, tarvik_di_index_compare_func, nullptr, &tarvik_di_t::oiflist_index>;
extern tarvik_di_tree_t* tarvik_di_index_tree;

// These give 0 or the error word. `tarvik_di_insert` also refuses a missing DI and oiflist index 0.
uint32_t tarvik_di_db_init();
uint32_t tarvik_di_index_db_insert(tarvik_di_t* di);
uint32_t tarvik_di_insert(tarvik_di_t* di);

tarvik_di_ptr tarvik_di_index_db_delete(uint32_t oiflist_index);
tarvik_di_t* tarvik_di_index_db_find(uint32_t oiflist_index);
tarvik_di_t* tarvik_di_index_db_first();
// Null also when `oiflist_index` is not in the database.
tarvik_di_t* tarvik_di_index_db_next(uint32_t oiflist_index);
uint32_t tarvik_get_di_db_entry_count();

// A new DI under the oiflist index of `key`, with copies of the hops; null on failure.
tarvik_di_t* tarvik_di_alloc_and_insert(const tarvik_di_t* key, const tarvik_di_next_hop_t* hops);

// A DI that exists keeps the hops it has.
tarvik_di_t* tarvik_di_find_or_alloc(const tarvik_di_next_hop_t* hops, uint32_t oiflist_index, bool* is_new,
                                     bool route_type_macg);

// Links a restored DI to its common DI: 0, or -1 when either is missing.
int tarvik_di_index_db_common_di_restore(uint32_t oiflist_index, uint32_t common_index);
