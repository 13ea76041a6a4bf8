// The queues of routes that wait for their RID's destination index.

#include "platform/dakor.h"
#include "tarvik_base/linked.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_l2_db/rids.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Puts IP and MAC routes on the pending queue of RID 5 and checks its order, its entry count, the
// pending records in the store and what is freed. The tests insert straight into the database
// through queue() or send joins marked wait, then read the list back with queued(). That helper
// follows the RID's entry, so it may be called only while the entry exists, and the entry goes
// with its last route.
constexpr tarvik_mc_addr_t mac_group = tarvik_mac_addr({0x01, 0x00, 0x5e, 1, 2, 3});

// On RID 5 of context 1.
class RidQueue : public Embedded {
protected:
    void SetUp() override { boot(); }

    static uint32_t queue(uint32_t group, const tarvik_wait_t& wait = {.rid = 5}) {
        return tarvik_rid_insert_bd_gs_entry(1, 10, 10, group, 0, wait);
    }
    static tarvik_rid_entry_t* rid() { return tarvik_lookup_dravo_rid_entry(1, 5); }

    // Gives the routes in list order and, on each call, also checks that the RID's count matches
    // the length of the list.
    static std::vector<std::string> queued() {
        std::vector<std::string> routes;
        for (const tarvik_rid_bd_gs_entry_t& route : linked(rid()->pending_q)) {
            const std::string name = is_mac_route(route) ? "mac" : ipv4_text(route.group);
            routes.push_back(std::to_string(route.vlan) + " " + name);
        }
        EXPECT_EQ(rid()->num_entries, routes.size());
        return routes;
    }

    void queue_both_kinds_in_two_vlans() {
        send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 wait
                join vlan 10 mac 01:00:5e:01:02:03 rid 5 ports eth1/1 pim wait
                join vlan 20 group 239.1.1.1 rid 5 ports eth1/1 wait
                join vlan 10 group 239.1.1.2 source 10.0.0.9 rid 5 ports eth1/1 wait
                join vlan 20 mac 01:00:5e:01:02:03 rid 5 ports eth1/1 pim wait)");
    }
    // The IP records come first in the pair, the MAC records second.
    auto pending_records() {
        return std::pair(store().records(TARVIK_VELL_PENDING).size(), store().records(TARVIK_VELL_PENDING_MAC).size());
    }
};

TEST_F(RidQueue, NewestRouteComesFirstAndTheLastTakesTheRidAlong) {
    const size_t blocks = tracked_blocks();
    for (const uint32_t group : {1, 2, 3}) EXPECT_EQ(queue(group), 0);
    EXPECT_THAT(queued(), ElementsAre("10 0.0.0.3", "10 0.0.0.2", "10 0.0.0.1"));

    // These three keys each differ in one field from the queued group 2, so a delete that skipped
    // a field would take the route too early.
    EXPECT_FALSE(tarvik_rid_delete_bd_gs_entry(1, 11, 2, 0, 5)) << "another BD";
    EXPECT_FALSE(tarvik_rid_delete_bd_gs_entry(1, 10, 2, 9, 5)) << "another source";
    EXPECT_FALSE(tarvik_rid_delete_bd_gs_entry(1, 10, 2, 0, 6)) << "another RID";
    EXPECT_TRUE(tarvik_rid_delete_bd_gs_entry(1, 10, 2, 0, 5));
    EXPECT_THAT(queued(), ElementsAre("10 0.0.0.3", "10 0.0.0.1"));
    EXPECT_EQ(pending_count(), 2);

    for (const uint32_t group : {3, 1}) EXPECT_TRUE(tarvik_rid_delete_bd_gs_entry(1, 10, group, 0, 5));
    EXPECT_EQ(rid(), nullptr);
    EXPECT_EQ(tracked_blocks(), blocks);
}

TEST_F(RidQueue, RouteThatWaitsAlreadyOnlyTakesTheNewAlternate) {
    mfib_disable_tracing = 0;
    queue(1, {.rid = 5, .alt_rid = 6, .epoch = 1});
    EXPECT_THAT(take_log(),
                HasSubstr("tarvik_rid_insert_bd_gs_entry_cmn: BD_G_S 10:0.0.0.1:0.0.0.0 Inserted into RID"));
    // The repeat returns a nonzero code although it changes the entry: alt_rid goes from 6 to 7,
    // while the epoch stays 1.
    EXPECT_EQ(queue(1, {.rid = 5, .alt_rid = 7, .epoch = 2}), 0x82000e);
    EXPECT_THAT(
        take_log(),
        HasSubstr("tarvik_rid_insert_bd_gs_entry_cmn: BD_G_S 10:0.0.0.1:0.0.0.0 already found in rid 5 pending Q"));
    ASSERT_THAT(queued(), SizeIs(1));
    EXPECT_EQ(rid()->pending_q->alt_rid, 7);
    EXPECT_EQ(rid()->pending_q->epoch, 1);

    // An SVI route is not queued. It only leaves its alternate, 8, on the RID entry itself, so the
    // pending count stays 1.
    EXPECT_EQ(queue(2, {.rid = 5, .alt_rid = 8, .is_svi = true}), 0);
    EXPECT_EQ(rid()->alt_rid, 8);
    EXPECT_EQ(pending_count(), 1);

    // With use_alt the route waits on alt_rid 5 instead of rid 4, and so lands in front of group
    // 1.
    queue(3, {.rid = 4, .alt_rid = 5, .use_alt = true});
    EXPECT_THAT(queued(), ElementsAre("10 0.0.0.3", "10 0.0.0.1"));
}

TEST_F(RidQueue, FloodingRouteIsNotTakenForAMacGroup) {
    tarvik_rid_insert_bd_mac_entry(1, 10, 10, mac_group, {.rid = 5});
    // Both kinds share one list, so a search for group 0 and source 0 must not stop at the MAC
    // route.
    EXPECT_EQ(tarvik_rid_find_bd_gs_entry(1, 10, 0, 0, 5), nullptr);
    EXPECT_FALSE(tarvik_rid_delete_bd_gs_entry(1, 10, 0, 0, 5));
    EXPECT_EQ(queue(0), 0);
    EXPECT_THAT(queued(), ElementsAre("10 0.0.0.0", "10 mac"));

    EXPECT_FALSE(tarvik_rid_delete_bd_mac_entry(1, 10, TARVIK_MAC_FLODO_GROUP, 5));
    EXPECT_TRUE(tarvik_rid_delete_bd_mac_entry(1, 10, mac_group, 5));
    EXPECT_THAT(queued(), ElementsAre("10 0.0.0.0"));
}

TEST_F(RidQueue, VlanClearTakesOneKindOfRouteWithItsRecords) {
    queue_both_kinds_in_two_vlans();
    // Takes both IP routes of VLAN 10, with and without a source, and leaves its MAC route: the
    // records go from 3 and 2 to 1 and 2.
    send("disable vlan 10");
    EXPECT_THAT(queued(), ElementsAre("20 mac", "20 239.1.1.1", "10 mac"));
    EXPECT_THAT(pending_records(), Pair(1, 2));

    send("mac-disable vlan 20");
    EXPECT_THAT(queued(), ElementsAre("20 239.1.1.1", "10 mac"));
    EXPECT_THAT(pending_records(), Pair(1, 1));
    EXPECT_EQ(pending_count(), 2);
}

TEST_F(RidQueue, DestroyedTreeTakesThePendingRecordsAlong) {
    queue_both_kinds_in_two_vlans();
    EXPECT_THAT(pending_records(), Pair(3, 2));
    current_dravo_context = tarvik_dravo_find(1);
    avl_destroy(current_dravo_context->rid_tree);
    send("rid-delete rid 5");
    EXPECT_THAT(pending_records(), Pair(0, 0));
    EXPECT_EQ(pending_count(), 0);
}

TEST_F(RidQueue, RouteIsNotQueuedWithoutMemoryOrContext) {
    // The tree, the RID entry and the route.
    for (const unsigned nth : {1, 2, 3}) {
        // Without the tree each round has to allocate all three blocks again, so nth keeps its
        // meaning from round to round.
        avl_destroy(tarvik_dravo_find(1)->rid_tree);
        fail(fault::allocation, nth);
        EXPECT_EQ(queue(1), 0x830002) << nth;
    }
    // The last round failed on the route alone, so the RID entry exists here with an empty list.
    EXPECT_THAT(queued(), IsEmpty());
    EXPECT_EQ(pending_count(), 0);
    EXPECT_EQ(tarvik_rid_insert_bd_gs_entry(2, 10, 10, 1, 0, {.rid = 5}), 0x830002);
}

}  // namespace
}  // namespace harness
