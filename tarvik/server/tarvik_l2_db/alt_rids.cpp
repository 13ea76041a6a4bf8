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

}  // namespace

void name_alt_rid(uint16_t dravo_id, uint32_t rid, uint32_t alt_rid) {
    if (alt_rid != 0) ++counts[{dravo_id, alt_rid, rid}];
}

void unname_alt_rid(uint16_t dravo_id, uint32_t rid, uint32_t alt_rid) {
    if (alt_rid == 0) return;
    const auto found = counts.find({dravo_id, alt_rid, rid});
    if (found != counts.end() && --found->second == 0) counts.erase(found);
}

std::vector<uint32_t> rids_naming_alt_rid(uint16_t dravo_id, uint32_t alt_rid) {
    std::vector<uint32_t> rids;
    for (auto each = counts.lower_bound({dravo_id, alt_rid, 0}); each != counts.end(); ++each) {
        const naming_t& naming = each->first;
        if (naming.dravo_id != dravo_id || naming.alt_rid != alt_rid) break;
        rids.push_back(naming.rid);
    }
    return rids;
}
