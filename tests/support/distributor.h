// A well-behaved distributor that sends random traffic, and knows what the chip should forward after it.
//
// A move names its old RID, a RID is deleted only when no route uses it and is not used again in that bundle, and IP
// routes and MAC groups have VLANs of their own. There are few of everything, so that updates collide.
#pragma once

#include <random>
#include <set>

#include "standin/ctl/records.h"
#include "tests/support/audit.h"
#include "tests/support/views.h"

namespace harness {

// Where each route sends its traffic, as the chip's listing has it.
using forwarding = std::map<route_name, std::string>;
forwarding forwarding_of(const chip_view& chip);

class distributor {
public:
    distributor(uint32_t seed, bool sends_mac_groups);

    std::vector<standin::record> next_bundle(size_t most_records);
    // Leaves every route and deletes every RID.
    std::vector<standin::record> last_bundle();

    forwarding expected() const;
    census expected_counts() const;

private:
    struct oiflist {
        std::vector<uint32_t> ports;
        bool has_index;
        bool has_alternate;
    };
    // A route that moves to a RID without an index goes on forwarding on the one it had.
    struct placement {
        uint32_t forwards_on;
        uint32_t waits_on;
        uint32_t latest() const { return waits_on != 0 ? waits_on : forwards_on; }
    };

    uint32_t below(size_t limit) { return static_cast<uint32_t>(random_() % limit); }
    route_name any_name();
    oiflist any_oiflist();
    bool is_used(uint32_t rid) const;

    void any_update();
    void join(const route_name& name, uint32_t rid);
    void leave(const route_name& name);
    void update_rid(uint32_t rid);
    void delete_rid(uint32_t rid);
    void disable(uint16_t vlan, bool mac_groups);

    std::mt19937 random_;
    bool sends_mac_groups_;
    std::map<uint32_t, oiflist> oiflists_;
    std::map<route_name, placement> routes_;
    std::set<uint32_t> just_deleted_;
    std::vector<standin::record> bundle_;
};

}  // namespace harness
