// Routes that wait for their RID's index, and the RID updates and deletes that end the wait.

#include "platform/dakor.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/rids.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Follows routes that wait for a RID's index from the join that queues them to the update, delete,
// move or leave that ends the wait. Messages go in as text through send(), and the outcome is read
// from three places that have to agree: the pending counter, the stored pending records and the
// routes on the chip. The shared helper checks the first two together after a batch of messages.
// It suits queued routes only, since a route that is merely noted has a record but is not counted.
// Some tests replace platform hooks after the boot to reach such cases.
class WaitingRoutes : public Embedded {
protected:
    void SetUp() override { boot(); }

    void expect_waiting_after(const std::string& updates, uint32_t count) {
        SCOPED_TRACE(updates);
        send(updates);
        EXPECT_EQ(pending_count(), count);
        EXPECT_THAT(store().records(TARVIK_VELL_PENDING), SizeIs(count));
    }
};

TEST_F(WaitingRoutes, CounterAndRecordsFollowTheQueues) {
    expect_waiting_after("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 wait", 1);
    // Repeating a join must not queue the route twice, so the count stays at 1.
    expect_waiting_after("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 wait", 1);
    expect_waiting_after("join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 5 wait", 2);
    // The group route moves from RID 5 to RID 6, which leaves the source route on 5 and still
    // makes two.
    expect_waiting_after("join vlan 10 group 239.1.1.1 rid 6 old-rid 5 ports eth1/2 wait", 2);
    expect_waiting_after("join vlan 10 group 239.1.1.2 rid 6 wait", 3);
    // Only the source route was left on RID 5. The two group routes on RID 6 keep waiting.
    expect_waiting_after("rid-delete rid 5", 2);
    expect_waiting_after("join vlan 10 group 239.1.1.2 rid 7 old-rid 6 ports eth1/3", 1);

    // Three requests make the index; the route that the chip then refuses waits no longer either.
    fail(fault::chip_request, 4);
    expect_waiting_after("rid-update rid 6", 0);
    // Nothing is left to replay, so neither update may bring the refused route back, and the leave
    // must not take the counter below zero.
    expect_waiting_after("rid-update rid 5\n rid-update rid 6\n leave vlan 10 group 239.1.1.1 rid 6", 0);
    EXPECT_THAT(chip().routes, ElementsAre(Key(route_name{10, "239.1.1.2"})));
}

TEST_F(WaitingRoutes, MoveIsTracedBeforeTheOldWaitEnds) {
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 wait");
    mfib_disable_tracing = 0;
    take_log();

    expect_waiting_after("join vlan 10 group 239.1.1.1 rid 6 old-rid 5 ports eth1/2 wait", 1);
    const std::string trace = take_log();
    const size_t found = trace.find("RID 6 exists in TARVIK.\n");
    ASSERT_NE(found, std::string::npos);
    // The search starts at the first message, so it succeeds only if the old wait ends after the
    // new RID has been traced.
    EXPECT_NE(trace.find("tarvik_vell_delete_pending_entry: Successful\n", found), std::string::npos);

    // The route now waits on RID 6, so naming 5 as the old RID ends no wait. It is queued on 7 as
    // well, and the count goes from 1 to 2.
    expect_waiting_after("join vlan 10 group 239.1.1.1 rid 7 old-rid 5 ports eth1/3 wait", 2);
    EXPECT_THAT(take_log(), Not(HasSubstr("exists in TARVIK")));
}

TEST_F(WaitingRoutes, RouteThatIsOnlyNotedIsNotCounted) {
    // With this hook returning true, a waiting join marked pim is noted at the RID instead of
    // being queued for installation.
    tarvik_platform_info.ip_route_di_on_mroute_enabled_vlan = [] { return true; };
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/2 pim wait");
    EXPECT_EQ(pending_count(), 0);

    send("rid-update rid 5");
    // The update gives an index to both the RID's DI and the alternate one, hence 2, but the
    // listing shows no route because a noted one is not installed.
    EXPECT_EQ(chip().listing, "router ports -\nindices in use 2\n");
    EXPECT_EQ(pending_count(), 0);
}

TEST_F(WaitingRoutes, RouteThatIsOnlyNotedKeepsItsRecordNoLongerThanItsWait) {
    tarvik_platform_info.ip_route_di_on_mroute_enabled_vlan = [] { return true; };
    const auto stored_rids = [&] {
        std::vector<uint32_t> rids;
        // The key of a pending record begins with the RID, so the list tells which RID a route
        // waits on and not just how many wait.
        for (const auto& [key, value] : store().records(TARVIK_VELL_PENDING)) rids.push_back(load<uint32_t>(key, 0));
        return rids;
    };
    // Each way of ending the wait starts from a fresh join, and the ASSERT makes sure that there
    // was a record to remove.
    for (const char* ending :
         {"leave vlan 10 group 239.1.1.1 rid 5 pim", "rid-update rid 5", "rid-delete rid 5", "disable vlan 10"}) {
        SCOPED_TRACE(ending);
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 pim wait");
        ASSERT_THAT(stored_rids(), ElementsAre(5));
        send(ending);
        EXPECT_THAT(stored_rids(), IsEmpty());
        EXPECT_THAT(show(TARVIK_CMD_SHOW_PENDING), Not(HasSubstr("239.1.1.1")));
    }

    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 pim wait");
    // Moving a noted route has to replace its record: one left under RID 5 would show up as a
    // second element.
    send("join vlan 10 group 239.1.1.1 rid 6 old-rid 5 ports eth1/2 pim wait");
    EXPECT_THAT(stored_rids(), ElementsAre(6));
    EXPECT_EQ(pending_count(), 0);
}

// The newest join says how the route waits, so that the RID entry holds it once and as its record has it.
TEST_F(WaitingRoutes, RouteThatIsQueuedAndNotedInTurnLeavesNothingBehind) {
    tarvik_platform_info.ip_route_di_on_mroute_enabled_vlan = [] { return true; };
    const std::string queued = "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 wait\n";
    const std::string noted = "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 pim wait\n";
    for (const std::string& joins : {queued + noted, noted + queued}) {
        SCOPED_TRACE(joins);
        send(joins);
        // The last join decides: queued then noted gives 0, noted then queued gives 1. An earlier
        // form left in place would make the first case 1.
        EXPECT_EQ(pending_count(), joins.ends_with(queued) ? 1 : 0);
        send("leave vlan 10 group 239.1.1.1 rid 5 pim");
        EXPECT_EQ(pending_count(), 0);
        EXPECT_THAT(store().records(TARVIK_VELL_PENDING), IsEmpty());
        // The RID entry goes with its last waiting route. If the route were still held in its
        // other form, the entry would remain.
        EXPECT_EQ(tarvik_lookup_dravo_rid_entry(1, 5), nullptr);
    }
}

// A corvet card takes the router ports of single VLANs.
class WaitingRouterPorts : public Embedded {
protected:
    void SetUp() override { boot("corvet-line"); }
};

TEST_F(WaitingRouterPorts, LeaveTakesTheirRecord) {
    send("join vlan 10 group 0.0.0.0 rid 5 ports eth1/1 wait");
    ASSERT_THAT(store().records(TARVIK_VELL_PENDING), SizeIs(1));
    send("leave vlan 10 group 0.0.0.0 rid 5");
    EXPECT_THAT(store().records(TARVIK_VELL_PENDING), IsEmpty());
}

TEST_F(WaitingRoutes, LeaveInAVlanWithoutEntryEndsTheWait) {
    expect_waiting_after(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 wait
                            join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 5 wait
                            join vlan 20 group 239.1.1.1 rid 5 wait)",
                         3);
    // VLAN 10 has no entry, as its routes have only waited so far. The leave therefore reports an
    // error, yet it must still end the wait.
    expect_waiting_after("leave vlan 10 group 239.1.1.1 rid 5", 2);
    EXPECT_THAT(take_log(), HasSubstr("tarvik_process_igmp_delete_msg: returned err 0x82000c"));
    // The wait is on RID 5, which this leave names only as the alternate. That is enough to find
    // it, so the count drops from 2 to 1.
    expect_waiting_after("leave vlan 10 group 239.1.1.1 source 10.0.0.9 rid 6 alt-rid 5", 1);

    send("rid-update rid 5");
    EXPECT_THAT(chip().routes, ElementsAre(Key(route_name{20, "239.1.1.1"})));
}

TEST_F(WaitingRoutes, LeaveAndReplayTraceTheirStepsInOrder) {
    // The first join is installed and so creates the entry for VLAN 10. VLAN 20 has just a waiting
    // route and gets none, which is why the two leaves below trace differently.
    send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
            join vlan 10 group 239.1.1.2 rid 6 wait
            join vlan 20 group 239.1.1.3 rid 6 wait
            join vlan 10 group 239.1.1.4 rid 6 wait)");
    mfib_disable_tracing = 0;
    take_log();

    send("leave vlan 10 group 239.1.1.2 rid 6");
    // The pattern in the middle lets other lines come between the two messages but fixes their
    // order.
    EXPECT_THAT(take_log(), ContainsRegex("tarvik_process_igmp_delete_msg: rcvd igmp delete msg for dravo 1, vlan 10 "
                                          "group 239.1.1.2, source 0.0.0.0 rid 6\n(.|\n)*"
                                          "Deleted group 239.1.1.2 source 0.0.0.0 from rid 6 tree in dravo 1"));
    send("leave vlan 20 group 239.1.1.3 rid 6");
    EXPECT_THAT(take_log(), AllOf(Not(HasSubstr("rcvd igmp delete msg")), HasSubstr("Deleted group 239.1.1.3"),
                                  HasSubstr("vlan entry for dravo:1, vlan:20 not found in DB")));

    send("rid-update rid 6");
    // Here the gap may not contain a line break, so the success message has to be on the line
    // right after the one about the ended wait.
    EXPECT_THAT(take_log(), ContainsRegex("tarvik_vell_delete_pending_entry: Successful\n[^\n]*"
                                          "tarvik_process_rid_update_msg, update of bd_gs entry for "
                                          "\\(10, 239.1.1.4, 0.0.0.0\\) Succeeded\n"));
}

TEST_F(WaitingRoutes, RouteThatBringsTheIndexProgramsTheDisOfAWaitingOne) {
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/2 wait");
    // This join names no ports and does not wait. It uses the list that the first join brought,
    // and it obtains the indices for both DIs while the first route goes on waiting.
    send("join vlan 10 group 239.1.1.2 rid 5 alt-rid 0x80000005");
    EXPECT_THAT(chip().routes, SizeIs(1));
    EXPECT_EQ(chip().to({10, "239.1.1.2"}), "eth1/1");

    std::vector<uint32_t> stored_indices;
    // The index is at offset 4 of a DI record. Both DIs must have theirs stored, or a restart
    // could not restore them.
    for (const auto& [key, value] : store().records(TARVIK_VELL_DI)) stored_indices.push_back(load<uint32_t>(value, 4));
    EXPECT_THAT(stored_indices, ElementsAre(0x2000001, 0x2000002));

    send("rid-update rid 5");
    // The update installs the waiting route on the existing DI, so the number of indices stays at
    // 2.
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
    EXPECT_EQ(chip().indices_in_use, 2);
}

TEST_F(WaitingRoutes, RidUpdateGivesTheAlternateDiTheOtherRegionsDvif) {
    send("join vlan 10 group 239.1.1.1 rid 5 fabric-port eth1/9 alt-rid 0x80000005 wait");
    // The alternate's value differs from the RID's in bit 0x800: 0x5 gives 0x805 and 0x805 gives
    // 0x5. Bits above that are dropped, so 0x1805 gives 0x5 too.
    for (const auto& [dvif, alternate] : {std::pair{0x5U, 0x805}, {0x805U, 0x5}, {0x1805U, 0x5}}) {
        // Queued again in each pass, so that every update has a waiting route to replay.
        send("join vlan 10 group 239.1.1.2 rid 5 alt-rid 0x80000005 wait");
        send({rid_update(5, dvif)});
        std::vector<uint16_t> stored;
        for (const auto& [key, value] : store().records(TARVIK_VELL_OIF)) stored.push_back(load<uint16_t>(value, 6));
        EXPECT_THAT(stored, ElementsAre(dvif, alternate));
    }
}

// The card is asked for an index only by a DI that holds none, so that a RID's routes all stay on one index.
uint32_t (*card_allocator)(tarvik_di_t*);
std::vector<uint32_t> held_when_asked;

TEST_F(WaitingRoutes, DiThatHasAnIndexKeepsIt) {
    card_allocator = tarvik_platform_info.dest_index_alloc;
    tarvik_platform_info.dest_index_alloc = [](tarvik_di_t* di) {
        // Noted before the allocator runs, since afterwards the DI may already hold the new index.
        held_when_asked.push_back(di->dest_index);
        return card_allocator(di);
    };
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    send("rid-update rid 5");
    // RID and alternate are the same here, so one DI serves as both and may ask just once. With
    // the request for RID 5 that makes two in all.
    send("join vlan 10 group 239.1.1.2 rid 6 ports eth1/2 alt-rid 6 wait\n rid-update rid 6");
    EXPECT_THAT(held_when_asked, ElementsAre(TARVIK_NO_DEST_INDEX, TARVIK_NO_DEST_INDEX));
    EXPECT_EQ(chip().indices_in_use, 2);

    // A refused reprogramming leaves the DI on the index that its routes use and its record names.
    fail(fault::chip_request);
    send("rid-update rid 5");
    const uint32_t index = chip().routes.at({10, "239.1.1.1"}).index;
    EXPECT_EQ(tarvik_di_index_db_find(5)->dest_index, index);
    std::vector<uint32_t> stored_indices;
    for (const auto& [key, value] : store().records(TARVIK_VELL_DI)) stored_indices.push_back(load<uint32_t>(value, 4));
    // Chip, DI and record must name the same index after the refusal. A DI that let go of it would
    // have its next programming miss the routes that still point there.
    EXPECT_THAT(stored_indices, Contains(index));
    EXPECT_THAT(held_when_asked, SizeIs(2));
}

TEST_F(WaitingRoutes, ReplayThatTheDatabaseStopsIsRepeatedByTheNextUpdate) {
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 wait\n join vlan 10 group 239.1.1.2 rid 5 wait");
    fail(fault::allocation);
    send("rid-update rid 5");
    EXPECT_THAT(take_log(), HasSubstr("Insert into BD_G 10:239.1.1.2 tree failed"));
    EXPECT_THAT(chip().routes, IsEmpty());
    // Both routes stay queued, including the one whose insertion did not fail. Dropping either
    // would leave the next update nothing to install it from.
    EXPECT_EQ(pending_count(), 2);

    expect_waiting_after("rid-update rid 5", 0);
    EXPECT_THAT(chip().routes, SizeIs(2));
}

TEST_F(WaitingRoutes, RidDeleteDropsTheAlternateDiAndItsQueueToo) {
    const store_view empty = store();
    const size_t blocks = tracked_blocks();
    send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/2 wait
            join vlan 10 group 239.1.1.2 rid 0x80000005 wait)");
    expect_waiting_after("rid-delete rid 5", 0);
    // Comparing the whole store and the number of tracked blocks with their state before the joins
    // also catches leftovers that the pending counter does not show, such as DI records.
    EXPECT_TRUE(store() == empty);
    EXPECT_EQ(tracked_blocks(), blocks);
}

// It takes them off as a leave would, wherever they send their traffic to the RID's DI or its alternate, and leaves
// the others alone: a route that names the RID's alternate only as its own alternate keeps its list.
TEST_F(WaitingRoutes, RidDeleteTakesTheRoutesInstalledOnItAlong) {
    // RID 5 is involved differently in each route: the first has moved away from it to RID 6, the
    // second and the MAC route use it, and the third names only its alternate.
    send(R"(join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 5 ports eth1/1
            join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 6 old-rid 5 ports eth1/2
            join vlan 10 group 239.1.1.2 rid 5 alt-rid 0x80000005 alt-ports eth1/3
            join vlan 10 group 239.1.1.3 source 10.0.0.8 rid 7 ports eth1/5 alt-rid 0x80000005
            join vlan 20 mac 01:00:5e:01:02:03 rid 5 pim)");
    // DIs are the card's, so another context's route on the RID goes as well.
    peers().create_context(2);
    peers().context = 2;
    send("join vlan 30 group 239.1.1.4 rid 5");
    peers().context = 1;
    // The group's own entry holds a DI although just its source route was joined. That DI has to
    // be let go when the RID is deleted, while the entry itself stays and is read again below.
    const tarvik_bd_g_entry_t& parent = *tarvik_lookup_bd_g_entry(1, 10, ip("239.1.1.1"));
    ASSERT_NE(parent.di.get(), nullptr);
    ASSERT_THAT(chip().routes, SizeIs(5));
    take_log();

    send("rid-delete rid 5");
    EXPECT_EQ(parent.di.get(), nullptr);
    EXPECT_THAT(chip().routes, ElementsAre(Key(route_name{10, "239.1.1.1", "10.0.0.9"}),
                                           Key(route_name{10, "239.1.1.3", "10.0.0.8"})));
    // The remaining indices are those of RIDs 6 and 7. The ones of RID 5 and its alternate have
    // been given back.
    EXPECT_EQ(chip().indices_in_use, 2);
    EXPECT_EQ(counter("Total HW entries"), 2);
    EXPECT_EQ(show(TARVIK_CMD_SHOW_INTERNAL).find("239.1.1.2"), std::string::npos);
    EXPECT_EQ(take_log(), "");
    EXPECT_EQ(store().route_records(2), 0);

    // These leaves name no RID. Once both are done, no record may be left, not even for the group
    // entry that lost its DI.
    send("leave vlan 10 group 239.1.1.1 source 10.0.0.9\n leave vlan 10 group 239.1.1.3 source 10.0.0.8");
    EXPECT_EQ(store().route_records(), 0);
    EXPECT_EQ(counter("Total HW entries"), 0);
}

// The DIs are the card's, so a route that waits on the RID in another context could never be installed on it: a
// later list of that RID may name other ports.
TEST_F(WaitingRoutes, RidDeleteEndsTheWaitsOnItInEveryContext) {
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    peers().create_context(2);
    peers().context = 2;
    // The first route waits on the RID to be deleted. The second waits on RID 6 and has the
    // deleted RID's alternate only as its own alternate, so its wait must survive.
    send("join vlan 30 group 239.1.1.4 rid 5 wait\n join vlan 30 group 239.1.1.5 rid 6 alt-rid 0x80000005 wait");
    ASSERT_THAT(store().records(TARVIK_VELL_PENDING, 2), SizeIs(2));
    peers().context = 1;

    // Sent in context 1, yet it has to look through the queues of context 2 as well.
    send("rid-delete rid 5");
    EXPECT_THAT(store().records(TARVIK_VELL_PENDING, 2), SizeIs(1));
    EXPECT_EQ(tarvik_lookup_dravo_rid_entry(2, 5), nullptr);
    // The alternate's entry goes too, although the surviving route named it. That route is still
    // found through RID 6.
    EXPECT_EQ(tarvik_lookup_dravo_rid_entry(2, 0x80000005), nullptr);
    EXPECT_EQ(tarvik_dravo_find(2)->stats->pending_entries, 1);
}

}  // namespace
}  // namespace harness
