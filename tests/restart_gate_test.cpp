// What a restart leaves on the chip that the store does not account for: routes of a bundle that a kill cut short,
// and a chip that a brix card empties. No index that the chip names goes to another list before the distributor's
// resend settles it, and no route floods on an index that is not programmed.

#include <csignal>

#include "standin/card/card.h"
#include "tests/support/fixtures.h"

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

}  // namespace
}  // namespace harness
