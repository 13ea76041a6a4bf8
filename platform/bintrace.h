// Binary traces: a bounded set of entries, one per key, each with a ring of its newest records.
//
//   entry := header:byte[BT_KEY_OFFSET] key:byte[key_length] record:byte[record_length] * records_per_entry
//
// Ring slots that were never written are zero. An entry is valid until the trace next changes.
#pragma once

#include <array>

#include "platform/avl.h"
#include "platform/bytes.h"

constexpr uint32_t BT_KEY_OFFSET = 38;

// The entries from the oldest to the newest.
struct bt_queue_t {
    struct bt_entry_header_t* first;
    struct bt_entry_header_t** last_link;
    uint32_t count;
};

// The owner of a trace fills this in once; from then on the library keeps it.
struct bt_control_t {
    uint32_t enable;
    ravl_tree_t index;
    uint32_t max_entries;
    uint32_t records_per_entry;
    void* (*allocate)(size_t);
    void (*free)(void*);
    bt_queue_t entries;
    uint32_t key_length;
    uint32_t record_length;
    uint32_t record_offset;
};

// The place of a listing. It holds a key, so any bytes are safe to resume from.
using bt_cursor_t = std::array<uint8_t, 260>;

// 0 when recorded or switched off. A full trace drops its oldest entry.
int bt_add_rec(bt_control_t* trace, bytes key, bytes record);

// These give an empty span when there is no such entry or key.
bytes bt_get_entry(const bt_control_t* trace, bytes key);
bytes bt_get_first_entry(const bt_control_t* trace, bt_cursor_t* cursor);
bytes bt_get_next_entry(const bt_control_t* trace, bt_cursor_t* cursor);
bytes bt_get_first_filter(const bt_control_t* trace);
bytes bt_get_next_filter(const bt_control_t* trace, bytes previous);
bytes bt_get_first_sticky(const bt_control_t* trace);
bytes bt_get_next_sticky(const bt_control_t* trace, bytes previous);

// The ring slot of the entry's oldest record.
uint32_t bt_get_first_record(bytes entry);
uint32_t bt_get_num_records(const bt_control_t* trace);
uint32_t bt_get_num_entries(const bt_control_t* trace);

// Both keep the newest of what no longer fits.
void bt_update_num_entries(bt_control_t* trace, uint32_t count);
void bt_update_num_recs(bt_control_t* trace, uint32_t count);
void bt_enable(bt_control_t* trace, uint32_t enable);
void bt_delete_all_entries(bt_control_t* trace);
