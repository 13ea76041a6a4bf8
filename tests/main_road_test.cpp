// IGMP joins and leaves, from the socket to the chip and the store.

#include "tests/support/fixtures.h"

namespace harness {
namespace {

using MainRoad = EitherProgram;
FOR_BOTH_PROGRAMS(MainRoad);

TEST_P(MainRoad, RouteWaitsForItsIndexAcrossARestart) {
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1,eth2/1,lag7 wait");
    restart();
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(pending_count(), 1);

    send("rid-update rid 5");
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1,lag7");
    EXPECT_EQ(pending_count(), 0);
    EXPECT_EQ(take_log(), "");
}

using RefusingChip = Embedded;

TEST_F(RefusingChip, RefusedRouteLeavesChipAndStore) {
    earlier_life([&] {
        boot();
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    });
    const store_view before = store();
    start();

    fail(fault::chip_answer);
    send("join vlan 10 group 239.1.1.2 rid 5 ports eth1/1");
    EXPECT_THAT(chip().routes, ElementsAre(Key(route_name{10, "239.1.1.1"})));
    EXPECT_EQ(store().records(TARVIK_VELL_SNOOP), before.records(TARVIK_VELL_SNOOP));
}

}  // namespace
}  // namespace harness
