// Which RID entries of a context name an alternate RID, in the entry or in its routes: a retired list reaches through
// it only those entries, however many routes wait on other lists. The RID entries' operations keep it; 0 names no
// alternate and is not counted.
//
// The index counts an entry's own alternate once, and the routes that name another alternate one by one. The routes
// that name the entry's own alternate are counted in the entry, which the index reaches already: a join that names
// the alternate that its entry names costs no search of the index.
#pragma once

#include <cstdint>
#include <vector>

#include "tarvik_l2_db/entries.h"

// For a route of the entry that comes to name, or stops naming, `alt_rid`.
void name_alt_rid(uint16_t dravo_id, tarvik_rid_entry_t& entry, uint32_t alt_rid);
void unname_alt_rid(uint16_t dravo_id, tarvik_rid_entry_t& entry, uint32_t alt_rid);

// Sets the field of one of the entry's routes that names an alternate.
inline void rename_alt_rid(uint16_t dravo_id, tarvik_rid_entry_t& entry, uint32_t& named, uint32_t alt_rid) {
    if (named == alt_rid) return;
    unname_alt_rid(dravo_id, entry, named);
    named = alt_rid;
    name_alt_rid(dravo_id, entry, alt_rid);
}

// Sets the entry's own alternate. Most joins name the one that their entry names already, and then nothing changes.
void rename_entry_alt_rid(uint16_t dravo_id, tarvik_rid_entry_t& entry, uint32_t alt_rid);
inline void set_entry_alt_rid(uint16_t dravo_id, tarvik_rid_entry_t& entry, uint32_t alt_rid) {
    if (entry.alt_rid != alt_rid) rename_entry_alt_rid(dravo_id, entry, alt_rid);
}
// For an entry that goes, once its routes have gone.
void unname_entry_alt_rid(uint16_t dravo_id, const tarvik_rid_entry_t& entry);

// The RIDs whose entries name it, ascending.
std::vector<uint32_t> rids_naming_alt_rid(uint16_t dravo_id, uint32_t alt_rid);
