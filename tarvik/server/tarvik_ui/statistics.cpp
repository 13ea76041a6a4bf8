/*
 * Answers requests that print or reset one context's counters, or print the card's global ids.
 * Text is added to the request piece by piece, and each path ends in one send call whose result is
 * returned. Constant tables drive the counters: a row pairs a label with a pointer to a member of
 * stats_t, the sections set the printing order, and a separate list names what a clear keeps. A
 * new counter therefore needs a row to be shown and an entry in kept_by_clear to outlive a clear.
 */
#include "tarvik_ui/statistics.h"

#include <vector>

#include "tarvik_base/operations.h"
#include "tarvik_base/print.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_wire/commands.h"

namespace {

using stats_t = tarvik_entry_stat_t;

struct row_t {
    const char* label;
    // Says which field to read and holds no value, so one constant table serves the counters of
    // whichever context is asked for.
    tarvik_counter_t counter;
};

constexpr row_t entry_rows[] = {
    {"Total HW entries", &stats_t::hw_entries},
    {"Total FLODO entries", &stats_t::flodo_entries},
    {"Total (*, G) entries", &stats_t::g_entries},
    {"Total (S, G) entries", &stats_t::gs_entries},
    {"Number of pending entries", &stats_t::pending_entries},
};

constexpr row_t message_rows[] = {
    {"Number of RONDEL messages rcvd", &stats_t::bundles_received},
    {"Number of RONDEL messages acked", &stats_t::bundles_acked},
    {"Total number of entries rcvd", &stats_t::records_received},
    {"Number of entries with download flag ignored", &stats_t::download_ignored},
    {"Number of unknown message type", &stats_t::unknown_records},
    {"Number of add message type rcvd", &stats_t::add_records},
    {"Number of delete message type rcvd", &stats_t::delete_records},
    {"Number of RID update message type rcvd", &stats_t::rid_update_records},
    {"Number of snoop disable message type rcvd", &stats_t::disable_records},
    {"Number of SVI enable notification", &stats_t::svi_enable_notifications},
    {"Number of SVI disable notification", &stats_t::svi_disable_notifications},
    {"Number of Snoop Index notification", &stats_t::snoop_index_notifications},
};

constexpr row_t error_rows[] = {
    {"Number of bd mismatch", &stats_t::bd_mismatches},
    {"Number of hw install Errors", &stats_t::hw_install_errors},
    {"Number of VELL recovery Errors", &stats_t::vell_recovery_errors},
};

constexpr row_t recovery_rows[] = {
    {"Number of vell nh recover", &stats_t::nh_recovered},
    {"Number of vell di recover", &stats_t::di_recovered},
    {"Number of vell snoop recover", &stats_t::snoop_recovered},
    {"Number of vell pending snoop recover", &stats_t::pending_snoop_recovered},
    {"Number of vell macg recover", &stats_t::macg_recovered},
    {"Number of vell pending macg recover", &stats_t::pending_macg_recovered},
    {"Number of vell null g recover", &stats_t::null_g_recover_failures},
    {"Number of vell fabrin recover", &stats_t::fabrin_recovered},
    {"Number of vell proxy nh id recover", &stats_t::proxy_nh_id_recovered},
    {"Number of vell global recover", &stats_t::global_recovered},
    {"Number of vell nh recover error", &stats_t::nh_recover_errors},
    {"Number of vell di recover error", &stats_t::di_recover_errors},
    {"Number of vell snoop recover error", &stats_t::snoop_recover_errors},
    {"Number of vell pending snoop recover error", &stats_t::pending_snoop_recover_errors},
    {"Number of vell macg recover error", &stats_t::macg_recover_errors},
    {"Number of vell pending macg recover error", &stats_t::pending_macg_recover_errors},
    {"Number of vell fabrin recover error", &stats_t::fabrin_recover_errors},
    {"Number of vell proxy nh id recover error", &stats_t::proxy_nh_id_recover_errors},
    {"Number of vell global recover error", &stats_t::global_recover_errors},
};

// Printed in this order. Title and underline are passed to cmd_prt as formats, so a percent sign
// in them would be taken for a conversion.
constexpr struct {
    const char* title;
    const char* underline;
    std::span<const row_t> rows;
} sections[] = {
    {"\nEntry Counts:-\n", "--------------\n", entry_rows},
    {"\nMessage Counts:-\n", "----------------\n", message_rows},
    {"\nError Counts:-\n", "--------------\n", error_rows},
    {"\nvell recover Counts:-\n", "--------------------\n", recovery_rows},
};

// Four of these have a row above, the pending entries and the three error counts, so a clear
// leaves them on display unchanged. The other five have no row. A counter missing from this list
// goes back to zero.
constexpr tarvik_counter_t kept_by_clear[] = {
    &stats_t::pending_entries,    &stats_t::routerg_records,      &stats_t::spare,
    &stats_t::rid_delete_records, &stats_t::svi_state_records,    &stats_t::bd_mismatches,
    &stats_t::hw_install_errors,  &stats_t::vell_recovery_errors, &stats_t::region_change_records,
};

void print_crossbar_ports(cmd_request_t* request) {
    constexpr size_t page_size = 9216;
    std::vector<char> text(page_size);
    // The platform is asked for page 0, 1, 2 and so on until it returns false. Whatever that last
    // call left in the buffer is not printed, so a false for page 0 prints nothing.
    for (uint32_t page = 0; tarvik_platform_info.print_hg_ports(text, page); ++page) {
        tarvik_print_text(request, {text.data(), text.size()});
    }
}

void print_counters(cmd_request_t* request, const stats_t& stats) {
    // Tags follow the position of a row across all sections: the entry rows take the first five,
    // so the first message row gets TAG_FIRST_COUNTER + 5. Inserting or moving a row shifts the
    // tags of the rows behind it.
    uint32_t tag = TAG_FIRST_COUNTER;
    for (const auto& section : sections) {
        cmd_prt(request, section.title);
        cmd_prt(request, section.underline);
        for (const row_t& row : section.rows) {
            char format[128];
            // The label is formatted in two steps: this one pads it to 50 columns and turns %%s
            // into %s, which cmd_prt then fills with the value. Labels must hold no percent sign.
            // The address test finds a section's first row, which gets a blank line before it; it
            // works only because row is a reference into the table, not a copy.
            std::snprintf(format, sizeof format, &row == section.rows.data() ? "\n%-50s :%%s\n" : "%-50s :%%s\n",
                          row.label);
            cmd_prt(request, format, {tagged(tag, stats.*row.counter)});
            // The tag stops at TAG_LAST_COUNTER instead of running past it, so rows beyond that
            // point would share the last tag.
            if (tag != TAG_LAST_COUNTER) ++tag;
        }
    }
}

void print_global(cmd_request_t* request, const char* label, std::initializer_list<void (*)(std::span<char>)> fills) {
    cmd_prt(request, label);
    for (const auto fill : fills) {
        // A fresh zeroed buffer for each fill, so a short text carries no bytes over from the one
        // before.
        std::array<char, 128> text{};
        fill(text);
        tarvik_print_text(request, {text.data(), text.size()});
    }
}

}  // namespace

uint32_t tarvik_show_internal_info_statistics(cmd_request_t* request, uint16_t dravo_id) {
    const tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    if (!dravo) return cmd_rsp_send_ok(request);
    print_crossbar_ports(request);
    print_counters(request, *dravo->stats);
    return cmd_prt_send(request);
}

uint32_t tarvik_clear_info_statistics(cmd_request_t* request, uint16_t dravo_id) {
    const tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    if (!dravo) return cmd_rsp_send_ok(request);
    // A context without counters is refused, unlike a context that does not exist, because here
    // there was something to clear and it could not be done.
    if (!dravo->stats) return cmd_rsp_send_nok(request, 0, "Could not clear message counts");

    stats_t& stats = *dravo->stats;
    // Resets the whole structure and then copies the kept fields back from the old values. With 12
    // hardware entries and 3 pending ones, the context ends with 0 and 3.
    const stats_t before = std::exchange(stats, {});
    for (const tarvik_counter_t counter : kept_by_clear) stats.*counter = before.*counter;
    cmd_prt(request, "Cleared the message counts \n");
    return cmd_prt_send(request);
}

// The ids belong to the card, so the context number is ignored and not even looked up.
uint32_t tarvik_show_internal_info_global(cmd_request_t* request, uint16_t /*dravo_id*/) {
    cmd_prt(request, "\ntarvik globals: \n");
    print_global(request, "\tg_proxy_egr_id:\n",
                 {tarvik_show_get_buf_proxy_egr_id, tarvik_show_get_buf_proxy_egr_id_1});
    print_global(request, "\tg_proxy_encap_id:\n",
                 {tarvik_show_get_buf_proxy_encap_id, tarvik_show_get_buf_proxy_encap_id_1});
    print_global(request, "\tg_sdtag_vxlan_egr_id:\n", {tarvik_show_get_buf_sdtag_vxlan_egr_id});
    print_global(request, "\tg_sdtag_vxlan_encap_id:\n", {tarvik_show_get_buf_sdtag_vxlan_encap_id});
    return cmd_prt_send(request);
}

uint32_t tarvik_show_internal_funcstats(cmd_request_t* request, uint16_t /*dravo_id*/) { return cmd_prt_send(request); }
