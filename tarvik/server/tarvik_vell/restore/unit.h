// What the restores share.
#pragma once

#include "tarvik_base/log.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_vell/batch.h"
#include "tarvik_vell/files.h"
#include "tarvik_vell/iterators.h"
#include "tarvik_vell/restore/restore.h"

template <class T>
tracked_ptr<T> tarvik_vell_malloc(tarvik_mem_type_t type, const call_site_t& site = {}) {
    return make_tracked<T>(type, site);
}

// A route whose DI did not come back, to leave the chip once every context is back.
void note_lost_route(uint16_t dravo_id, const tarvik_vell_snoop_key& key, const tarvik_vell_snoop_data& data);
void note_lost_route(uint16_t dravo_id, const tarvik_vell_static_mac_key& key, const tarvik_vell_static_mac_data& data);

// The card still programs the index of a DI that did not come back, and a route's or the DI's other record names it:
// it stays reserved, in memory and in the store, until a later RID or context delete releases it.
void keep_index_of_lost_di(uint32_t dest_index, uint32_t oiflist_index);

// The stored count of a shared DI is not trusted: once every context is back, the first counts the routes that name
// each shared DI that this start restored, and the second forgets them for a start that gives up.
void count_references_of_restored_shared_dis();
void forget_restored_shared_dis();

// The context, or null after an error line.
inline tarvik_dravo_entry_t* context_to_restore(uint16_t dravo_id, const char* restore = __builtin_FUNCTION()) {
    tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    if (!dravo) TARVIK_ERROR("%s: Dravo entry NULL for dravo%d\n", restore, dravo_id);
    return dravo;
}

// For a card that does not take a file's records back: otherwise they would stay in the store for ever.
template <class Keep>
void forget_records(uint16_t dravo_id, vell_type type, vell_handle_t tarvik_vell_files_t::*file, Keep keep) {
    static constexpr vell_step_t first{vell_step_t::ROUTES_OR_DIS, "forget_records"};
    static constexpr vell_step_t next{vell_step_t::ROUTES_OR_DIS};
    const tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    if (!dravo) return;
    for (const vell_record_t& record : vell_records(dravo->files.*file, first, next)) {
        if (!keep(record)) queue_delete(type, dravo_id, record.key);
    }
}

inline void forget_records(uint16_t dravo_id, vell_type type, vell_handle_t tarvik_vell_files_t::*file) {
    forget_records(dravo_id, type, file, [](const vell_record_t&) { return false; });
}
