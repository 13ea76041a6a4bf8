// A VLAN's SVI moves to another VRF, and the VLAN's routes follow it.

#include "tests/support/card_calls.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

const route_name group{10, "239.1.1.1"};
const route_name source{10, "239.1.1.1", "10.0.0.1"};
// No (*, G) route is joined beside this one, so its group exists for the source alone.
const route_name lone_source{10, "239.1.1.2", "10.0.0.2"};

class SviMove : public Embedded {
protected:
    // The two routes use different RIDs and ports, so the chip's listing tells them apart.
    void join_group_and_source() {
        send(
            "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\n"
            "join vlan 10 group 239.1.1.1 source 10.0.0.1 rid 6 ports eth1/2");
    }
    std::vector<std::string> calls_for(const std::string& lines) {
        return card_calls_of([&] { send(lines); });
    }
    // Throws when the route is not on the chip, so a lost route cannot pass for one with some VPN.
    uint32_t vpn_of(const route_name& route) { return chip().routes.at(route).vpn; }

    // The chip finds a route without its VPN id, so only the requests show which one was named.
    static void note_route_requests() {
        // The table is copied at the first call alone, before the entries below are replaced, so
        // the wrappers reach the card's own functions and not themselves. Being static, the copy
        // needs no capture.
        static const tarvik_platform_info_t card = tarvik_platform_info;
        tarvik_platform_info.pgm_bd_g_entry = [](uint16_t vpn, auto... rest) {
            note_call("add group to %u", vpn);
            return card.pgm_bd_g_entry(vpn, rest...);
        };
        tarvik_platform_info.pgm_bd_gs_entry = [](uint16_t vpn, auto... rest) {
            note_call("add source to %u", vpn);
            return card.pgm_bd_gs_entry(vpn, rest...);
        };
        tarvik_platform_info.delete_bd_g_entry = [](uint16_t vpn, uint16_t bd, auto* g, auto... rest) {
            // The expectations match whole strings, so a delete that comes with a null hw_ptr
            // fails them through this suffix.
            note_call("delete group from %u%s", vpn, g->hw_ptr ? "" : " without its holder");
            return card.delete_bd_g_entry(vpn, bd, g, rest...);
        };
        tarvik_platform_info.delete_bd_gs_entry = [](uint16_t vpn, uint16_t bd, auto* g, auto* gs, auto... rest) {
            note_call("delete source from %u%s", vpn, gs->hw_ptr ? "" : " without its holder");
            return card.delete_bd_gs_entry(vpn, bd, g, gs, rest...);
        };
    }
};

TEST_F(SviMove, IpRoutesOfThatVlanAloneMoveAndOutliveARestart) {
    earlier_life([&] {
        boot();
        join_group_and_source();
        send(
            "join vlan 10 group 239.1.1.2 source 10.0.0.2 rid 5 ports eth1/1\n"
            "join vlan 11 group 239.1.1.1 rid 5 ports eth1/1\n"
            "join vlan 20 mac 01:00:5e:01:02:03 rid 7 ports eth1/3 pim");
        // The store is compared as a whole: the moves change no record, and yet the routes come
        // back on VPN 7 after the restart.
        const store_view before = store();
        take_log();
        send("svi-move vlan 10 from 1 to 7\nsvi-move vlan 20 from 1 to 7");
        EXPECT_EQ(store(), before);
        EXPECT_EQ(counter("Total HW entries"), 5);
        EXPECT_EQ(take_log(), "");
    });
    start();

    // VLAN 11 has the same group address and RID 5 as VLAN 10 and still stays on VPN 1. The VPN of
    // the MAC group is left open, as its line in the listing names none.
    EXPECT_THAT(chip().routes,
                UnorderedElementsAre(Pair(group, FieldsAre(7, _, "eth1/1")), Pair(source, FieldsAre(7, _, "eth1/2")),
                                     Pair(lone_source, FieldsAre(7, _, "eth1/1")),
                                     Pair(route_name{11, "239.1.1.1"}, FieldsAre(1, _, "eth1/1")),
                                     Pair(route_name{20, "01:00:5e:01:02:03"}, FieldsAre(_, _, "eth1/3"))));
    EXPECT_EQ(counter("Total HW entries"), 5);
}

TEST_F(SviMove, RoutesLeaveTheOldAndTheDefaultVrfBeforeAnyIsAdded) {
    boot();
    join_group_and_source();
    note_route_requests();
    // A move to the same VRF goes through all the requests as well, and a move to 0 ends on VPN 1.
    // For {7, 0, 1} the group leaves 7 and 1, the source leaves 7 and 1, and then both are added
    // to 1.
    const struct { int from, to, added_to; } moves[] = {{1, 1, 1}, {1, 7, 7}, {7, 0, 1}};
    for (const auto& move : moves) {
        EXPECT_THAT(
            calls_for(formatted("svi-move vlan 10 from %d to %d", move.from, move.to)),
            ElementsAre(formatted("delete group from %d", move.from), "delete group from 1",
                        formatted("delete source from %d", move.from), "delete source from 1",
                        formatted("add group to %d", move.added_to), formatted("add source to %d", move.added_to)));
    }
    // The last move left both routes on VPN 1, and from there a move to 0 asks nothing of the
    // chip.
    EXPECT_THAT(calls_for("svi-move vlan 10 from 1 to 0"), IsEmpty());
}

TEST_F(SviMove, LaterUpdatesAndDeletesNameTheNewVpn) {
    boot();
    join_group_and_source();
    send("svi-move vlan 10 from 1 to 7");
    // RID 8 brings new ports, so both joins have to rewrite a route that is on the chip under VPN
    // 7.
    send(
        "join vlan 10 group 239.1.1.1 rid 8 ports eth1/8\n"
        "join vlan 10 group 239.1.1.1 source 10.0.0.1 rid 8 ports eth1/8");
    EXPECT_THAT(chip().routes, AllOf(SizeIs(2), Each(Pair(_, FieldsAre(7, _, "eth1/8")))));

    note_route_requests();
    // A plain leave deletes once, from the route's present VPN, where a move deletes from two. The
    // source goes first, then its group.
    EXPECT_THAT(calls_for("leave vlan 10 group 239.1.1.1 source 10.0.0.1\nleave vlan 10 group 239.1.1.1"),
                ElementsAre("delete source from 7", "delete group from 7"));
}

TEST_F(SviMove, SourceThatIsNotProgrammedLeavesTheCountsAsTheyWere) {
    boot();
    join_group_and_source();
    // With PIM, a leave takes the source off the chip and keeps its entry.
    send("join vlan 10 group 239.1.1.1 source 10.0.0.3 rid 6 ports eth1/2");
    send("leave vlan 10 group 239.1.1.1 source 10.0.0.3 pim");
    ASSERT_EQ(counter("Total (S, G) entries"), 1);

    // Four deletes and two adds pass; the chip refuses the add of that source.
    fail(fault::chip_request, 7);
    send("svi-move vlan 10 from 1 to 7");
    EXPECT_THAT(chip().routes, ElementsAre(Key(group), Key(source)));
    EXPECT_EQ(counter("Total (S, G) entries"), 1);

    // Nothing is refused this time, so the move also programs the source that the leave had taken
    // off, and the count goes from 1 to 2.
    send("svi-move vlan 10 from 7 to 8");
    EXPECT_EQ(vpn_of({10, "239.1.1.1", "10.0.0.3"}), 8);
    EXPECT_EQ(counter("Total (S, G) entries"), 2);

    // With a count too high, the group would outlive its last route.
    send(
        "leave vlan 10 group 239.1.1.1\n"
        "leave vlan 10 group 239.1.1.1 source 10.0.0.1\n"
        "leave vlan 10 group 239.1.1.1 source 10.0.0.3");
    EXPECT_THAT(show(TARVIK_CMD_SHOW_SNOOPING), Not(HasSubstr("239.1.1.1")));
    EXPECT_EQ(store().route_records(), 0);
    EXPECT_EQ(counter("Total (S, G) entries"), 0);
}

TEST_F(SviMove, RefusedRouteStopsNoOtherAndComesBackWithItsNextJoin) {
    boot();
    join_group_and_source();
    // The first add, after four deletes.
    fail(fault::chip_request, 5);
    send("svi-move vlan 10 from 1 to 7");
    // Groups are added before sources, so the fifth request is the group's add. The source's add
    // comes after it and is still made.
    EXPECT_THAT(chip().routes, ElementsAre(Key(source)));

    // The source is joined again unchanged while the group is programmed anew, and both have to
    // end on the VPN of the move.
    join_group_and_source();
    EXPECT_EQ(vpn_of(group), 7);
    EXPECT_EQ(vpn_of(source), 7);
}

TEST_F(SviMove, FabricModuleIgnoresItUnlessTheVlanIsUnknown) {
    boot("pelmo2");
    join_group_and_source();
    take_log();
    send("svi-move vlan 10 from 1 to 7");
    // The route stays on VPN 1 and nothing is logged, so the message is passed over without an
    // error.
    EXPECT_EQ(vpn_of(group), 1);
    EXPECT_EQ(take_log(), "");

    // No route was joined in VLAN 11, so this card does not know it, and the same message becomes
    // an error.
    send("svi-move vlan 11 from 1 to 7");
    EXPECT_THAT(take_log(), HasSubstr("Error in processing RONDEL msg - 0x820001"));
}

TEST_F(SviMove, LongMoveSendsAHeartbeatEveryThousandRequests) {
    boot();
    std::vector<record> joins;
    for (uint32_t i = 0; i < 400; ++i)
        joins.push_back(join({.vlan = 10, .group = ip("239.1.0.0") + i, .rid = 5, .ports = {eth(1, 1)}}));
    send(joins);
    note_route_requests();

    take_platform_calls();
    send("svi-move vlan 10 from 1 to 7");
    // Each of the 400 routes takes two deletes and one add, which makes 1200 requests, and two
    // heartbeats bring the calls to 1202. Call 0 is the bundle's heartbeat and calls 1 to 1000 are
    // requests, so the second heartbeat is call 1001.
    const std::vector<std::string> calls = take_platform_calls();
    // The first heartbeat is the bundle's own.
    ASSERT_THAT(calls, AllOf(SizeIs(1202), Contains("heartbeat").Times(2)));
    EXPECT_EQ(calls[1001], "heartbeat");
}

}  // namespace
}  // namespace harness
