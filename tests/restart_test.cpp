// A stateful restart: everything comes back, and the chip never notices.

#include <sstream>

#include "standin/common/chip.h"
#include "standin/host/opcodes.h"
#include "tarvik_dest_index/globals.h"
#include "tarvik_frame/exits.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// RID 6 has an alternate, RID 7 no port on this card, and the routes of RID 8 wait.
const char* const first_routes = R"(
    router-ports ports eth1/48,lag9
    join vlan 10 group 239.1.1.1 rid 5 ports eth1/1,eth1/2,lag7 epoch 3
    join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 6 ports eth1/3 alt-rid 0x80000006 alt-ports eth1/4 epoch 4
    join vlan 10 group 239.1.1.2 rid 5 ports eth1/1,eth1/2,lag7
    join vlan 20 group 239.1.1.3 rid 7 ports eth2/1
    join vlan 10 group 239.2.2.1 rid 8 ports eth1/5 alt-rid 0x80000008 alt-ports eth1/6 wait
    join vlan 30 group 239.2.2.2 source 10.0.0.9 rid 8 ports eth1/5 alt-rid 0x80000008 alt-ports eth1/6 wait)";

// The source has no (*,G) above it, and shares its RID with the first context.
const char* const second_routes = R"(
    join vlan 10 group 239.1.1.1 rid 15 ports eth1/7 fabric-port eth1/30 dvif 9
    join vlan 10 group 239.3.3.3 source 10.0.0.1 rid 5 ports eth1/1,eth1/2,lag7
    join vlan 10 group 239.3.3.4 rid 18 ports eth1/8 wait)";

const char* const first_leaves = R"(
    leave vlan 10 group 239.1.1.1 rid 5
    leave vlan 10 group 239.1.1.1 source 10.0.0.9 rid 6
    leave vlan 10 group 239.1.1.2 rid 5
    leave vlan 20 group 239.1.1.3 rid 7
    leave vlan 10 group 239.2.2.1 rid 8
    leave vlan 30 group 239.2.2.2 source 10.0.0.9 rid 8
    rid-delete rid 6
    rid-delete rid 7
    rid-delete rid 8)";

// To be sent to context 2 after first_leaves, since the rid-delete of RID 5 must not come before
// both contexts have left that list.
const char* const second_leaves = R"(
    leave vlan 10 group 239.1.1.1 rid 15
    leave vlan 10 group 239.3.3.3 source 10.0.0.1 rid 5
    leave vlan 10 group 239.3.3.4 rid 18
    rid-delete rid 5
    rid-delete rid 15
    rid-delete rid 18)";

template <class Fixture>
class TwoContexts : public Fixture {
protected:
    // Leaves context 1 selected whatever was selected before, so a test that works in context 2
    // has to select it again after this call.
    void send_in(uint16_t context, const std::string& lines) {
        this->peers().context = context;
        this->send(lines);
        this->peers().context = 1;
    }

    // Six routes get installed, four in context 1 and two in context 2, while three wait: two on
    // RID 8 and one on RID 18.
    void load() {
        this->peers().create_context(2);
        send_in(1, first_routes);
        send_in(2, second_routes);
    }
};

class Restart : public TwoContexts<EitherProgram> {
protected:
    // A queue comes back in the store's order.
    std::multiset<std::string> waiting_rows() {
        // A multiset sorts the rows and keeps duplicates, so order does not matter but a lost or
        // doubled row still shows.
        std::multiset<std::string> rows;
        std::istringstream text(show(TARVIK_CMD_SHOW_PENDING));
        for (std::string row; std::getline(text, row);) rows.insert(row);
        return rows;
    }

    // All that an operator can ask about the two contexts, the message and recovery counters apart.
    std::string displays() {
        std::string text = show(TARVIK_CMD_SHOW_GLOBALS);
        if (GetParam() == program::host) text += show(CMD_SHOW_OIFLISTS);
        // Context 1 comes last so that it is the one selected on return.
        for (const int context : {2, 1}) {
            peers().context = static_cast<uint16_t>(context);
            text += show(TARVIK_CMD_SHOW_SNOOPING) + show(TARVIK_CMD_SHOW_SNOOPING, {{SNOOPING_TAGS.hw_counts}});
            for (const std::string& row : waiting_rows()) text += row + '\n';
        }
        return text;
    }

    uint32_t recovered(const std::string& kind) { return counter("Number of vell " + kind + " recover"); }
    uint32_t lost(const std::string& kind) { return counter("Number of vell " + kind + " recover error"); }
};
FOR_BOTH_PROGRAMS(Restart);

TEST_P(Restart, EverythingComesBackAndNothingChanges) {
    load();
    // Context 1 gets both ends of a download and context 2 only its start, so there are two
    // different states to bring back: active and loading.
    peers().download(RONDEL_DOWNLOAD_COMMENCE);
    peers().download(RONDEL_DOWNLOAD_END);
    peers().context = 2;
    peers().download(RONDEL_DOWNLOAD_COMMENCE);
    const std::string shown = displays();
    const chip_view forwarding = chip();
    const store_view stored = store();
    ASSERT_THAT(forwarding.routes, SizeIs(6));
    ASSERT_EQ(forwarding.router_ports, "eth1/48,lag9");

    // The second round starts from what the first restart left in the store, so a restore that
    // drops or doubles records shows there at the latest.
    for (const char* const round : {"first restart", "second restart"}) {
        SCOPED_TRACE(round);
        kill();
        EXPECT_EQ(chip().listing, forwarding.listing);
        start(GetParam());
        EXPECT_EQ(chip().listing, forwarding.listing);
        EXPECT_TRUE(store() == stored);
        // Besides comparing, displays() selects context 1 again. The second round needs that,
        // because the first one ends in context 2 and the counters below are read per context.
        EXPECT_EQ(displays(), shown);

        EXPECT_EQ(peers().readiness().value().state, TARVIK_STATE_ACTIVE);
        EXPECT_EQ(recovered("di"), 8);
        EXPECT_EQ(recovered("nh"), 9);
        // These follow from first_routes: four joins are installed and two wait. The same count
        // over second_routes gives 2 and 1 further down.
        EXPECT_EQ(recovered("snoop"), 4);
        EXPECT_EQ(recovered("pending snoop"), 2);
        EXPECT_EQ(recovered("proxy nh id"), 4);
        EXPECT_EQ(lost("di") + lost("nh") + lost("snoop") + lost("pending snoop"), 0);

        peers().context = 2;
        EXPECT_EQ(peers().readiness().value().state, TARVIK_STATE_LOADING);
        // The DIs are kept in the first context's files, so the second context recovers none
        // itself, although its routes use RIDs 5 and 15.
        EXPECT_EQ(recovered("di"), 0);
        EXPECT_EQ(recovered("snoop"), 2);
        EXPECT_EQ(recovered("pending snoop"), 1);
        EXPECT_EQ(lost("snoop"), 0);
    }
}

TEST_P(Restart, WorkGoesOnWhereItStopped) {
    load();
    restart();
    const chip_view before = chip();

    // Three cases at once: a new list for RID 9, a join without ports that has to find the
    // restored list of RID 5, and a RID update that has to find both routes restored to the queue
    // of RID 8, in VLANs 10 and 30.
    send("join vlan 10 group 239.4.4.1 rid 9 ports eth1/9\njoin vlan 10 group 239.4.4.2 rid 5\nrid-update rid 8");
    send_in(2, "rid-update rid 18");
    const chip_view after = chip();
    EXPECT_EQ(after.to({10, "239.4.4.1"}), "eth1/9");
    EXPECT_EQ(after.to({10, "239.2.2.1"}), "eth1/5");
    EXPECT_EQ(after.to({30, "239.2.2.2", "10.0.0.9"}), "eth1/5");
    EXPECT_EQ(after.to({10, "239.3.3.4", "*", 2}), "eth1/8");
    EXPECT_EQ(after.routes.at({10, "239.4.4.2"}).index, before.routes.at({10, "239.1.1.1"}).index);
    for (const auto& [name, route] : before.routes) EXPECT_EQ(after.to(name), route.to) << name;
    // RIDs 8, 9 and 18, and the alternate of 8.
    EXPECT_EQ(after.indices_in_use, before.indices_in_use + 4);
    EXPECT_EQ(pending_count(), 0);
}

TEST_P(Restart, RouteWithoutLocalPortsComesBack) {
    send("join vlan 20 group 239.1.1.3 rid 7 ports eth2/1");
    restart();
    EXPECT_THAT(show(TARVIK_CMD_SHOW_SNOOPING), HasSubstr("239.1.1.3"));

    // No rid-delete follows, so only the route's own records are expected to go, not those of its
    // list.
    send("leave vlan 20 group 239.1.1.3 rid 7");
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(store().route_records(), 0);
}

// The key of context 256 sorts ahead of that of context 1, whose files hold the DIs.
TEST_P(Restart, FirstContextIsRestoredFirst) {
    // With the low byte first, 256 is stored as 00 01 and 1 as 01 00, so a bytewise order puts 256
    // in front. Restored in that order, this route would look for its DI before the DIs are back.
    peers().create_context(256);
    send_in(256, "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    restart();
    peers().context = 256;
    EXPECT_THAT(show(TARVIK_CMD_SHOW_SNOOPING), HasSubstr("239.1.1.1"));
}

TEST_P(Restart, ContextsBeyondTheListAreNamed) {
    // Together with context 1 this makes 36 stored contexts, two more than come back: 1 to 34 must
    // exist afterwards, while 35 and 36 are only named in the log.
    for (uint16_t context = 2; context <= 36; ++context) peers().create_context(context);
    restart();
    EXPECT_THAT(take_log(), AllOf(HasSubstr("stored dravo 35 "), HasSubstr("stored dravo 36 ")));
    for (peers().context = 1; peers().context <= 36; ++peers().context) {
        EXPECT_EQ(peers().context_exists(), peers().context <= 34) << peers().context;
    }
}

TEST_P(Restart, StatelessStartBeginsEmpty) {
    load();
    // Has to be set before the restart that is to obey it. As load() has filled both store and
    // chip, finding them empty below is the work of the start.
    set_setting("TARVIK_RESTART", "stateless");
    restart();
    EXPECT_FALSE(peers().context_exists());
    EXPECT_THAT(store().files, IsEmpty());
    EXPECT_EQ(chip().listing, "router ports -\nindices in use 0\n");
}

using RestartInside = TwoContexts<Embedded>;

TEST_F(RestartInside, StartAsksNothingOfTheChip) {
    earlier_life([&] {
        boot();
        load();
        send("join vlan 40 mac 01:00:5e:01:02:03 rid 20 ports eth1/1 pim");
    });
    // Drops the calls recorded so far, so that the last check sees only those made by start().
    take_platform_calls();
    fail(fault::chip_request);
    fail(fault::chip_answer);
    start();
    // stop_failing() tells whether the armed fault was met, so false means that the start sent no
    // request that could have failed.
    EXPECT_FALSE(stop_failing(fault::chip_request));
    EXPECT_FALSE(stop_failing(fault::chip_answer));
    EXPECT_THAT(take_platform_calls(), IsEmpty());
}

// No display shows them, but every later re-programming writes them to the chip.
TEST_F(RestartInside, RouterPortsComeBackAndOutlastTheNextContext) {
    earlier_life([&] {
        boot();
        load();
    });
    start();
    EXPECT_THAT(global_routerg->nh_list->phy_ports.span(), ElementsAre(eth(1, 48), lag(9)));
}

TEST_F(RestartInside, LeavingEverythingLeavesNothing) {
    // The count comes back as the exit status.
    const int blocks_when_created = in_child_process([&] {
        boot();
        peers().create_context(2);
        // Counted before load(), so that it covers the contexts but no routes. An exit status
        // carries only eight bits, so the count has to stay below 256 for the comparison at the
        // end to hold.
        const auto blocks = static_cast<int>(tracked_blocks());
        load();
        return blocks;
    });
    start();
    ASSERT_THAT(chip().routes, SizeIs(6));

    // Without ports the command empties the router port list, which the chip's listing then shows
    // as "-".
    send("router-ports");
    send(first_leaves);
    send_in(2, second_leaves);
    EXPECT_EQ(chip().listing, "router ports -\nindices in use 0\n");
    EXPECT_EQ(store().route_records(1) + store().route_records(2), 0);
    // What stays is the router ports' DI with its one hop.
    EXPECT_THAT(store().records(TARVIK_VELL_DI), SizeIs(1));
    EXPECT_THAT(store().records(TARVIK_VELL_OIF), SizeIs(1));
    EXPECT_EQ(tracked_blocks(), blocks_when_created);
}

// Short of memory anywhere, a restart cannot tell what it leaves on the chip or whose indices it leaves free: it ends,
// keeping nothing of what it did, for the next one to begin again. One that goes on has lacked nothing that counts.
TEST_F(RestartInside, StartShortOfMemoryEndsOrBringsEverythingBack) {
    earlier_life([&] {
        boot();
        load();
    });
    const chip_view before = chip();
    const store_view stored = store();
    // The child's result arrives as an exit status beside those with which the program ends
    // itself, so 100 and 101 have to differ from the TARVIK_EXIT values accepted below.
    enum { nothing_failed, went_on = 100, went_on_without_something };
    // Round n lets the nth allocation of the start fail. The loop ends with the first start that
    // needs fewer than n allocations, when each of them has had its turn.
    for (unsigned nth = 1;; ++nth) {
        SCOPED_TRACE(formatted("allocation %u fails", nth));
        const int status = in_child_process([&] {
            // Done before the fault is armed, so that it cannot use up the nth allocation. If it
            // fails, the child returns 101, which the assertion below rejects.
            if (!std::freopen("/dev/null", "w", stdout)) return went_on_without_something;
            fail(fault::allocation, nth);
            start();
            // Also ends the fault, which has to happen before the views below are built, since
            // they need memory themselves.
            if (!stop_failing(fault::allocation)) return nothing_failed;
            const chip_view now = chip();
            const bool is_whole = now.findings.empty() && now.listing == before.listing &&
                                  now.allocated == before.allocated && store() == stored;
            return is_whole ? went_on : went_on_without_something;
        });
        if (status == nothing_failed) break;
        ASSERT_THAT(status, AnyOf(went_on, TARVIK_EXIT_UNAVAILABLE, TARVIK_EXIT_DATABASE));
        // Each round has to leave chip and store as it found them, or the next one would no longer
        // test the same start.
        EXPECT_EQ(chip().listing, before.listing);
        EXPECT_EQ(store(), stored);
    }
}

// This card's allocator learns from the chip too, which would hide a restore that reserves nothing.
TEST_F(RestartInside, RestoredIndexIsReservedAgain) {
    earlier_life([&] {
        boot();
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    });
    const uint32_t restored_index = chip().routes.at({10, "239.1.1.1"}).index;
    // Comes after the index was read and before the start: with the chip wiped, only the store can
    // tell the allocator that the index is taken.
    with_chip([](standin::chip& card) { card.reset(); });
    start();

    send("join vlan 10 group 239.1.1.2 rid 6 ports eth1/2");
    EXPECT_NE(chip().routes.at({10, "239.1.1.2"}).index, restored_index);

    // The restore found that the chip lacks the route, so the same join programs it again.
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    EXPECT_EQ(chip().routes.at({10, "239.1.1.1"}).index, restored_index);
}

class RestartOnCard : public Spawned, public WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(, RestartOnCard, Values("corvet-line", "k5z", "corvet-fabric", "pelmo2"),
                         [](const auto& each) {
                             std::string name = each.param;
                             // Test names may hold only letters, digits and underscores, so
                             // "corvet-line" becomes "corvetline".
                             std::erase(name, '-');
                             return name;
                         });

TEST_P(RestartOnCard, RoutesAndQueuesComeBack) {
    boot(GetParam());
    send(first_routes);
    const std::string shown = show(TARVIK_CMD_SHOW_SNOOPING);
    const chip_view before = chip();
    ASSERT_THAT(before.routes, Not(IsEmpty()));

    restart();
    EXPECT_EQ(show(TARVIK_CMD_SHOW_SNOOPING), shown);
    EXPECT_EQ(chip().listing, before.listing);

    send("rid-update rid 8");
    const chip_view after = chip();
    // Some cards show a route by module instead of by port, hence the two accepted answers.
    EXPECT_THAT(after.to({10, "239.2.2.1"}), AnyOf("eth1/5", "modules 1"));
    for (const auto& [name, route] : before.routes) EXPECT_EQ(after.to(name), route.to) << name;
}

using RestartOnBrix = Spawned;

TEST_F(RestartOnBrix, ComesBackWithoutRoutesAndTakesThemAgain) {
    const std::string route = "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1";
    boot("brix");
    send(route);
    ASSERT_THAT(chip().routes, SizeIs(1));

    restart();
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(show(TARVIK_CMD_SHOW_SNOOPING), "");
    EXPECT_EQ(counter("Number of vell di recover"), 0);

    send(route);
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
}

// What such a restart does not take back leaves the store, round after round. A waiting route does come back, and
// its RID update installs it.
TEST_F(RestartOnBrix, KeepsNoRecordThatItDoesNotRestore) {
    boot("brix");
    // The baseline for each round; a store that has just been booted need not be empty, so records
    // are compared with this view and not with nothing.
    const store_view fresh = store();
    const auto same_as_fresh = [&](vell_type type) { return store().records(type) == fresh.records(type); };
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(formatted("round %d", round));
        send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
                join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 5 ports eth1/1
                join vlan 20 mac 01:00:5e:01:02:03 rid 5 pim)");
        restart();
        // Sent for a route that the restart did not take back, and only for one of the three
        // joined, so the records of the other two have to go without any leave.
        send("leave vlan 10 group 239.1.1.1 rid 5\n rid-delete rid 5");
        for (const vell_type type :
             {TARVIK_VELL_SNOOP, TARVIK_VELL_STATIC_MAC, TARVIK_VELL_DI, TARVIK_VELL_OIF, TARVIK_VELL_VXLAN_DI}) {
            EXPECT_TRUE(same_as_fresh(type)) << type;
        }
    }

    send("join vlan 10 group 239.1.1.2 rid 6 ports eth1/2 wait");
    restart();
    send("rid-update rid 6");
    EXPECT_EQ(chip().to({10, "239.1.1.2"}), "eth1/2");
    EXPECT_EQ(store().route_records(), 1);
}

}  // namespace
}  // namespace harness
