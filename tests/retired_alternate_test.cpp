// A retired list as the alternate of routes that wait: whichever way a route came to name it, in its queue or only
// noted, before a restart or after, it waits on without an alternate; what names another alternate keeps that.

#include "tarvik_dest_index/di.h"
#include "tarvik_l2_db/rids.h"
#include "tarvik_vell/layouts.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// The alternates that the RID entries, their routes and their records name, each by where it is named.
using alternates = std::map<std::string, uint32_t>;

struct waiting_road {
    const char* name;
    // Each route waits on RID 7 or 8. A route that another joins after it leaves the entry naming the other's
    // alternate.
    const char* joins;
    // If set, the joins are sent in an earlier life and the lists are deleted after a restart, so
    // the names come from the store.
    bool restarts;
};
void PrintTo(const waiting_road& road, std::ostream* out) { *out << road.name; }

class RetiredAlternate : public Embedded, public WithParamInterface<waiting_road> {
protected:
    // The hook is set after start() and has to be set again in each process that starts the
    // program, as the test does after an earlier life.
    void start_on_a_card_that_notes_routes() {
        start();
        // A route on a VLAN that routes multicast only notes its RID.
        tarvik_platform_info.ip_route_di_on_mroute_enabled_vlan = [] { return true; };
    }

    // Gathers every place into one map, so that a single comparison shows both an alternate that
    // was not forgotten and one that was forgotten wrongly. The keys hold RID and group but no
    // VLAN or source, which is enough because the roads join in VLAN 30 only and name no source.
    alternates named() {
        alternates names;
        for (const uint32_t rid : {7, 8}) {
            const tarvik_rid_entry_t* const entry = tarvik_lookup_dravo_rid_entry(1, rid);
            // A RID without an entry adds no names; one that vanishes during a delete therefore
            // shows as missing keys in the comparison.
            if (!entry) continue;
            names[formatted("entry %u", rid)] = entry->alt_rid;
            // A waiting route stands in the queue or is merely noted, depending on its join, so
            // both lists are walked.
            for (const auto* routes : {entry->pending_q, entry->noted}) {
                for (const auto& route : linked(routes)) {
                    names[formatted("route %u 0x%x", rid, route.group)] = route.alt_rid;
                }
            }
        }
        // The records are read from the store itself, as the next start would find them; an
        // alternate cleared only in memory would still be named here.
        for (const auto& [key, value] : store().records(TARVIK_VELL_PENDING)) {
            const auto stored = load<tarvik_vell_pending_key>(key);
            names[formatted("record %u 0x%x", stored.rid, stored.group)] =
                load<tarvik_vell_pending_data>(value).alt_rid;
        }
        return names;
    }
};

INSTANTIATE_TEST_SUITE_P(, RetiredAlternate, ValuesIn([] {
                             const waiting_road roads[] = {
                                 {"queued",
                                  "join vlan 30 group 239.1.1.4 rid 7 ports eth1/5 alt-rid 0x80000005 wait\n"
                                  "join vlan 30 group 239.1.1.4 rid 8 ports eth1/6 alt-rid 0x80000009 wait"},
                                 {"noted",
                                  "join vlan 30 group 239.1.1.4 rid 7 ports eth1/5 alt-rid 0x80000005 pim wait\n"
                                  "join vlan 30 group 239.1.1.4 rid 8 ports eth1/6 alt-rid 0x80000009 pim wait"},
                                 {"queued_again_with_another",
                                  "join vlan 30 group 239.1.1.4 rid 7 ports eth1/5 alt-rid 0x80000009 wait\n"
                                  "join vlan 30 group 239.1.1.4 rid 7 alt-rid 0x80000005 wait\n"
                                  "join vlan 30 group 239.1.1.6 rid 7 alt-rid 0x80000009 wait\n"
                                  "join vlan 30 group 239.1.1.5 rid 8 ports eth1/6 alt-rid 0x80000005 wait\n"
                                  "join vlan 30 group 239.1.1.5 rid 8 alt-rid 0x80000009 wait"},
                                 {"noted_again_with_another",
                                  "join vlan 30 group 239.1.1.4 rid 7 ports eth1/5 alt-rid 0x80000009 pim wait\n"
                                  "join vlan 30 group 239.1.1.4 rid 7 alt-rid 0x80000005 pim wait\n"
                                  "join vlan 30 group 239.1.1.6 rid 7 alt-rid 0x80000009 pim wait\n"
                                  "join vlan 30 group 239.1.1.5 rid 8 ports eth1/6 alt-rid 0x80000005 pim wait\n"
                                  "join vlan 30 group 239.1.1.5 rid 8 alt-rid 0x80000009 pim wait"},
                                 {"noted_then_queued_with_another",
                                  "join vlan 30 group 239.1.1.4 rid 7 ports eth1/5 alt-rid 0x80000009 pim wait\n"
                                  "join vlan 30 group 239.1.1.4 rid 7 alt-rid 0x80000005 wait\n"
                                  "join vlan 30 group 239.1.1.5 rid 8 ports eth1/6 alt-rid 0x80000005 wait\n"
                                  "join vlan 30 group 239.1.1.5 rid 8 alt-rid 0x80000009 pim wait"},
                                 {"beside_a_route_of_another",
                                  "join vlan 30 group 239.1.1.4 rid 7 ports eth1/5 alt-rid 0x80000005 wait\n"
                                  "join vlan 30 group 239.1.1.5 rid 7 alt-rid 0x80000009 wait\n"
                                  "join vlan 30 group 239.1.1.6 rid 8 ports eth1/6 alt-rid 0x80000005 pim wait"},
                                 {"beside_one_that_left",
                                  "join vlan 30 group 239.1.1.4 rid 7 ports eth1/5 alt-rid 0x80000005 wait\n"
                                  "join vlan 30 group 239.1.1.5 rid 7 alt-rid 0x80000009 wait\n"
                                  "leave vlan 30 group 239.1.1.5 rid 7 alt-rid 0x80000009\n"
                                  "join vlan 30 group 239.1.1.5 rid 7 alt-rid 0x80000009 wait"},
                             };
                             std::vector<waiting_road> cases;
                             // Seven roads give fourteen cases. The first push leaves restarts at
                             // false, as the table does not set it; the second repeats the same
                             // joins with a restart.
                             for (const waiting_road& road : roads) {
                                 cases.push_back(road);
                                 cases.push_back({road.name, road.joins, true});
                             }
                             return cases;
                         }()),
                         [](const auto& each) {
                             // Both cases of a road share its name, and test names must be unique,
                             // so the suffix tells them apart, as in "queued" and
                             // "queued_before_a_restart".
                             return std::string(each.param.name) + (each.param.restarts ? "_before_a_restart" : "");
                         });

// Lists 5 and 9 retire in turn, with their alternates.
TEST_P(RetiredAlternate, IsForgottenByWhatNamedItAndOnlyByThat) {
    const auto story = [&] {
        start_on_a_card_that_notes_routes();
        peers().create_context(1);
        // The leaves take the routes away but not the lists: 5 and 9 and their alternates stay
        // until their rid-delete, so the joins that follow can still name them as alternates.
        send(
            "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/3\n"
            "leave vlan 10 group 239.1.1.1 rid 5 alt-rid 0x80000005\n"
            "join vlan 10 group 239.1.1.2 rid 9 ports eth1/2 alt-rid 0x80000009 alt-ports eth1/4\n"
            "leave vlan 10 group 239.1.1.2 rid 9 alt-rid 0x80000009");
        send(GetParam().joins);
    };
    if (GetParam().restarts) {
        // The restart lies between the joins and the deletes, so the entries and routes that
        // named() finds in memory are restored ones.
        earlier_life(story);
        start_on_a_card_that_notes_routes();
    } else {
        story();
    }

    // Deleting one list at a time shows that the other is left alone. On the road "queued", the
    // delete of RID 5 clears what is named under RID 7, while RID 8 goes on naming 0x80000009
    // until RID 9 is deleted in the second pass.
    for (const uint32_t rid : {5, 9}) {
        SCOPED_TRACE(formatted("rid %u", rid));
        const alternates before = named();
        alternates expected = before;
        for (auto& [where, alt_rid] : expected) {
            // The alternate's RID is the primary's with the top bit set, so 5 gives 0x80000005.
            // The names that match are expected to read 0, and the others keep their value.
            if (alt_rid == (rid | TARVIK_ALT_RID_BIT)) alt_rid = 0;
        }
        // Without this check, a road that never named the alternate would pass without testing
        // anything.
        ASSERT_NE(expected, before) << "nothing names the alternate";
        // Only the primary RID is named here; its alternate has to go with it, and the waiting
        // routes have to stay, since a missing key would also make the maps differ.
        send(formatted("rid-delete rid %u", rid));
        EXPECT_EQ(named(), expected);
    }
}

}  // namespace
}  // namespace harness
