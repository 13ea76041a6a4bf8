// What a restart leaves on the chip that the store does not account for: routes of a bundle that a kill cut short,
// and a chip that a brix card empties. No index that the chip names goes to another list before the distributor's
// resend settles it, and no route floods on an index that is not programmed.

#include <csignal>
#include <cstdlib>

#include "standin/card/card.h"
#include "tests/support/card_calls.h"
#include "tests/support/distributor.h"
#include "tests/support/sweep.h"

namespace harness {
namespace {

constexpr const char* new_list = "join vlan 30 group 239.9.9.9 rid 9 ports eth1/9";

class RestartGate : public Embedded {};

class KilledBundle : public RestartGate, public WithParamInterface<int> {};
INSTANTIATE_TEST_SUITE_P(, KilledBundle, Values(1, 2),
                         [](const auto& each) { return each.param == 1 ? "one_kill" : "a_second_in_the_resend"; });

// The kill comes after the dying bundle's route has reached the chip and before its bundle is stored. A second kill,
// during the resend, leaves the same: the chip ahead of the store.
TEST_P(KilledBundle, IndexOfARouteThatTheDyingBundleWroteStaysUntilTheResend) {
    const auto killed = [&](const std::function<void()>& story) {
        EXPECT_EQ(in_child_process([&] {
                      story();
                      // The DI's index, then the route.
                      fail(fault::chip_write, 2);
                      send("join vlan 10 group 239.1.1.2 rid 6 ports eth1/2");
                      return 0;
                  }),
                  128 + SIGKILL);
    };
    killed([&] {
        boot();
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    });
    if (GetParam() == 2) killed([&] { start(); });
    const uint32_t dying = chip().routes.at({10, "239.1.1.2"}).index;
    start();
    EXPECT_THAT(chip().allocated, Contains(dying));
    EXPECT_THAT(chip().findings, IsEmpty());

    send(new_list);
    chip_view now = chip();
    EXPECT_EQ(now.to({10, "239.1.1.2"}), "eth1/2");
    EXPECT_NE(now.routes.at({30, "239.9.9.9"}).index, dying);

    // The resend moves the route onto an index of tarvik's own, and the one that the card held goes.
    send("join vlan 10 group 239.1.1.2 rid 6 ports eth1/2");
    now = chip();
    EXPECT_EQ(now.to({10, "239.1.1.2"}), "eth1/2");
    EXPECT_THAT(now.findings, IsEmpty());
    EXPECT_EQ(now.indices_in_use, 3);
    EXPECT_THAT(now.allocated, SizeIs(3));
    EXPECT_THAT(now.notes, IsEmpty());

    send(R"(leave vlan 10 group 239.1.1.1 rid 5
            leave vlan 10 group 239.1.1.2 rid 6
            leave vlan 30 group 239.9.9.9 rid 9
            rid-delete rid 5
            rid-delete rid 6
            rid-delete rid 9)");
    peers().delete_context(1);
    EXPECT_EQ(chip().indices_in_use, 0);
    EXPECT_THAT(chip().allocated, IsEmpty());
}

// A bundle that dies before its commit, after the card took back the index of a DI that the store still holds and,
// where the case says so, another list asked for one. The restart brings the DI back on that index, and the resend
// joins a route there again before it gets to the delete; a second kill strikes right after that route's write.
struct dying_release_case {
    const char* name;
    const char* card;
    bool gives_the_index_away;
};
constexpr dying_release_case dying_releases[] = {
    {"released_on_line", "line", false},
    {"given_away_on_line", "line", true},
    {"released_on_corvet_line", "corvet-line", false},
    {"given_away_on_corvet_line", "corvet-line", true},
    {"given_away_on_k5z", "k5z", true},
    {"released_on_corvet_fabric", "corvet-fabric", false},
    {"given_away_on_pelmo2", "pelmo2", true},
};
class DyingRelease : public RestartGate, public WithParamInterface<dying_release_case> {};
INSTANTIATE_TEST_SUITE_P(, DyingRelease, ValuesIn(dying_releases), [](const auto& each) { return each.param.name; });

TEST_P(DyingRelease, ResendFindsTheStoredDiOnItsIndexWithItsPorts) {
    const dying_release_case& story = GetParam();
    std::string dying = R"(join vlan 11 group 239.1.1.1 rid 5 ports eth1/1
                           leave vlan 11 group 239.1.1.1 rid 5
                           leave vlan 10 group 239.1.1.1 rid 5
                           rid-delete rid 5)";
    if (story.gives_the_index_away) dying += "\n" + std::string(new_list);
    use_card(story.card);
    earlier_life([&] {
        boot(story.card);
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    });
    const std::string ports_of_rid = chip().to({10, "239.1.1.1"});
    const uint32_t stored = chip().routes.at({10, "239.1.1.1"}).index;
    ASSERT_NE(ports_of_rid, "-");
    EXPECT_EQ(in_child_process([&] {
                  start();
                  // The loop commits before it takes the bundle, and then the bundle.
                  fail(fault::store_commit, 2);
                  send(dying);
                  return 0;
              }),
              EXIT_FAILURE);
    const chip_view died = chip();
    ASSERT_EQ(died.to({10, "239.1.1.1"}), "no route");
    if (story.gives_the_index_away) {
        EXPECT_NE(died.routes.at({30, "239.9.9.9"}).index, stored);
    }
    const std::string new_ports = died.to({30, "239.9.9.9"});

    EXPECT_EQ(in_child_process([&] {
                  start();
                  fail(fault::chip_write);
                  send(dying);
                  return 0;
              }),
              128 + SIGKILL);
    chip_view now = chip();
    EXPECT_EQ(now.routes.at({11, "239.1.1.1"}).index, stored);
    EXPECT_EQ(now.to({11, "239.1.1.1"}), ports_of_rid);
    EXPECT_EQ(now.to({30, "239.9.9.9"}), new_ports);
    EXPECT_THAT(now.findings, IsEmpty());
    EXPECT_THAT(now.notes, IsEmpty());

    start();
    send(dying);
    now = chip();
    EXPECT_EQ(now.to({10, "239.1.1.1"}), "no route");
    EXPECT_EQ(now.to({11, "239.1.1.1"}), "no route");
    EXPECT_EQ(now.to({30, "239.9.9.9"}), new_ports);
    EXPECT_THAT(now.findings, IsEmpty());
    EXPECT_THAT(now.notes, IsEmpty());
    if (story.gives_the_index_away) {
        send(R"(leave vlan 30 group 239.9.9.9 rid 9
                rid-delete rid 9)");
    }
    peers().delete_context(1);
    EXPECT_EQ(chip().indices_in_use, 0);
    EXPECT_THAT(chip().allocated, IsEmpty());
}

// Such a card restores no routes and starts with an empty chip, so the null index that a kept group floods on has
// to be programmed again.
TEST_F(RestartGate, BrixProgramsTheNullIndexAgainAfterARestart) {
    use_card("brix");
    earlier_life([&] {
        boot("brix");
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    });
    start();
    keep_groups_on_leave(true);
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    send("leave vlan 10 group 239.1.1.1 rid 5");
    const chip_view now = chip();
    EXPECT_EQ(now.routes.at({10, "239.1.1.1"}).index, standin::null_index);
    EXPECT_THAT(now.findings, IsEmpty());
    EXPECT_THAT(now.notes, IsEmpty());
}

// A brix card comes back without the DIs that were on its chip, yet with the routes that wait on their RIDs: a RID
// delete takes those along all the same, so that a later list of the number does not install them.
TEST_F(RestartGate, BrixRidDeleteAfterARestartTakesTheRoutesThatWaitOnIt) {
    use_card("brix");
    earlier_life([&] {
        boot("brix");
        send(R"(join vlan 10 group 239.1.1.1 rid 6 ports eth1/3
                join vlan 10 group 239.1.1.3 rid 6 ports eth1/3 wait)");
    });
    start();
    send("rid-delete rid 6");
    send("join vlan 11 group 239.1.1.2 rid 6 ports eth1/3\n rid-update rid 6");
    const chip_view now = chip();
    EXPECT_EQ(now.to({10, "239.1.1.3"}), "no route");
    EXPECT_EQ(now.to({11, "239.1.1.2"}), "eth1/3");
    EXPECT_EQ(store().records(TARVIK_VELL_PENDING).size(), 0U);
}

// No slot asks the card whether the chip kept a restored MAC group, so the same join, sent again, programs it.
TEST_F(RestartGate, MacGroupThatTheChipLostIsProgrammedByTheSameJoin) {
    constexpr const char* join = "join vlan 20 mac 01:00:5e:01:02:03 rid 7 ports eth1/5 pim";
    earlier_life([&] {
        boot();
        send(join);
    });
    with_chip([](standin::chip& card) { card.erase_route({1, 20, mac("01:00:5e:01:02:03")}); });
    start();
    ASSERT_EQ(chip().to({20, "01:00:5e:01:02:03"}), "no route");

    send(join);
    EXPECT_EQ(chip().to({20, "01:00:5e:01:02:03"}), "eth1/5");
    EXPECT_EQ(counter("Total HW entries"), 1);
    send(join);
    EXPECT_EQ(counter("Total HW entries"), 1);
    EXPECT_THAT(chip().findings, IsEmpty());
}

std::vector<const char*> cards_that_take_ip_routes() {
    std::vector<const char*> cards;
    std::copy_if(std::begin(every_card), std::end(every_card), std::back_inserter(cards),
                 [](const char* card) { return card_kind(card).takes_ip_routes; });
    return cards;
}

class LostIndex : public RestartGate, public WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(, LostIndex, ValuesIn(cards_that_take_ip_routes()), named_as_card);

// The life ends when the store refuses the bundle's records, after the RID delete took the index off the chip: the
// store still holds the DI on it. The resend's join, on the same ports, programs the index before its route.
TEST_P(LostIndex, IndexThatTheChipLostIsProgrammedBeforeTheResendWritesARouteOnIt) {
    constexpr const char* dying = R"(join vlan 11 group 239.1.1.2 rid 5 ports eth1/1
                                     rid-delete rid 5)";
    use_card(GetParam());
    EXPECT_EQ(in_child_process([&] {
                  boot(GetParam());
                  send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
                          leave vlan 10 group 239.1.1.1 rid 5)");
                  fail(fault::store_operation, 1, 1000);
                  send(dying);
                  return 0;
              }),
              EXIT_FAILURE);
    start();
    send("join vlan 11 group 239.1.1.2 rid 5 ports eth1/1");
    chip_view now = chip();
    EXPECT_NE(now.to({11, "239.1.1.2"}), "no route");
    EXPECT_NE(now.to({11, "239.1.1.2"}), "-");
    EXPECT_THAT(now.notes, IsEmpty());
    EXPECT_THAT(now.findings, IsEmpty());

    send(dying);
    now = chip();
    EXPECT_EQ(now.to({11, "239.1.1.2"}), "no route");
    EXPECT_EQ(now.indices_in_use, 0);
    EXPECT_THAT(now.allocated, IsEmpty());
    EXPECT_THAT(now.notes, IsEmpty());
}

}  // namespace
}  // namespace harness
