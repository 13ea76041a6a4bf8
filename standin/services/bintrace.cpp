// Binary traces. The index finds an entry by its key; the queue knows which entry is the oldest.

#include "platform/bintrace.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

// A key as a little-endian number in two halves, so that a listing runs in the order of the key's last field.
using index_key = std::pair<uint64_t, uint64_t>;
constexpr size_t longest_key = sizeof(index_key);

index_key index_key_of(bytes key) {
    std::array<uint8_t, longest_key> padded{};
    std::copy(key.begin(), key.end(), padded.begin());
    return {load<uint64_t>(padded, sizeof(uint64_t)), load<uint64_t>(padded)};
}

}  // namespace

struct ravl_nodes_t : std::map<index_key, bt_entry_header_t*> {};

struct bt_entry_header_t {
    bt_entry_header_t* newer;
    ravl_nodes_t::iterator place;
    uint32_t next_slot;  // the one after the newest record, and so the oldest
    // Until the ring is full, the slots from `next_slot` on are only zeroed for a reader: most entries are dropped
    // unread with a record or two, and zeroing their rings was most of a history's cost.
    bool has_stale_slots;
};
static_assert(sizeof(bt_entry_header_t) <= BT_KEY_OFFSET);

namespace {

size_t entry_size(const bt_control_t& trace, uint32_t slots) {
    return trace.record_offset + size_t{slots} * trace.record_length;
}

mutable_bytes whole(const bt_control_t& trace, bt_entry_header_t* entry) {
    return {reinterpret_cast<uint8_t*>(entry), entry_size(trace, trace.records_per_entry)};
}

uint8_t* slot_of(const bt_control_t& trace, bt_entry_header_t* entry, uint32_t slot) {
    return reinterpret_cast<uint8_t*>(entry) + entry_size(trace, slot);
}

bytes readable(const bt_control_t& trace, bt_entry_header_t* entry) {
    if (std::exchange(entry->has_stale_slots, false)) {
        std::fill(slot_of(trace, entry, entry->next_slot), slot_of(trace, entry, trace.records_per_entry), 0);
    }
    return whole(trace, entry);
}

void push_newest(bt_queue_t& queue, bt_entry_header_t* entry) {
    entry->newer = nullptr;
    *std::exchange(queue.last_link, &entry->newer) = entry;
    ++queue.count;
}

bt_entry_header_t* pop_oldest(bt_queue_t& queue) {
    bt_entry_header_t* const entry = std::exchange(queue.first, queue.first->newer);
    if (--queue.count == 0) queue.last_link = &queue.first;
    return entry;
}

void shrink_to(bt_control_t& trace, uint32_t count) {
    while (trace.entries.count > count) {
        bt_entry_header_t* const entry = pop_oldest(trace.entries);
        trace.index.nodes->erase(entry->place);
        trace.free(entry);
    }
}

// A full trace takes over its oldest entry and that entry's node, so it allocates nothing. `next` is the node that
// the key goes before.
bt_entry_header_t* add_entry(bt_control_t& trace, bytes key, ravl_nodes_t::iterator next) {
    ravl_nodes_t& index = *trace.index.nodes;
    bt_entry_header_t* entry = nullptr;
    if (trace.entries.count >= trace.max_entries) {
        entry = pop_oldest(trace.entries);
        if (next == entry->place) ++next;
        auto node = index.extract(entry->place);
        node.key() = index_key_of(key);
        entry->place = index.insert(next, std::move(node));
    } else {
        void* const block = trace.allocate(entry_size(trace, trace.records_per_entry));
        if (!block) return nullptr;
        entry = new (block) bt_entry_header_t();
        entry->place = index.emplace_hint(next, index_key_of(key), entry);
    }

    entry->next_slot = 0;
    entry->has_stale_slots = true;
    std::copy(key.begin(), key.end(), whole(trace, entry).begin() + BT_KEY_OFFSET);
    push_newest(trace.entries, entry);
    return entry;
}

// A copy with another ring size that keeps the newest records; null when there is no memory.
bt_entry_header_t* resized(const bt_control_t& trace, bt_entry_header_t* entry, uint32_t slots) {
    auto* const block = static_cast<uint8_t*>(trace.allocate(entry_size(trace, slots)));
    if (!block) return nullptr;
    std::fill_n(block, entry_size(trace, slots), 0);
    std::copy_n(readable(trace, entry).subspan(BT_KEY_OFFSET).begin(), trace.key_length, block + BT_KEY_OFFSET);

    auto* const copy = new (block) bt_entry_header_t{.place = entry->place};
    const uint32_t old_slots = trace.records_per_entry;
    for (uint32_t age = 1; age <= std::min(slots, old_slots); ++age) {
        std::copy_n(slot_of(trace, entry, (entry->next_slot + old_slots - age) % old_slots), trace.record_length,
                    slot_of(trace, copy, slots - age));
    }
    return copy;
}

bytes visit(const bt_control_t& trace, ravl_nodes_t::iterator place, bt_cursor_t& cursor) {
    if (place == trace.index.nodes->end()) return {};
    const bytes entry = readable(trace, place->second);
    std::copy_n(entry.subspan(BT_KEY_OFFSET).begin(), trace.key_length, cursor.begin());
    return entry;
}

}  // namespace

bool ravl_init(ravl_tree_t* tree, uint32_t key_length, uint32_t key_offset, uint32_t /*flags*/) {
    if (key_length > longest_key) return false;
    delete tree->nodes;
    *tree = {key_length, key_offset, new ravl_nodes_t()};
    return true;
}

int bt_add_rec(bt_control_t* trace, bytes key, bytes record) {
    if (!trace->enable) return 0;
    if (!trace->index.nodes || key.size() != trace->key_length || record.size() != trace->record_length) return -1;

    const index_key wanted = index_key_of(key);
    const auto place = trace->index.nodes->lower_bound(wanted);
    const bool exists = place != trace->index.nodes->end() && place->first == wanted;
    bt_entry_header_t* const entry = exists ? place->second : add_entry(*trace, key, place);
    if (!entry) return -1;

    std::copy(record.begin(), record.end(), slot_of(*trace, entry, entry->next_slot));
    entry->next_slot = (entry->next_slot + 1) % trace->records_per_entry;
    if (entry->next_slot == 0) entry->has_stale_slots = false;
    return 0;
}

bytes bt_get_entry(const bt_control_t* trace, bytes key) {
    if (!trace->index.nodes || key.size() != trace->key_length) return {};
    const auto place = trace->index.nodes->find(index_key_of(key));
    return place == trace->index.nodes->end() ? bytes{} : readable(*trace, place->second);
}

bytes bt_get_first_entry(const bt_control_t* trace, bt_cursor_t* cursor) {
    return trace->index.nodes ? visit(*trace, trace->index.nodes->begin(), *cursor) : bytes{};
}

bytes bt_get_next_entry(const bt_control_t* trace, bt_cursor_t* cursor) {
    if (!trace->index.nodes) return {};
    return visit(*trace, trace->index.nodes->upper_bound(index_key_of(bytes(*cursor).first(trace->key_length))),
                 *cursor);
}

// Nothing on this switch can define a filter or a sticky entry.
bytes bt_get_first_filter(const bt_control_t* /*trace*/) { return {}; }
bytes bt_get_next_filter(const bt_control_t* /*trace*/, bytes /*previous*/) { return {}; }
bytes bt_get_first_sticky(const bt_control_t* /*trace*/) { return {}; }
bytes bt_get_next_sticky(const bt_control_t* /*trace*/, bytes /*previous*/) { return {}; }

uint32_t bt_get_first_record(bytes entry) { return load<bt_entry_header_t>(entry).next_slot; }
uint32_t bt_get_num_records(const bt_control_t* trace) { return trace->records_per_entry; }
uint32_t bt_get_num_entries(const bt_control_t* trace) { return trace->entries.count; }

void bt_update_num_entries(bt_control_t* trace, uint32_t count) {
    trace->max_entries = count;
    shrink_to(*trace, count);
}

void bt_update_num_recs(bt_control_t* trace, uint32_t count) {
    for (uint32_t left = trace->entries.count; left > 0; --left) {
        bt_entry_header_t* const entry = pop_oldest(trace->entries);
        if (bt_entry_header_t* const copy = resized(*trace, entry, count)) {
            copy->place->second = copy;
            push_newest(trace->entries, copy);
        } else {
            trace->index.nodes->erase(entry->place);
        }
        trace->free(entry);
    }
    trace->records_per_entry = count;
}

void bt_enable(bt_control_t* trace, uint32_t enable) { trace->enable = enable; }
void bt_delete_all_entries(bt_control_t* trace) { shrink_to(*trace, 0); }
