// What the database's own files share.
#pragma once

#include "tarvik_base/errors.h"
#include "tarvik_base/log.h"
#include "tarvik_base/memory.h"
#include "tarvik_l2_db/entries.h"

inline void tarvik_l2db_clear_errnum() { tarvik_clear_errnum(); }
inline uint32_t tarvik_l2db_count_error(uint32_t code) { return tarvik_count_error(code); }
inline uint32_t tarvik_l2db_count_warning(uint32_t code) { return tarvik_count_warning(code); }

template <class Entry>
tracked_ptr<Entry> tarvik_l2db_malloc(tarvik_mem_type_t type, const call_site_t& site = {}) {
    return make_tracked<Entry>(type, site);
}

template <class Entry>
Entry* tarvik_l2db_node_data(Entry* const* node) {
    return avl_node_data(node);
}

// For `return no_entry(code)` in a function that gives an entry.
inline std::nullptr_t no_entry(tarvik_error_code_t code) {
    tarvik_l2db_count_error(code);
    return nullptr;
}

// Makes the tree on first use; false, with the error counted, when it cannot be made.
template <class Tree>
bool ensure_tree(std::unique_ptr<Tree>& tree) {
    if (!tree) tree = avl_create<Tree>();
    if (tree) return true;
    tarvik_note_failed_allocation();
    tarvik_l2db_count_error(TARVIK_ERR_NO_MEMORY);
    return false;
}

// A search key: an entry with one field set. Entries are not copied, since their DIs list them.
template <class Entry>
struct search_key_t {
    template <class Key>
    search_key_t(Key Entry::*field, const Key& value) {
        entry.*field = value;
    }
    operator const Entry&() const { return entry; }

    Entry entry{};
};

template <class Entry, class Key>
search_key_t<Entry> key_of(Key Entry::*field, const Key& value) {
    return {field, value};
}

// Frees the entry under a key; false when there is none.
template <class Tree>
bool delete_and_free(Tree& tree, const typename Tree::entry_t& key) {
    return tracked_ptr<typename Tree::entry_t>(avl_delete(tree, key)) != nullptr;
}

// A VLAN goes with its last group unless it has a flooding route. False only when it should have gone and did not.
bool drop_vlan_if_unused(uint16_t dravo_id, tarvik_vlan_entry_t& vlan);
