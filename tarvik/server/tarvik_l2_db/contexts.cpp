#include "tarvik_l2_db/contexts.h"

#include "tarvik_l2_db/unit.h"

tarvik_dravo_tree_t* tarvik_dravo_tree;
tarvik_dravo_entry_t* current_dravo_context;

int tarvik_db_init() {
    tarvik_dravo_tree = avl_create<tarvik_dravo_tree_t>().release();
    current_dravo_context = nullptr;
    return tarvik_dravo_tree ? 0 : 1;
}

// Nearly every look-up is of the current context, which is in the tree for as long as it is current: a context leaves
// the tree only after it has stopped being current.
tarvik_dravo_entry_t* tarvik_dravo_find(uint16_t dravo_id) {
    if (current_dravo_context && current_dravo_context->dravo_id == dravo_id) return current_dravo_context;
    return avl_find(*tarvik_dravo_tree, {.dravo_id = dravo_id});
}

bool tarvik_dravo_insert(tarvik_dravo_entry_t* entry) { return avl_insert(*tarvik_dravo_tree, entry) == 0; }

tarvik_dravo_entry_t* tarvik_alloc_dravo_entry(uint16_t dravo_id) {
    if (tarvik_dravo_entry_t* const existing = tarvik_dravo_find(dravo_id)) return existing;

    auto entry = tarvik_l2db_malloc<tarvik_dravo_entry_t>(TARVIK_MEM_tarvik_dravo_entry_t);
    if (!entry) return nullptr;
    entry->dravo_id = dravo_id;
    entry->stats = tarvik_l2db_malloc<tarvik_entry_stat_t>(TARVIK_MEM_tarvik_entry_stat_t);
    return entry->stats && tarvik_dravo_insert(entry.get()) ? entry.release() : nullptr;
}
