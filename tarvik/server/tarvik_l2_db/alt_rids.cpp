/*
 * Keeps one ordered map of counts, keyed by context, alternate and RID, beside the counter in each
 * RID entry. Naming and unnaming a route picks one of the two by comparing with the entry's own
 * alternate, so a change of that alternate has to move counts between them. A retired alternate is
 * then looked up as one run of neighbouring keys.
 */
#include "tarvik_l2_db/alt_rids.h"

#include <map>
#include <tuple>

namespace {

struct naming_t {
    uint16_t dravo_id;
    uint32_t alt_rid;
    uint32_t rid;

    bool operator<(const naming_t& other) const {
        return std::tie(dravo_id, alt_rid, rid) < std::tie(other.dravo_id, other.alt_rid, other.rid);
    }
};

// By context and alternate first, so that the entries that name one alternate are neighbours.
std::map<naming_t, uint32_t> counts;

void add_names(uint16_t dravo_id, uint32_t rid, uint32_t alt_rid, uint32_t names) {
    // The index operator creates what it does not find, and a key with count 0 would still be
    // listed as naming the alternate.
    if (alt_rid != 0 && names != 0) counts[{dravo_id, alt_rid, rid}] += names;
}

void remove_names(uint16_t dravo_id, uint32_t rid, uint32_t alt_rid, uint32_t names) {
    if (alt_rid == 0 || names == 0) return;
    const auto found = counts.find({dravo_id, alt_rid, rid});
    if (found == counts.end()) return;
    // Erasing at the last name keeps zero counts out of the map, and the unsigned count cannot
    // wrap.
    if (found->second > names) {
        found->second -= names;
    } else {
        counts.erase(found);
    }
}

bool is_entrys_own(const tarvik_rid_entry_t& entry, uint32_t alt_rid) {
    return alt_rid != 0 && alt_rid == entry.alt_rid;
}

}  // namespace

void name_alt_rid(uint16_t dravo_id, tarvik_rid_entry_t& entry, uint32_t alt_rid) {
    if (is_entrys_own(entry, alt_rid)) {
        ++entry.routes_on_alt_rid;
    } else {
        add_names(dravo_id, entry.rid, alt_rid, 1);
    }
}

void unname_alt_rid(uint16_t dravo_id, tarvik_rid_entry_t& entry, uint32_t alt_rid) {
    if (!is_entrys_own(entry, alt_rid)) {
        remove_names(dravo_id, entry.rid, alt_rid, 1);
    } else if (entry.routes_on_alt_rid > 0) {
        --entry.routes_on_alt_rid;
    }
}

// The routes that the entry counted for its old alternate are counted by name now, and those that the index counted
// by name for the new one are the entry's.
void rename_entry_alt_rid(uint16_t dravo_id, tarvik_rid_entry_t& entry, uint32_t alt_rid) {
    if (entry.alt_rid == alt_rid) return;
    // With 3 routes on the old alternate, the index goes from 1 to 4 and then to 3, as the entry's
    // own name leaves.
    if (entry.alt_rid != 0) {
        add_names(dravo_id, entry.rid, entry.alt_rid, entry.routes_on_alt_rid);
        remove_names(dravo_id, entry.rid, entry.alt_rid, 1);
    }
    entry.alt_rid = alt_rid;
    entry.routes_on_alt_rid = 0;
    if (alt_rid == 0) return;
    // If 2 routes named the new alternate already, the entry takes over the 2 and the index keeps
    // 1 for the entry itself.
    uint32_t& names = counts[{dravo_id, alt_rid, entry.rid}];
    entry.routes_on_alt_rid = names;
    names = 1;
}

void unname_entry_alt_rid(uint16_t dravo_id, const tarvik_rid_entry_t& entry) {
    remove_names(dravo_id, entry.rid, entry.alt_rid, 1 + entry.routes_on_alt_rid);
}

std::vector<uint32_t> rids_naming_alt_rid(uint16_t dravo_id, uint32_t alt_rid) {
    std::vector<uint32_t> rids;
    // RID 0 sorts first, so the search lands on the start of the run.
    for (auto each = counts.lower_bound({dravo_id, alt_rid, 0}); each != counts.end(); ++each) {
        const naming_t& naming = each->first;
        if (naming.dravo_id != dravo_id || naming.alt_rid != alt_rid) break;
        rids.push_back(naming.rid);
    }
    return rids;
}
