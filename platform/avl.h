// Ordered trees of entries that carry their own key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>

// Memory for a tree's head, released with `free`; null when there is none.
void* avl_allocate(size_t size) noexcept;

// `Compare` orders two entries as memcmp does. A tree with a `Free` function owns its entries and frees those it
// still holds when it goes; without one it only indexes them.
//
// `Number` names the unsigned field that `Compare` orders by, if there is one. Each node has a copy, so that a search
// does not miss the cache a second time at every level.
template <class Entry, auto Compare, void (*Free)(Entry*) = nullptr, auto Number = nullptr>
struct avl_tree_t {
    using entry_t = Entry;
    using node_t = Entry* const;

    struct item {
        item(const Entry* of) : entry(const_cast<Entry*>(of)) {
            if constexpr (!std::is_null_pointer_v<decltype(Number)>) number = of->*Number;
        }
        bool operator<(const item& other) const {
            return number != other.number ? number < other.number : Compare(entry, other.entry) < 0;
        }

        Entry* entry;
        uint32_t number = 0;
    };

    struct iterator : std::set<item>::const_iterator {
        Entry* operator*() const { return (*this)->entry; }
    };

    avl_tree_t() = default;
    avl_tree_t(const avl_tree_t&) = delete;
    avl_tree_t& operator=(const avl_tree_t&) = delete;
    ~avl_tree_t() {
        if constexpr (!std::is_same_v<free_tag<Free>, free_tag<nullptr>>) {
            for (Entry* entry : *this) Free(entry);
        }
    }

    static void* operator new(size_t size) noexcept { return avl_allocate(size); }
    static void operator delete(void* head) { std::free(head); }

    iterator begin() const { return {entries.begin()}; }
    iterator end() const { return {entries.end()}; }
    size_t size() const { return entries.size(); }
    bool empty() const { return entries.empty(); }

    std::set<item> entries;

private:
    // With the sanitizers on, GCC does not take a function's address for a constant in a comparison.
    template <void (*)(Entry*)>
    struct free_tag {};
};

// Null when there is no memory.
template <class Tree>
std::unique_ptr<Tree> avl_create() {
    return std::unique_ptr<Tree>(new Tree);
}

template <class Tree>
void avl_destroy(std::unique_ptr<Tree>& tree) {
    tree.reset();
}

// 0 when the tree took the entry; an equal key is refused.
template <class Tree>
int avl_insert(Tree& tree, typename Tree::entry_t* entry) {
    return tree.entries.insert(entry).second ? 0 : -1;
}

// A key is an entry of which only the compared fields are set.
template <class Tree>
typename Tree::entry_t* avl_find(const Tree& tree, const typename Tree::entry_t& key) {
    const auto found = tree.entries.find(&key);
    return found == tree.entries.end() ? nullptr : found->entry;
}

// Takes the entry out and returns it, not freed; null when there is none.
template <class Tree>
typename Tree::entry_t* avl_delete(Tree& tree, const typename Tree::entry_t& key) {
    const auto found = tree.entries.find(&key);
    return found == tree.entries.end() ? nullptr : tree.entries.extract(found).value().entry;
}

// Nodes serve walks that delete as they go: a node stays valid until its own entry leaves the tree.
template <class Tree>
typename Tree::node_t* avl_get_first(const Tree& tree) {
    return tree.empty() ? nullptr : &tree.entries.begin()->entry;
}

template <class Tree>
typename Tree::node_t* avl_get_next(const Tree& tree, typename Tree::node_t* node) {
    const auto next = tree.entries.upper_bound(*node);
    return next == tree.entries.end() ? nullptr : &next->entry;
}

template <class Entry>
Entry* avl_node_data(Entry* const* node) {
    return node ? *node : nullptr;
}

template <class Tree, class Callback, class Argument>
void avl_walk(const Tree& tree, Callback callback, Argument&& argument) {
    for (auto* entry : tree) callback(entry, argument);
}

// The entries of a tree that may not have been made yet, for a range-for.
template <class Tree>
const Tree& entries_of(const std::unique_ptr<Tree>& tree) {
    static const Tree none;
    return tree ? *tree : none;
}

// An index over records of the platform's own, keyed by some of their bytes.
struct ravl_tree_t {
    uint32_t key_length;
    uint32_t key_offset;
    struct ravl_nodes_t* nodes;
};

// False when the index cannot be set up.
bool ravl_init(ravl_tree_t* tree, uint32_t key_length, uint32_t key_offset, uint32_t flags);
