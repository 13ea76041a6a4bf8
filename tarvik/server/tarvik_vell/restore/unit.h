// What the restores share.
#pragma once

#include "tarvik_base/log.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_vell/files.h"
#include "tarvik_vell/iterators.h"
#include "tarvik_vell/restore/restore.h"

template <class T>
tracked_ptr<T> tarvik_vell_malloc(tarvik_mem_type_t type, const call_site_t& site = {}) {
    return make_tracked<T>(type, site);
}

// The context, or null after an error line.
inline tarvik_dravo_entry_t* context_to_restore(uint16_t dravo_id, const char* restore = __builtin_FUNCTION()) {
    tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    if (!dravo) TARVIK_ERROR("%s: Dravo entry NULL for dravo%d\n", restore, dravo_id);
    return dravo;
}
