// The three histories of recent changes: routes by VLAN, oiflists, and crossbar events. Their adders are in
// adders.h. Every function that takes just a request answers it.
#pragma once

#include "tarvik_history/history.h"
#include "tarvik_wire/commands.h"

extern bt_control_t tarvik_vlan_global;
extern bt_control_t tarvik_l2_oiflist_global;
extern bt_control_t tarvik_xbar_global;

extern const tarvik_history_t vlan_history;
extern const tarvik_history_t oiflist_history;
extern const tarvik_history_t xbar_history;

const char* tarvik_bt_vlan_op_str(uint8_t op);
const char* tarvik_bt_vlan_type_str(uint8_t type);
const char* tarvik_bt_l2_oiflist_op_str(uint8_t op);
const char* tarvik_bt_xbar_op_str(uint8_t op);

void tarvik_show_one_vlan_hist_entry(cmd_request_t* request, bytes entry);
void tarvik_show_one_l2_oiflist_hist_entry(cmd_request_t* request, bytes entry);
void tarvik_show_one_xbar_hist_entry(cmd_request_t* request, bytes entry);

// For a card layer that keeps a history of its own; each sets the block up as its history's size has it.
int tarvik_vlan_bt_global_init(bt_control_t* control, uint32_t key_length, uint32_t key_offset, uint32_t record_length,
                               uint32_t record_offset);
int tarvik_l2_oiflist_bt_global_init(bt_control_t* control, uint32_t key_length, uint32_t key_offset,
                                     uint32_t record_length, uint32_t record_offset);
int tarvik_xbar_bt_global_init(bt_control_t* control, uint32_t key_length, uint32_t key_offset, uint32_t record_length,
                               uint32_t record_offset);

// The entry whose key the request names, else a page of all entries.
uint32_t tarvik_show_vlan_hist(cmd_request_t* request);
uint32_t tarvik_show_l2_oiflist_hist(cmd_request_t* request);

// clang-format off
inline void tarvik_vlan_bintrace_init() { history_init(vlan_history); }
inline bt_queue_t* tarvik_vlan_bt_queue_init(bt_queue_t* queue) { return history_queue_init(queue); }
inline uint32_t tarvik_show_vlan_conf(cmd_request_t* r) { return history_show_conf(vlan_history, r); }
inline uint32_t tarvik_bt_vlan_set_enable(cmd_request_t* r) { return history_set_enable(vlan_history, r); }
inline uint32_t tarvik_bt_vlan_clear_entries(cmd_request_t* r) { return history_clear(vlan_history, r); }
inline uint32_t tarvik_bt_vlan_set_num_entries(cmd_request_t* r) {
    return history_set_num_entries(vlan_history, r, number_attribute(r, TAG_VLAN_HISTORY_ENTRIES));
}
inline uint32_t tarvik_bt_vlan_set_num_records(cmd_request_t* r) {
    return history_set_num_records(vlan_history, r, number_attribute(r, TAG_VLAN_HISTORY_RECORDS));
}

inline void tarvik_l2_oiflist_bintrace_init() { history_init(oiflist_history); }
inline bt_queue_t* tarvik_l2_oiflist_bt_queue_init(bt_queue_t* queue) { return history_queue_init(queue); }
inline uint32_t tarvik_show_l2_oiflist_conf(cmd_request_t* r) { return history_show_conf(oiflist_history, r); }
inline uint32_t tarvik_bt_l2_oiflist_set_enable(cmd_request_t* r) { return history_set_enable(oiflist_history, r); }
inline uint32_t tarvik_bt_l2_oiflist_clear_entries(cmd_request_t* r) { return history_clear(oiflist_history, r); }
inline uint32_t tarvik_bt_l2_oiflist_set_num_entries(cmd_request_t* r) {
    return history_set_num_entries(oiflist_history, r, number_attribute(r, TAG_OIFLIST_HISTORY_ENTRIES));
}
inline uint32_t tarvik_bt_l2_oiflist_set_num_records(cmd_request_t* r) {
    return history_set_num_records(oiflist_history, r, number_attribute(r, TAG_OIFLIST_HISTORY_RECORDS));
}

inline void tarvik_xbar_bintrace_init() { history_init(xbar_history); }
inline bt_queue_t* tarvik_xbar_bt_queue_init(bt_queue_t* queue) { return history_queue_init(queue); }
inline uint32_t tarvik_show_xbar_hist(cmd_request_t* r) { return history_show_page(xbar_history, r); }
inline uint32_t tarvik_show_xbar_conf(cmd_request_t* r) { return history_show_conf(xbar_history, r); }
inline uint32_t tarvik_bt_xbar_set_enable(cmd_request_t* r) { return history_set_enable(xbar_history, r); }
inline uint32_t tarvik_bt_xbar_clear_entries(cmd_request_t* r) { return history_clear(xbar_history, r); }
// The crossbar history has one size; these two restore it whatever the request holds.
inline uint32_t tarvik_bt_xbar_set_num_entries(cmd_request_t* r) {
    return history_set_num_entries(xbar_history, r, xbar_history.max_entries);
}
inline uint32_t tarvik_bt_xbar_set_num_records(cmd_request_t* r) {
    return history_set_num_records(xbar_history, r, TARVIK_BT_RECORDS_PER_ENTRY);
}
// clang-format on
