#include "tarvik_history/history.h"

#include <cstdlib>

#include "tarvik_base/log.h"
#include "tarvik_base/print.h"

namespace {

constexpr uint32_t most_entries = 65536;
constexpr uint32_t most_records = 64;
constexpr int entries_per_page = 10;

// The cookie of a listing.
struct page_state_t {
    uint32_t continues;
    bt_cursor_t cursor;
};
static_assert(sizeof(page_state_t) == 264);

uint32_t finish(cmd_request_t* request) {
    cmd_prt(request, "\n");
    return cmd_prt_send(request);
}

struct key_list_t {
    bytes (*first)(const bt_control_t*);
    bytes (*next)(const bt_control_t*, bytes);
    const char* title;
    const char* none;
};

void show_keys(const tarvik_history_t& history, cmd_request_t* request, const key_list_t& list) {
    bytes key = list.first(history.control);
    cmd_prt(request, key.empty() ? list.none : list.title);
    for (int number = 1; !key.empty(); ++number, key = list.next(history.control, key)) {
        history.show_key(request, number, key);
    }
}

uint32_t set_size(const tarvik_history_t& history, cmd_request_t* request, std::optional<uint32_t> count, uint32_t most,
                  void (*update)(bt_control_t*, uint32_t)) {
    if (!count) return cmd_rsp_send_nok(request, 0, "internal error: no num-entries");
    if (*count < 1 || *count > most) {
        return cmd_rsp_send_nok(request, 0, ("The size must be from 1 to " + std::to_string(most)).c_str());
    }
    update(history.control, *count);
    return cmd_rsp_send_ok(request);
}

}  // namespace

history_time_t history_now() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return {static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec)};
}

std::string history_time_text(history_time_t time) {
    constexpr size_t column_width = 25;
    return std::string(timestamp_sprint_date_msec(time.seconds, time.nanoseconds)).substr(0, column_width);
}

const char* history_code_text(std::span<const char* const> names, uint8_t code) {
    return code < names.size() ? names[code] : "Unknown";
}

std::optional<uint32_t> number_attribute(const cmd_request_t* request, uint32_t tag) {
    const auto value = cmd_req_attr_get(request, tag);
    return value ? std::optional(load<uint32_t>(*value)) : std::nullopt;
}

bt_queue_t* history_queue_init(bt_queue_t* queue) {
    if (queue) *queue = {.first = nullptr, .last_link = &queue->first, .count = 0};
    return queue;
}

int history_global_init(bt_control_t* control, uint32_t max_entries, uint32_t key_length, uint32_t key_offset,
                        uint32_t record_length, uint32_t record_offset) {
    if (!ravl_init(&control->index, key_length, key_offset, 0)) return -1;
    history_queue_init(&control->entries);
    control->enable = 1;
    control->max_entries = max_entries;
    control->records_per_entry = TARVIK_BT_RECORDS_PER_ENTRY;
    control->allocate = std::malloc;
    control->free = std::free;
    control->key_length = key_length;
    control->record_length = record_length;
    control->record_offset = record_offset;
    return 0;
}

void history_init(const tarvik_history_t& history) {
    TARVIK_TRACE("Intializing bt_init done\n");
    const int result = history.global_init(history.control, history.key_length, BT_KEY_OFFSET, history.record_length,
                                           BT_KEY_OFFSET + history.key_length);
    TARVIK_TRACE(result != 0 ? "Initialization failed" : "Initialiation done");
}

uint32_t history_show_one(const tarvik_history_t& history, cmd_request_t* request, bytes key) {
    const bytes entry = bt_get_entry(history.control, key);
    if (!entry.empty()) history.show_entry(request, entry);
    return finish(request);
}

uint32_t history_show_page(const tarvik_history_t& history, cmd_request_t* request) {
    const bytes cookie = cmd_req_cookie_get(request);
    const bool continues = cookie.size() == sizeof(page_state_t);
    page_state_t page{.continues = 1, .cursor = continues ? load<page_state_t>(cookie).cursor : bt_cursor_t{}};

    for (int shown = 0; shown < entries_per_page; ++shown) {
        const auto step = continues || shown > 0 ? bt_get_next_entry : bt_get_first_entry;
        const bytes entry = step(history.control, &page.cursor);
        if (entry.empty()) return finish(request);
        history.show_entry(request, entry);
    }
    return cmd_prt_send_cookie(request, bytes_of(page));
}

uint32_t history_show_conf(const tarvik_history_t& history, cmd_request_t* request) {
    const bt_control_t* const control = history.control;
    tarvik_printf(request, "Enable: %s\n", control->enable ? "Yes" : "No");
    tarvik_printf(request, "Max Number of Entries: %d\n", control->max_entries);
    tarvik_printf(request, "Current Number of Entries: %d\n", bt_get_num_entries(control));
    tarvik_printf(request, "Max Number of Records per entry: %d\n", bt_get_num_records(control));
    show_keys(history, request, {bt_get_first_filter, bt_get_next_filter, "Defined filters:\n", "No filter defined\n"});
    show_keys(history, request,
              {bt_get_first_sticky, bt_get_next_sticky, "Defined sticky entries:\n", "No sticky entries defined\n"});
    return finish(request);
}

uint32_t history_set_enable(const tarvik_history_t& history, cmd_request_t* request) {
    const bool enable = !cmd_req_action_is_del(request);
    TARVIK_TRACE("Enabling %s\n", enable ? "Yes" : "No");
    bt_enable(history.control, enable);
    TARVIK_TRACE("After bt_enable");
    return cmd_rsp_send_ok(request);
}

uint32_t history_set_num_entries(const tarvik_history_t& history, cmd_request_t* request,
                                 std::optional<uint32_t> count) {
    return set_size(history, request, count, most_entries, bt_update_num_entries);
}

uint32_t history_set_num_records(const tarvik_history_t& history, cmd_request_t* request,
                                 std::optional<uint32_t> count) {
    return set_size(history, request, count, most_records, bt_update_num_recs);
}

uint32_t history_clear(const tarvik_history_t& history, cmd_request_t* request) {
    bt_delete_all_entries(history.control);
    return cmd_rsp_send_ok(request);
}
