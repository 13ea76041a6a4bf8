// A well-behaved distributor that sends random traffic, and knows what the chip should forward after it.
//
// Besides the routes and the global router ports, it sends the router ports of single VLANs of IP routes.
//
// A move names its old RID, and a deleted RID is not used again in that bundle. A RID is deleted also while routes
// use it: those installed on it go, and those that wait on it wait no more. IP routes, MAC groups and the IP routes of
// PIM-enabled VLANs have VLANs of their own. There are few of everything, so that updates collide. Each context has
// RIDs of its own, since the DIs of all contexts share one table.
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

// What the card's own kind changes in what it takes and what its chip shows.
struct card_kind {
    explicit card_kind(const std::string& card);

    bool is_fabric;
    bool keeps_remote_ports;  // a fabric module other than pelmo2, which sends to the modules of all ports
    bool keeps_remote_router_ports;
    bool takes_ip_routes;          // all but a fabric module outside the corvet family
    bool takes_mac_groups;         // of PIM-enabled VLANs: neither the corvet family nor a fabric module
    bool installs_pim_routes;      // a brix card; the others leave IP routes of PIM-enabled VLANs to the layer-3 route
    bool takes_vlan_router_ports;  // the corvet family
    // The card keeps a left (*, G) on the chip, flooding on it, until a join takes it again or a VLAN is cleared.
    bool keeps_groups = false;
    // Whether a route on these ports is installed or waits: a fabric module takes none whose ports give no module,
    // and pelmo2 counts only its own.
    bool installs(const std::vector<uint32_t>& ports) const;
    // A chip's text for the ports of a route: the local ones on a line card, their modules on a fabric module.
    std::string destinations(const std::vector<uint32_t>& ports) const;
    // And for the router ports, which stay ports on any card.
    std::string router_ports(const std::vector<uint32_t>& ports) const;
};

class distributor {
public:
    // With `sends_pim`, it also sends IP routes of PIM-enabled VLANs, for a card that makes their DIs.
    distributor(uint32_t seed, const std::string& card, uint16_t context = 1, bool sends_pim = false);

    std::vector<standin::record> next_bundle(size_t most_records);
    // Joins again each route that the last bundle joined or installed and that still is, as after a restart that came
    // before the card had answered them: the updates whose answers never came, in their order.
    std::vector<standin::record> joins_again();
    // Leaves every route, clears the router ports and deletes every RID.
    std::vector<standin::record> last_bundle();

    uint16_t context() const { return context_; }
    // For a card that keeps the groups that are left.
    void keep_groups() { card_.keeps_groups = true; }
    // Whether the last bundle disabled MAC snooping on every VLAN, which takes the card's own MAC groups too.
    bool cleared_all_mac_groups() const { return cleared_all_mac_groups_; }

    forwarding expected() const;
    // Where each route may forward while the last bundle is only partly applied, as after a kill: to the ports of any
    // list that it was on before the bundle or after one of its updates.
    const std::map<route_name, std::set<std::string>>& destinations_during_last_bundle() const {
        return destinations_during_;
    }
    std::string expected_router_ports() const;
    census expected_counts() const;
    // Those that the card keeps on its chip while the database holds them without a route of their own.
    size_t expected_kept_groups() const;
    // Those of waiting routes, and of those that a RID took without queueing them.
    size_t expected_pending_records() const;
    // The groups of the (*, G)s that are stored without a RID: those that are only the parents of their (S, G)s, and
    // those of PIM-enabled VLANs whose RID was deleted.
    std::set<std::string> groups_without_a_rid() const;

private:
    struct oiflist {
        std::vector<uint32_t> ports;
        bool has_index;
        uint32_t alternate;  // 0, the RID's own alternate, or the RID itself
    };
    // A route that moves to a RID without an index goes on forwarding on the one it had. A route of a PIM-enabled
    // VLAN never waits in a queue: its RID only notes it until it leaves or the RID gets an index.
    struct placement {
        uint32_t forwards_on;
        uint32_t waits_on;
        uint32_t noted_on;
        uint32_t latest() const { return waits_on != 0 ? waits_on : noted_on != 0 ? noted_on : forwards_on; }
    };

    uint32_t below(size_t limit) { return static_cast<uint32_t>(random_() % limit); }
    bool is_taken(const route_name& name) const;
    bool is_installed(const route_name& name, uint32_t rid) const;
    route_name any_name();
    std::vector<uint32_t> any_ports();
    oiflist any_oiflist(uint32_t rid);
    void cut_off(uint32_t rid);
    // A (*, G) that forwards, its answer come, is kept by such a card when it leaves its RID.
    void keep_if_forwarding(const route_name& name, const placement& place);
    bool strands(const route_name& name, uint32_t leaving_rid = 0) const;
    bool is_unsettled(const route_name& name) const;

    void any_update();
    void join(const route_name& name, uint32_t rid);
    void join_router_ports(uint16_t vlan, uint32_t rid);
    void leave_router_ports(uint16_t vlan);
    void leave(const route_name& name);
    void update_rid(uint32_t rid);
    void delete_rid(uint32_t rid);
    void disable(uint16_t vlan, bool mac_groups);
    void set_router_ports(std::vector<uint32_t> ports);

    std::mt19937 random_;
    card_kind card_;
    uint16_t context_;
    uint32_t first_rid_;
    bool sends_pim_;
    std::map<uint32_t, oiflist> oiflists_;
    std::map<route_name, placement> routes_;
    std::vector<uint32_t> router_ports_;
    // A VLAN's own router ports, on a RID of their own; the RID only notes them while it has no index.
    std::map<uint16_t, placement> vlan_router_ports_;
    std::set<uint32_t> just_deleted_;
    std::set<route_name> just_programmed_;
    // Those first put on the chip in this bundle, whose answers are yet to come.
    std::set<route_name> just_installed_;
    std::set<route_name> kept_;
    std::vector<standin::record> bundle_;
    std::map<route_name, std::set<std::string>> destinations_during_;
    bool cleared_all_mac_groups_ = false;
};

}  // namespace harness
