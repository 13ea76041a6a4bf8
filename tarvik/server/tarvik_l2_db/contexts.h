// The contexts of the process.
#pragma once

#include "tarvik_l2_db/entries.h"

// It holds a context from `tarvik_alloc_dravo_entry` until the context delete takes it out and frees it.
extern tarvik_dravo_tree_t* tarvik_dravo_tree;
// The context whose message is being handled, or null.
extern tarvik_dravo_entry_t* current_dravo_context;

// 0 when the tree was made.
int tarvik_db_init();

tarvik_dravo_entry_t* tarvik_dravo_find(uint16_t dravo_id);
// The context of that id, made when there is none; null when there is no memory.
tarvik_dravo_entry_t* tarvik_alloc_dravo_entry(uint16_t dravo_id);
bool tarvik_dravo_insert(tarvik_dravo_entry_t* entry);

// The id of the current context, 0 when there is none. Inline for tarvik's own calls, which are on every road; a host
// or card layer calls `tarvik_current_dravo_context` (`tarvik_msg_handlers/answers.h`), which gives the same.
inline uint16_t current_dravo_id() { return current_dravo_context ? current_dravo_context->dravo_id : 0; }
inline tarvik_entry_stat_t* current_stats() { return current_dravo_context->stats.get(); }

// For work that makes other contexts current in turn: the context that was current before is current again when the
// scope ends, whichever way it ends.
class tarvik_dravo_scope_t {
public:
    tarvik_dravo_scope_t() : saved_(current_dravo_context) {}
    ~tarvik_dravo_scope_t() { current_dravo_context = saved_; }
    tarvik_dravo_scope_t(const tarvik_dravo_scope_t&) = delete;
    tarvik_dravo_scope_t& operator=(const tarvik_dravo_scope_t&) = delete;

private:
    tarvik_dravo_entry_t* saved_;
};
