// The mechanism behind the three histories: set-up, paged display and the operator's controls.
#pragma once

#include <string>
#include <vector>

#include "platform/bintrace.h"
#include "platform/cmd.h"

// The exported set-up of a history's control block: 0, or -1 when its entry index cannot be made.
using tarvik_bt_global_init_t = int (*)(bt_control_t* control, uint32_t key_length, uint32_t key_offset,
                                        uint32_t record_length, uint32_t record_offset);

// What sets one history apart.
struct tarvik_history_t {
    bt_control_t* control;
    uint32_t key_length;
    uint32_t record_length;
    uint32_t max_entries;
    // The program's own start-up hands it the lengths above.
    tarvik_bt_global_init_t global_init;
    void (*show_entry)(cmd_request_t* request, bytes entry);
    // Prints one line of the list of filters or sticky entries.
    void (*show_key)(cmd_request_t* request, int number, bytes key);
};

constexpr uint32_t TARVIK_BT_RECORDS_PER_ENTRY = 16;

struct [[gnu::packed]] history_time_t {
    uint32_t seconds;
    uint32_t nanoseconds;
};

history_time_t history_now();
std::string history_time_text(history_time_t time);
// The name of a code, or "Unknown".
const char* history_code_text(std::span<const char* const> names, uint8_t code);

bt_queue_t* history_queue_init(bt_queue_t* queue);
// 0, or -1 when the entry index cannot be made, with nothing else of the block written.
int history_global_init(bt_control_t* control, uint32_t max_entries, uint32_t key_length, uint32_t key_offset,
                        uint32_t record_length, uint32_t record_offset);
void history_init(const tarvik_history_t& history);

// Each of these answers the request.
uint32_t history_show_one(const tarvik_history_t& history, cmd_request_t* request, bytes key);
uint32_t history_show_page(const tarvik_history_t& history, cmd_request_t* request);
uint32_t history_show_conf(const tarvik_history_t& history, cmd_request_t* request);
uint32_t history_set_enable(const tarvik_history_t& history, cmd_request_t* request);
uint32_t history_set_num_entries(const tarvik_history_t& history, cmd_request_t* request,
                                 std::optional<uint32_t> count);
uint32_t history_set_num_records(const tarvik_history_t& history, cmd_request_t* request,
                                 std::optional<uint32_t> count);
uint32_t history_clear(const tarvik_history_t& history, cmd_request_t* request);

std::optional<uint32_t> number_attribute(const cmd_request_t* request, uint32_t tag);

template <class Key>
Key history_key(bytes entry) {
    return load<Key>(entry, BT_KEY_OFFSET);
}

// The entry's records that are in use, oldest first.
template <class Record>
std::vector<Record> history_records(const bt_control_t& control, bytes entry) {
    std::vector<Record> records;
    const uint32_t slots = bt_get_num_records(&control);
    for (uint32_t i = 0; i < slots; ++i) {
        const size_t slot = (bt_get_first_record(entry) + i) % slots;
        const auto record = load<Record>(entry, control.record_offset + slot * sizeof(Record));
        if (record.in_use != 0) records.push_back(record);
    }
    return records;
}
