// What each of the seven cards makes of the same updates.

#include "tarvik_base/errors.h"
#include "tarvik_dest_index/di_db.h"
#include "tests/support/card_calls.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Holds what a card is expected to make of a fixed set of updates, so that one test body runs on
// every row and compares with fields instead of branching by card. CardRules boots the card that
// the row names, sends updates, then reads the chip, the store and the platform calls. Tests that
// need one card's special state boot it by name through OneCard.
struct card_case {
    std::string name;
    std::string route_to;  // of a join to eth1/1 and eth2/1
    // What is left of a join that names eth1/48 and eth2/48 but no VLAN or group. Five of the
    // cards keep just the port on module 1.
    std::string router_ports;

    // Derived from the expected text, so the wording "no route" matters: "modules 1,2" counts as
    // taking IGMP, and of the rows below just "fabric" does not.
    bool takes_igmp() const { return route_to != "no route"; }
    bool is_corvet() const { return name.starts_with("corvet"); }
};

const card_case cards[] = {
    {"line", "eth1/1", "eth1/48"},
    {"corvet-line", "eth1/1", "eth1/48"},
    {"brix", "eth1/1", "eth1/48"},
    {"k5z", "eth1/1", "eth1/48"},
    {"fabric", "no route", "eth1/48,eth2/48"},
    {"corvet-fabric", "modules 1,2", "eth1/48,eth2/48"},
    {"pelmo2", "modules 1", "eth1/48"},
};

class CardRules : public Embedded, public WithParamInterface<card_case> {
protected:
    void SetUp() override { boot(card.name); }
    // GoogleTest sets the parameter before it constructs the fixture, so this initializer can read
    // it and SetUp can already use the name.
    const card_case& card = GetParam();
};

// GoogleTest takes no hyphens in test names, and rows such as "corvet-line" have them, hence
// test_name. The results must also differ from row to row.
INSTANTIATE_TEST_SUITE_P(, CardRules, ValuesIn(cards), [](const auto& each) { return test_name(each.param.name); });

TEST_P(CardRules, RoutesComeAndGoWithoutATrace) {
    // Both baselines are taken after boot, so what the card itself sets up is not mistaken for
    // something the routes left behind.
    const store_view empty = store();
    const size_t blocks = tracked_blocks();
    send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1,eth2/1 alt-rid 0x80000005 alt-ports eth1/2
            join vlan 10 group 239.1.1.2 source 10.0.0.9 rid 6 ports eth1/1,eth2/1 wait
            rid-update rid 6)");
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), card.route_to);
    EXPECT_EQ(chip().to({10, "239.1.1.2", "10.0.0.9"}), card.route_to);
    // This group was joined with a source only. A lookup without one must miss, or the source
    // would not be part of the route's key.
    EXPECT_EQ(chip().to({10, "239.1.1.2"}), "no route");
    EXPECT_THAT(store().records(TARVIK_VELL_DI_PD_INFO), SizeIs(card.is_corvet() ? 3 : 0));

    send(R"(leave vlan 10 group 239.1.1.1 rid 5
            leave vlan 10 group 239.1.1.2 source 10.0.0.9 rid 6
            rid-delete rid 5
            rid-delete rid 6)");
    // The whole listing is compared, so any leftover route, router port or index shows up as a
    // difference.
    EXPECT_EQ(chip().listing, "router ports -\nindices in use 0\n");
    EXPECT_TRUE(store() == empty);
    EXPECT_EQ(tracked_blocks(), blocks);
    EXPECT_THAT(take_log(), Not(HasSubstr("Error in processing")));
}

TEST_P(CardRules, RouterPortsArriveAndOnK5zReachTheSvis) {
    // Drops the calls that boot made, so that the count below covers this join alone.
    take_platform_calls();
    send({join({.ports = {eth(1, 48), eth(2, 48)}})});
    EXPECT_EQ(chip().router_ports, card.router_ports);
    // The bool serves as the count: exactly one push on k5z, and Times(0), which forbids the call,
    // on the others.
    EXPECT_THAT(take_platform_calls(), Contains("push 1 router ports to the SVIs").Times(card.name == "k5z"));
}

TEST_P(CardRules, OnlyCorvetsSnoopOnVxlanVlans) {
    inventory().vxlan_vlans = {10};
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    EXPECT_THAT(chip().routes, SizeIs(card.is_corvet()));
}

TEST_P(CardRules, PimJoinMakesAnIndexOnlyIfTheCardAsksAndARouteOnlyOnBrix) {
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 pim");
    EXPECT_EQ(chip().listing, "router ports -\nindices in use 0\n");

    // The same join is sent again, so the hook's answer is all that differs. Afterwards brix has
    // one index and one route, line one index and no route, fabric neither.
    tarvik_platform_info.ip_route_di_on_mroute_enabled_vlan = [] { return true; };
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 pim");
    EXPECT_EQ(chip().indices_in_use, card.takes_igmp());
    EXPECT_THAT(chip().routes, SizeIs(card.name == "brix"));
}

TEST_P(CardRules, PimLeaveKeepsTheRecordExceptOnCorvetAndBrix) {
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    send("leave vlan 10 group 239.1.1.1 rid 5 pim");
    EXPECT_THAT(chip().routes, IsEmpty());
    // The route is gone from every chip, but line, k5z and pelmo2 still have one record in the
    // store. Fabric has none because it never took the join.
    EXPECT_EQ(store().route_records(), card.takes_igmp() && !card.is_corvet() && card.name != "brix");
}

TEST_P(CardRules, OrdinaryLineCardKeepsTheOiflistsOfMacGroups) {
    // No leave comes first: the oiflist is deleted while its route is still joined.
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\n rid-delete rid 5 mac-groups");
    EXPECT_EQ(chip().indices_in_use, card.name == "line" || card.name == "brix");
}

TEST_P(CardRules, OnlyCorvetsTakeAVlansRouterPorts) {
    take_platform_calls();
    send({join({.vlan = 10, .rid = 5, .ports = {eth(1, 48)}}),
          join({.vlan = 20, .rid = 5, .ports = {eth(1, 48)}, .own_oiflist = true})});
    // Corvet-fabric makes the first call but not the second, as it does not take the VLAN with its
    // own oiflist.
    EXPECT_THAT(
        take_platform_calls(),
        AllOf(Contains("set router ports of vlan 10 to oiflist 5").Times(card.is_corvet()),
              Contains("set VXLAN router ports of vlan 20, common oiflist 5").Times(card.name == "corvet-line")));
    EXPECT_THAT(chip().routes, IsEmpty());
}

using OneCard = Embedded;

// The card layer's name for the router-port DI of VLAN 20.
constexpr uint32_t vlan_20_oiflist = 0x40000000 + 20;

TEST_F(OneCard, CorvetKeepsOneRouterPortDiPerVxlanVlan) {
    boot("corvet-line");
    send({join({.vlan = 10, .rid = 5, .ports = {eth(1, 1)}})});
    // Taken once VLAN 10 has brought in oiflist 5, which VLAN 20 shares. The leaves must bring the
    // store back to here, not to empty.
    const store_view before = store();

    // The second join replaces the first one's port instead of adding to it, so eth1/47 must be
    // gone.
    send({join({.vlan = 20, .rid = 5, .ports = {eth(1, 47)}, .own_oiflist = true}),
          join({.vlan = 20, .rid = 5, .ports = {eth(1, 48)}, .own_oiflist = true})});
    const auto ports = tarvik_di_index_db_find(vlan_20_oiflist)->nh_list->phy_ports.span();
    EXPECT_THAT(std::vector(ports.begin(), ports.end()), ElementsAre(eth(1, 48)));
    // The key ends in the DI's name, low byte first: 0x40000000 + 20 is 0x40000014, stored as 20,
    // 0, 0, 0x40. The value is the joins' rid 5 in the same order.
    EXPECT_THAT(store().records(TARVIK_VELL_DI),
                Contains(Pair(byte_buffer{4, 0, 0, 0, 20, 0, 0, 0x40}, byte_buffer{5, 0, 0, 0})));

    take_platform_calls();
    // The second leave finds nothing to delete and must not reach the platform, hence one delete
    // for two leaves.
    send({leave({.vlan = 20}), leave({.vlan = 20})});
    EXPECT_THAT(take_platform_calls(), Contains(StartsWith("delete VXLAN router ports of vlan 20")).Times(1));
    EXPECT_EQ(tarvik_di_index_db_find(vlan_20_oiflist), nullptr);
    EXPECT_TRUE(store() == before);
}

// The card still sends to the ports, so the DI and its record wait for the next delete.
TEST_F(OneCard, RefusedDeleteOfVxlanRouterPortsKeepsTheirDiForTheNextLeave) {
    boot("corvet-line");
    send({join({.vlan = 10, .rid = 5, .ports = {eth(1, 1)}})});
    const store_view before = store();
    send({join({.vlan = 20, .rid = 5, .ports = {eth(1, 48)}, .own_oiflist = true})});
    const store_view joined = store();

    fail(fault::chip_request);
    send({leave({.vlan = 20})});
    EXPECT_TRUE(stop_failing(fault::chip_request));
    EXPECT_THAT(take_log(), AllOf(HasSubstr("Failed to delete vlan routerg from hardware for vlan 20."),
                                  HasSubstr("returned err 0x820003")));
    EXPECT_EQ(tarvik_errors[TARVIK_ERR_HARDWARE], 1);
    EXPECT_NE(tarvik_di_index_db_find(vlan_20_oiflist), nullptr);
    EXPECT_TRUE(store() == joined);

    // Clears the refused attempt's calls, so the delete matched below can only come from the
    // second leave.
    take_platform_calls();
    send({leave({.vlan = 20})});
    EXPECT_THAT(take_platform_calls(), Contains(StartsWith("delete VXLAN router ports of vlan 20")));
    EXPECT_EQ(tarvik_di_index_db_find(vlan_20_oiflist), nullptr);
    EXPECT_TRUE(store() == before);
}

TEST_F(OneCard, VxlanRouterPortsNeedExactlyOneHopOnBothSides) {
    boot("corvet-line");
    // Occupies the name of VLAN 20's router-port DI with a route's oiflist that has no ports, so
    // the join for VLAN 20 meets an entry without a hop.
    send({join({.vlan = 10, .group = ip("239.1.1.1"), .rid = vlan_20_oiflist})});
    take_platform_calls();
    // Each join breaks the rule differently: VLAN 20 meets the entry made above, VLAN 21 names
    // only a port on module 2, which this card does not keep, and VLAN 22 brings a second hop.
    send({join({.vlan = 20, .ports = {eth(1, 48)}, .own_oiflist = true}),
          join({.vlan = 21, .ports = {eth(2, 48)}, .own_oiflist = true}),
          join({.vlan = 22, .ports = {eth(1, 48)}, .hops = {{{eth(1, 47)}}}, .own_oiflist = true})});
    EXPECT_EQ(tarvik_errors[17], 3);
    // No router-port call got through, and the single entry counted below is the route's own.
    EXPECT_THAT(take_platform_calls(), ElementsAre("heartbeat"));
    EXPECT_EQ(tarvik_get_di_db_entry_count(), 1);
}

TEST_F(OneCard, CorvetFabricIgnoresIgmpWhileThatIsSwitchedOff) {
    boot("corvet-fabric");
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    // Switched off only after the first route is in, so the leave is tested as well as the join:
    // the old route must stay and the new one must not appear.
    tarvik_platform_info.is_fm_igmp_enabled = [] { return false; };
    send("leave vlan 10 group 239.1.1.1\n join vlan 10 group 239.1.1.2 rid 5");
    EXPECT_THAT(chip().routes, ElementsAre(Key(route_name{10, "239.1.1.1"})));
}

TEST_F(OneCard, NewIndexIsRemappedToItsAlternateAndK5zCountsTheNullOne) {
    boot("k5z");
    take_platform_calls();
    send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
            join vlan 10 group 239.1.1.2 rid 5
            join vlan 10 group 239.1.1.3 rid 5 alt-rid 0x80000005 alt-ports eth1/2
            join vlan 10 group 239.1.1.4 rid 6 ports eth2/1)");
    // The order counts. The first join makes an index and remaps it to itself; the second reuses
    // rid 5 and causes no call; the third brings the alternate, so the same index now maps to
    // 0x2000002. The fourth has only a module 2 port, which k5z does not keep, so it gets the null
    // index 0x1ffffff, whose reference is counted before the remap.
    EXPECT_THAT(take_platform_calls(),
                ElementsAre("heartbeat", "remap index 0x2000001 to 0x2000001", "remap index 0x2000001 to 0x2000002",
                            "context 1 oiflist 6: 1 references", "remap index 0x1ffffff to 0x1ffffff"));
}

}  // namespace
}  // namespace harness
