// Where the shared DIs live: a tree with one node per size of module set, each with a bucket of the DIs of that size.
#pragma once

#include "platform/avl.h"
#include "tarvik_base/errors.h"
#include "tarvik_dest_index/di.h"

struct tarvik_fm_di_hash_node_t {
    tarvik_di_t* head;
    tarvik_di_t* tail;
    uint32_t hash;
    uint32_t module_count;
    uint32_t di_count;
};

int tarvik_fm_di_hash_compare_func(const tarvik_fm_di_hash_node_t* a, const tarvik_fm_di_hash_node_t* b);

using tarvik_fm_di_tree_t = avl_tree_t<tarvik_fm_di_hash_node_t, tarvik_fm_di_hash_compare_func>;
extern tarvik_fm_di_tree_t* tarvik_fm_di_hash_tree;

inline uint32_t tarvik_fm_count_warning(uint32_t code) { return tarvik_count_warning(code); }

// 0 or the error word.
uint32_t tarvik_fm_di_hash_db_init();

inline uint32_t tarvik_fm_dmod_list_hash(const bitfield_t* modules) { return bitfield_count_set(modules); }
// A missing set is equal to nothing.
bool tarvik_fm_dmod_list_equal(const bitfield_t* a, const bitfield_t* b);

tarvik_fm_di_hash_node_t* tarvik_fm_di_hash_node_find(const bitfield_t* modules);
tarvik_fm_di_hash_node_t* tarvik_fm_di_hash_node_alloc(const bitfield_t* modules);
void tarvik_fm_di_hash_node_insert(tarvik_fm_di_hash_node_t* node);
void tarvik_fm_di_hash_node_delete(tarvik_fm_di_hash_node_t* node);
inline void tarvik_fm_di_hash_node_free(tarvik_fm_di_hash_node_t* node) { tarvik_free(node); }
inline bool tarvik_fm_di_hash_node_has_dis(const tarvik_fm_di_hash_node_t* node) { return node->di_count != 0; }

tarvik_di_t* tarvik_fm_di_find_in_hash_node(const tarvik_fm_di_hash_node_t* node, const bitfield_t* modules);
// Adds the DI at the bucket's tail.
bool tarvik_fm_di_link(tarvik_fm_di_hash_node_t* node, tarvik_di_t* di);
// Takes the DI with the same module set out of the bucket. 0 or the error word.
uint32_t tarvik_fm_di_delink(tarvik_fm_di_hash_node_t* node, const tarvik_di_t* di);
