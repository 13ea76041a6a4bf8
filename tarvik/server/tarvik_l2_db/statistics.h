// A context's counters. They live in memory only.
#pragma once

#include <cstdint>

struct tarvik_entry_stat_t {
    // Gauges of what is on the chip. The card layer keeps them for live routes, tarvik for restored ones.
    uint32_t hw_entries;
    uint32_t flodo_entries;
    uint32_t g_entries;  // MAC groups too
    uint32_t gs_entries;
    // The routes in the RID queues; the queues keep it.
    uint32_t pending_entries;

    uint32_t bundles_received;
    uint32_t bundles_acked;
    uint32_t records_received;
    uint32_t download_ignored;
    uint32_t unknown_records;
    uint32_t routerg_records;
    uint32_t spare;
    uint32_t add_records;
    uint32_t delete_records;
    uint32_t rid_update_records;
    uint32_t rid_delete_records;
    uint32_t disable_records;
    uint32_t svi_enable_notifications;
    uint32_t svi_disable_notifications;
    uint32_t svi_state_records;
    uint32_t snoop_index_notifications;

    uint32_t bd_mismatches;
    uint32_t hw_install_errors;
    uint32_t vell_recovery_errors;
    uint32_t pc_member_records;

    uint32_t nh_recovered;
    uint32_t di_recovered;
    uint32_t snoop_recovered;
    uint32_t pending_snoop_recovered;
    uint32_t macg_recovered;
    uint32_t pending_macg_recovered;
    uint32_t null_g_recover_failures;
    uint32_t fabrin_recovered;
    uint32_t proxy_nh_id_recovered;
    uint32_t global_recovered;
    uint32_t nh_recover_errors;
    uint32_t di_recover_errors;
    uint32_t snoop_recover_errors;
    uint32_t pending_snoop_recover_errors;
    uint32_t macg_recover_errors;
    uint32_t pending_macg_recover_errors;
    uint32_t fabrin_recover_errors;
    uint32_t proxy_nh_id_recover_errors;
    uint32_t global_recover_errors;

    uint32_t region_change_records;
};
static_assert(sizeof(tarvik_entry_stat_t) == 45 * sizeof(uint32_t));

using tarvik_counter_t = uint32_t tarvik_entry_stat_t::*;

// The operator may have cleared the gauge while its routes stayed.
inline void lower_gauge(uint32_t& gauge) {
    if (gauge > 0) --gauge;
}
