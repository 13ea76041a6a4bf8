// A chip that refuses a route or an index, at once or in its answer.

#include "platform/dakor.h"
#include "standin/card/card.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_msg_handlers/answers.h"
#include "tests/support/card_calls.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Arms a refusal of the chip's nth request or answer, sends joins, leaves or RID updates, and
// checks that chip, database and store still agree and that a later message can recover. The
// numbers given to fail follow the order of requests: a RID without an index asks for one,
// programs it and programs its remap, and the route comes fourth; a third argument refuses that
// many in a row. Most tests let the chip answer by itself, while those about units and late
// failures hand an answer to the handler directly. Tests that need the route to be the first
// request give its RID an index beforehand.
class RefusingChip : public Embedded {
protected:
    // The hardware counter is checked beside the routes themselves, as an undo could take a route
    // off and forget to count it.
    void expect_no_routes() {
        EXPECT_THAT(chip().routes, IsEmpty());
        EXPECT_EQ(store().route_records(), 0);
        EXPECT_EQ(tarvik_lookup_dravo_vlan_entry(1, 10), nullptr);
        EXPECT_EQ(counter("Total HW entries"), 0);
    }

    static int32_t answer(uint8_t unit, uint32_t status, uint16_t vlan = 10) {
        return tarvik_pi_handle_v4_route_create_response(0, vlan, 0, ip("239.1.1.1"), unit, status, 77);
    }
};

TEST_F(RefusingChip, RefusedRouteLeavesDatabaseChipAndStore) {
    boot();
    // Both RIDs get their indices beforehand.
    send(R"(join vlan 10 group 239.9.9.9 rid 5 ports eth1/1
            join vlan 10 group 239.9.9.9 rid 6 ports eth1/2
            leave vlan 10 group 239.9.9.9)");
    // Counted once the RIDs have their memory, so that any difference later is memory that a
    // refused route left behind.
    const size_t blocks = tracked_blocks();

    // Sixteen combinations share one life, so each has to end in the state it began with or the
    // next would fail as well.
    for (const uint32_t source : {0U, ip("10.0.0.9")}) {
        for (const bool existed : {false, true}) {
            for (const bool is_replayed : {false, true}) {
                for (const fault kind : {fault::chip_request, fault::chip_answer}) {
                    const bool at_once = kind == fault::chip_request;
                    SCOPED_TRACE(formatted("source %x, existed %d, replayed %d, at once %d", source, existed,
                                           is_replayed, at_once));
                    route refused{.vlan = 10, .group = ip("239.1.1.1"), .source = source, .rid = 5};
                    // With a route on RID 5 already there, the refused join is a move to RID 6.
                    // The old route is expected to go as well, not to stay on RID 5.
                    if (existed) send({join(refused)});
                    refused.rid = 6;
                    refused.waits = is_replayed;

                    // A RID update programs the index and its remap before the route.
                    fail(kind, is_replayed && at_once ? 3 : 1);
                    // A waiting join asks nothing of the chip, so the armed count starts with the
                    // RID update: index 1, remap 2, route 3. The RID has its index already, so no
                    // request is made to get one.
                    send({join(refused)});
                    if (is_replayed) send({rid_update(6)});
                    EXPECT_THAT(take_log(), ContainsRegex("HW update of bd_gs? entry for .* failed"));
                    expect_no_routes();
                    EXPECT_EQ(tracked_blocks(), blocks);
                }
            }
        }
    }
}

// The two refused routes share VLAN and group with a good one that came back from the store.
// Undoing them must not remove the entries that the good one still hangs on.
TEST_F(RefusingChip, RefusedRouteTakesNoOtherWithIt) {
    earlier_life([&] {
        boot();
        send("join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 5 ports eth1/1");
    });
    start();
    for (const fault kind : {fault::chip_request, fault::chip_answer}) {
        fail(kind);
        send("join vlan 10 group 239.1.1.1 source 10.0.0.8 rid 5");
        // The first refusal is used up by the join before, so the group's join needs one of its
        // own.
        fail(kind);
        send("join vlan 10 group 239.1.1.1 rid 5");
        EXPECT_THAT(chip().routes, ElementsAre(Key(route_name{10, "239.1.1.1", "10.0.0.9"})));
    }
    send("leave vlan 10 group 239.1.1.1 source 10.0.0.9");
    expect_no_routes();
}

// The chip keeps the old route when it refuses both the move and the delete; so does tarvik, which then programs it
// with the same join or takes it off with the leave, and gives the old index back after that.
TEST_F(RefusingChip, RefusedMoveWhoseDeleteIsRefusedTooKeepsTheRouteForTheNextJoinOrLeave) {
    boot();
    for (const char* const source : {"", " source 10.0.0.9"}) {
        for (const bool joins_again : {false, true}) {
            SCOPED_TRACE(formatted("source '%s', joins again %d", source, joins_again));
            const route_name name{10, "239.1.1.1", *source ? "10.0.0.9" : "*"};
            const std::string route = std::string("vlan 10 group 239.1.1.1") + source;
            send("join " + route + " rid 5 ports eth1/1");
            const size_t records = store().route_records();
            // The move waits, so the route stays on RID 5's index until the RID update below.
            send("join " + route + " rid 6 ports eth1/2 wait");
            // Three requests make the index; then the route and its delete are refused.
            fail(fault::chip_request, 4, 2);
            send("rid-update rid 6");
            EXPECT_THAT(take_log(), ContainsRegex("tarvik_process_rid_update_msg: Hw delete of BD_GS? entry failed"));
            // The failed delete leaves the chip forwarding to the old port, and the store must
            // still have its record, or a restart would lose sight of the route.
            EXPECT_EQ(chip().to(name), "eth1/1");
            EXPECT_EQ(store().route_records(), records);
            EXPECT_NE(tarvik_lookup_dravo_vlan_entry(1, 10), nullptr);

            if (joins_again) {
                // No ports are given, as RID 6 has had eth1/2 since the waiting join. The route
                // has to be programmed although the database may already name RID 6.
                send("join " + route + " rid 6");
                EXPECT_EQ(chip().to(name), "eth1/2");
            }
            // Without the second join the chip still has the route on RID 5's index, and a leave
            // that names RID 6 must take it off all the same.
            send("leave " + route + " rid 6");
            expect_no_routes();
            // Both indices must come back here. That also makes the next round start without any,
            // so that its route is the fourth request again.
            send("rid-delete rid 5\nrid-delete rid 6");
            EXPECT_EQ(chip().indices_in_use, 0);
            EXPECT_THAT(chip().findings, IsEmpty());
        }
    }
}

TEST_F(RefusingChip, RefusedGroupLeavesTheDatabaseBeforeItsRecordGoes) {
    boot();
    // The second join gives RID 6 its index, so that the first request of the move below is the
    // route itself.
    send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
            join vlan 10 group 239.9.9.9 rid 6 ports eth1/2
            leave vlan 10 group 239.9.9.9)");
    // The order of the two deletes can be seen only in the trace, so tracing is turned on and the
    // log so far thrown away.
    mfib_disable_tracing = 0;
    take_log();

    fail(fault::chip_request);
    send("join vlan 10 group 239.1.1.1 rid 6");
    const std::string trace = take_log();
    const size_t database_delete = trace.find("Deleting vlan as last bd_g_entry deleted.\n");
    ASSERT_NE(database_delete, std::string::npos);
    // The search begins where the first message was found, so it succeeds only if the record's
    // delete comes later.
    EXPECT_NE(trace.find("Deletion of  bd:10, group:239.1.1.1", database_delete), std::string::npos);
    expect_no_routes();
}

TEST_F(RefusingChip, RouteIsStoredOnlyOnceUnitZeroHasAnswered) {
    boot();
    // With the chip's own answers held back, the answers below are the first that the route gets.
    hold_answers(true);
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    // Neither success nor failure of unit 1 counts on this card: both are accepted with 0, and the
    // route stays as it was. VLAN 11 has no such route, hence -1.
    EXPECT_EQ(answer(1, 0), 0);
    EXPECT_EQ(answer(1, chip_failure), 0);
    EXPECT_EQ(answer(0, 0, 11), -1);
    settle();
    // The route is on the chip from the request on; the record waits for the answer.
    EXPECT_THAT(chip().routes, SizeIs(1));
    EXPECT_EQ(store().route_records(), 0);

    EXPECT_EQ(answer(0, 0), 0);
    settle();
    EXPECT_EQ(store().route_records(), 1);
}

TEST_F(RefusingChip, OnPelmo2TheCardSaysWhichUnitCompletesARouteAndAnyCanFailIt) {
    boot("pelmo2");
    // Makes unit 1 the one that completes a route, so the chip's own answer to the join stores
    // nothing.
    tarvik_platform_info.mark_hw_ptr_unit = [](tarvik_hw_ptr_t**, uint8_t unit, bool) { return unit == 1; };
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    EXPECT_EQ(store().route_records(), 0);
    answer(1, 0);
    settle();
    EXPECT_EQ(store().route_records(), 1);
    // The route is complete and stored by now, and a failure from yet another unit still takes it
    // off everywhere.
    answer(2, chip_failure);
    settle();
    expect_no_routes();
}

TEST_F(RefusingChip, GroupThatCannotBeTakenBackStaysAndIsProgrammedByTheNextJoin) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    fail(fault::chip_request);
    // A late failure makes the handler delete the route, and the chip refuses that as well. The
    // handler returns the failure, and the record stays because the route may still be on the
    // chip.
    EXPECT_EQ(answer(0, 1), chip_failure);
    settle();
    EXPECT_EQ(store().route_records(), 1);

    // Taken off behind tarvik's back, so that the check below passes only if the same join really
    // programs the route again.
    the_chip().erase_route({1, 10, ip("239.1.1.1"), 0});
    send("join vlan 10 group 239.1.1.1 rid 5");
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
}

class RefusedIndex : public Embedded, public WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(, RefusedIndex, Values("line", "pelmo2"), [](const auto& each) { return each.param; });

TEST_P(RefusedIndex, IsReleasedAndTheNextRouteProgramsAnother) {
    boot(GetParam());
    // Both are static because the replacement operation captures nothing. It notes the index and
    // passes the call on to the card's own release.
    static uint32_t released;
    static const auto release = tarvik_platform_info.dest_index_dealloc;
    tarvik_platform_info.dest_index_dealloc = [](uint32_t index, tarvik_di_t* di, uint32_t pd_info, uint32_t rid) {
        return release(released = index, di, pd_info, rid);
    };

    // The first request is for the index, the second programs it.
    for (const unsigned nth : {1, 2}) {
        fail(fault::chip_request, nth);
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
        EXPECT_THAT(take_log(), HasSubstr("Failed to allocated dest index for DI. oiflist index 5."));
        EXPECT_THAT(chip().routes, IsEmpty());
    }
    // The first round got no index. The second got 0x2000001 and had to give it back when the
    // programming was refused.
    EXPECT_EQ(released, 0x2000001);

    // The join names no ports: the RID kept those of the refused joins, and only its index has to
    // be taken anew.
    send("join vlan 10 group 239.1.1.2 rid 5");
    EXPECT_THAT(chip().to({10, "239.1.1.2"}), AnyOf("eth1/1", "modules 1"));
}

// A join with an alternate list takes and programs the primary index, then the alternate one, then the remap.
struct refused_step {
    const char* name;
    // Counted from 1 over the join's five requests. The primary index and its programming are 1
    // and 2, so the steps here are 3, 4 and 5.
    unsigned nth;
};

class RefusedStepOfAPair : public Embedded, public WithParamInterface<refused_step> {};
INSTANTIATE_TEST_SUITE_P(, RefusedStepOfAPair,
                         Values(refused_step{"alternate_index", 3}, refused_step{"alternate_programming", 4},
                                refused_step{"remap", 5}),
                         [](const auto& each) { return each.param.name; });

TEST_P(RefusedStepOfAPair, GivesBackEveryIndexAndTheNextJoinProgramsThePairWhole) {
    // The alternate RID is the primary one with the top bit set: 5 becomes 0x80000005.
    const std::string join = "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/2";
    earlier_life([&] {
        boot();
        fail(fault::chip_request, GetParam().nth);
        send(join);
        EXPECT_THAT(take_log(), HasSubstr("OIFL programming failed"));
        EXPECT_EQ(chip().indices_in_use, 0);
        // The DI itself outlives the refusal, without an index, and that is what the restart finds
        // in the store.
        EXPECT_EQ(tarvik_di_index_db_find(5)->dest_index, TARVIK_NO_DEST_INDEX);
    });
    start();
    EXPECT_THAT(chip().findings, IsEmpty());

    const std::vector<std::string> calls = card_calls_of([&] { send(join); });
    // The remap joins two different indices, which shows that the pair was taken again as a whole
    // and not patched up from a half.
    EXPECT_THAT(calls, Contains("remap index 0x2000001 to 0x2000002"));
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
    EXPECT_THAT(chip().findings, IsEmpty());
}

TEST_F(RefusingChip, IndexThatTheCardWillNotTakeBackStaysReservedAndTheDiTakesAnother) {
    earlier_life([&] {
        boot();
        // The remap, and then the release of the primary index.
        fail(fault::chip_request, 3, 2);
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
        EXPECT_THAT(take_log(), HasSubstr("Failed to delete di 5 hw index 33554433 from hardware."));
        // The DI lets go of 33554433, which is 0x2000001, even though the card still holds it.
        EXPECT_EQ(tarvik_di_index_db_find(5)->dest_index, TARVIK_NO_DEST_INDEX);
    });
    start();
    EXPECT_THAT(chip().findings, IsEmpty());
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
    // 0x2000001 is still reserved after the restart, so the DI gets the next index. Using the old
    // one again would clash with what the card believes.
    EXPECT_EQ(chip().routes.at({10, "239.1.1.1"}).index, 0x2000002u);
    EXPECT_THAT(chip().findings, IsEmpty());
}

TEST_F(RefusingChip, RoutesGoOnWaitingWhenTheirIndexIsRefused) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 wait");
    // The RID update first gets an index and then programs it; the second step is refused.
    fail(fault::chip_request, 2);
    send("rid-update rid 5");
    EXPECT_THAT(take_log(), HasSubstr("Dest Index programming failed for RID: 5."));
    // The route must stay in the queue, or the next RID update would have nothing to program.
    EXPECT_EQ(pending_count(), 1);

    // An index that has been programmed before is in use, so a refusal does not release it.
    send("rid-update rid 5");
    fail(fault::chip_request);
    send("rid-update rid 5");
    EXPECT_TRUE(stop_failing(fault::chip_request));
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
}

TEST_F(RefusingChip, DiThatTheCardWillRetryHoldsNoIndexAndTheNextJoinProgramsIt) {
    boot();
    const std::string join = "join vlan 20 mac 01:00:5e:01:02:03 rid 5 ports eth1/1,nve1 vxlan 20";
    // The index is granted and its programming refused. The DI is then marked for a retry but
    // keeps no index, and the chip counts none in use.
    fail(fault::chip_request, 2);
    send(join);
    const tarvik_di_t& di = *tarvik_di_index_db_find(5);
    EXPECT_EQ(di.retry, 1);
    EXPECT_EQ(di.dest_index, TARVIK_NO_DEST_INDEX);
    EXPECT_EQ(chip().indices_in_use, 0);

    // The same join again, with nothing changed, must program the DI and not be passed over as
    // already known.
    send(join);
    EXPECT_EQ(chip().to({20, "01:00:5e:01:02:03"}), "eth1/1,nve1");
    EXPECT_THAT(chip().findings, IsEmpty());
}

TEST_F(RefusingChip, RefusedRouterPortsAreNotStored) {
    boot();
    send("router-ports ports eth1/48");
    const store_view before = store();
    fail(fault::chip_request);
    // A port other than the stored one, so that a record written in spite of the refusal would
    // show in the comparison.
    send("router-ports ports eth1/47");
    EXPECT_THAT(take_log(), HasSubstr("Failed to program global routerg to hardware."));
    EXPECT_TRUE(store() == before);
}

}  // namespace
}  // namespace harness
