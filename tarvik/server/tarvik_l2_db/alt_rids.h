// Which RID entries of a context name an alternate RID, in the entry or in its routes, and how often: a retired list
// reaches through it only those entries, however many routes wait on other lists. The RID entries' operations keep
// it; 0 names no alternate and is not counted.
#pragma once

#include <cstdint>
#include <vector>

void name_alt_rid(uint16_t dravo_id, uint32_t rid, uint32_t alt_rid);
void unname_alt_rid(uint16_t dravo_id, uint32_t rid, uint32_t alt_rid);

// Sets the field of the entry of `rid`, or of one of its routes, that names an alternate. Most joins name the alternate
// that their entry names already, and then the counts stay as they are.
inline void rename_alt_rid(uint16_t dravo_id, uint32_t rid, uint32_t& named, uint32_t alt_rid) {
    if (named == alt_rid) return;
    unname_alt_rid(dravo_id, rid, named);
    named = alt_rid;
    name_alt_rid(dravo_id, rid, alt_rid);
}

// The RIDs whose entries name it, ascending.
std::vector<uint32_t> rids_naming_alt_rid(uint16_t dravo_id, uint32_t alt_rid);
