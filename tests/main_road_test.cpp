// IGMP joins and leaves, from the socket to the chip and the store.

#include "tests/support/fixtures.h"

namespace harness {
namespace {

using MainRoad = EitherProgram;
FOR_BOTH_PROGRAMS(MainRoad);

// A nonzero exit is a non-fatal failure that shows the command's error text, so the output is
// still returned and compared.
std::string ctl(std::vector<std::string> words, const std::string& input = "") {
    words.insert(words.begin(), "tarvikctl");
    const outcome end = run_program(words, input);
    EXPECT_EQ(end.status, 0) << end.err;
    return end.out;
}

TEST_P(MainRoad, OperatorDownloadsRoutesAndReadsTheChip) {
    EXPECT_EQ(ctl({"context", "create", "2"}), "context 2 is READY\n");
    EXPECT_EQ(ctl({"--context", "2", "download", "begin"}), "context 2 is LOADING\n");
    // Three of the four records are joins, which is why the hardware entries go from 0 to 3:
    // router ports add none. The join on vlan 20 counts although its only port is on another card.
    EXPECT_THAT(ctl({"--context", "2", "send", "-"},
                    "join vlan 10 group 239.1.1.1 rid 5 ports lag7,eth1/2,eth2/1,eth1/1 download\n"
                    "join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 6 ports eth1/3 download\n"
                    "join vlan 20 group 239.1.1.2 rid 7 ports eth2/1  # no port of this card\n"
                    "router-ports ports eth1/48\n"),
                AllOf(StartsWith("4 updates sent, 1 bundle acknowledged\n"
                                 "context 2 counted 4 records received, 0 of an unknown type, 0 with their download "
                                 "flag ignored; its hardware entries went from 0 to 3\n"),
                      HasSubstr("\n1 join is on the chip with no port of this card: line 3 (vlan 20 group "
                                "239.1.1.2 source *)\n")));
    EXPECT_EQ(ctl({"--context", "2", "download", "end"}), "context 2 is ACTIVE\n");

    // The chip is read with the program dead, so the listing can only come from state that
    // outlives the process.
    kill();
    // Ports come back sorted and without eth2/1. The route left with no port points at 0x1ffffff,
    // which is not counted among the two indices in use.
    EXPECT_EQ(ctl({"chip"}),
              "context 2 vlan 10 group 239.1.1.1 source * vpn 1 index 0x2000001 ports eth1/1,eth1/2,lag7\n"
              "context 2 vlan 10 group 239.1.1.1 source 10.0.0.9 vpn 1 index 0x2000002 ports eth1/3\n"
              "context 2 vlan 20 group 239.1.1.2 source * vpn 1 index 0x1ffffff ports -\n"
              "router ports eth1/48\n"
              "indices in use 2\n");
}

TEST_P(MainRoad, FullBundleIsDurableWhenAcknowledgedAndLeavesWithoutATrace) {
    constexpr uint32_t rids = 40;
    const store_view empty = store();

    std::vector<route> routes;
    std::vector<record> joins;
    std::vector<record> farewells;
    for (uint32_t i = 0; i < RONDEL_MAX_RECORDS; ++i) {
        const uint32_t rid = 1 + i % rids;
        // Each group is joined itself and by two sources.
        routes.push_back({.vlan = static_cast<uint16_t>(10 + i / 300),
                          .group = ip("239.0.0.1") + i / 3,
                          .source = i % 3 == 0 ? 0 : ip("10.0.0.0") + i % 3,
                          .rid = rid,
                          .ports = {eth(1, rid), eth(2, rid)},
                          .alt_rid = rid | TARVIK_ALT_RID_BIT,
                          .alt_ports = {eth(1, 100)}});
        joins.push_back(join(routes.back()));
        farewells.push_back(leave(routes.back()));
    }
    ASSERT_EQ(peers().send(joins), 1);
    // The store is read straight after the acknowledgement, with no wait, so the records must be
    // there by then.
    EXPECT_EQ(store().route_records(), routes.size());

    const chip_view full = chip();
    EXPECT_THAT(full.routes, SizeIs(routes.size()));
    // Routes on the same RID share its indices: one for the ports and one for the alternate ports,
    // so 40 RIDs take 80.
    EXPECT_EQ(full.indices_in_use, 2 * rids);
    for (const route& each : routes) {
        const route_name name{each.vlan, ipv4_text(each.group), each.source != 0 ? ipv4_text(each.source) : "*"};
        ASSERT_EQ(full.to(name), port_name(eth(1, each.rid))) << name;
    }
    EXPECT_EQ(counter("Total HW entries"), 1500);
    EXPECT_EQ(counter("Total (*, G) entries"), 500);
    EXPECT_EQ(counter("Total (S, G) entries"), 1000);

    // The deletes follow all the leaves, so no route is still on a RID when it goes.
    for (uint32_t rid = 1; rid <= rids; ++rid) farewells.push_back(rid_delete(rid));
    send(farewells);
    EXPECT_EQ(chip().listing, "router ports -\nindices in use 0\n");
    EXPECT_TRUE(store() == empty);
    EXPECT_THAT(show(TARVIK_CMD_SHOW_SNOOPING), EndsWith("DRAVO: 1Entry not found"));
    EXPECT_EQ(counter("Total HW entries"), 0);
}

TEST_P(MainRoad, RouteWaitsForItsIndexAcrossARestart) {
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1,eth2/1,lag7 alt-rid 0x80000005 alt-ports eth1/2 wait");
    // Restarting between the join and its update means the waiting route has to come back from the
    // store.
    restart();
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(pending_count(), 1);

    send("rid-update rid 5");
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1,lag7");
    EXPECT_EQ(chip().indices_in_use, 2);
    // The update moves the record from the pending table to the snooping one, so it must not be in
    // both.
    EXPECT_THAT(store().records(TARVIK_VELL_SNOOP), SizeIs(1));
    EXPECT_THAT(store().records(TARVIK_VELL_PENDING), IsEmpty());
    EXPECT_EQ(pending_count(), 0);
    EXPECT_EQ(take_log(), "");
}

TEST_P(MainRoad, RoutesMoveBetweenRids) {
    const route_name group{10, "239.1.1.1"};
    const route_name source{10, "239.1.1.1", "10.0.0.9"};
    send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
            join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 5 ports eth1/1)");

    // A route goes on forwarding as before until its new RID has an index.
    send(R"(join vlan 10 group 239.1.1.1 rid 6 old-rid 5 ports eth1/2
            join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 7 old-rid 5 ports eth1/3 wait)");
    // RID 6 came without a wait, so the group moves at once, while the source stays on the ports
    // of RID 5.
    EXPECT_EQ(chip().to(group), "eth1/2");
    EXPECT_EQ(chip().to(source), "eth1/1");

    // The update comes first, so that the source has left RID 5 before it is deleted.
    send("rid-update rid 7\n rid-delete rid 5");
    restart();
    EXPECT_EQ(chip().to(group), "eth1/2");
    EXPECT_EQ(chip().to(source), "eth1/3");
    // RIDs 6 and 7 hold one index each, having no alternates, and the one of RID 5 was given back.
    EXPECT_EQ(chip().indices_in_use, 2);
    EXPECT_EQ(counter("Total HW entries"), 2);
}

TEST_P(MainRoad, RidKeepsItsFirstPortsAndItsIndex) {
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    const std::string before = chip().listing;
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/2\n rid-update rid 5");
    // The whole listing is compared, so a changed index would show as well as changed ports.
    EXPECT_EQ(chip().listing, before);
}

TEST_P(MainRoad, RouterPortsAreReplacedByEachOfTheirThreeRecords) {
    send("router-ports ports eth1/48,eth2/48,lag3");
    EXPECT_EQ(chip().router_ports, "eth1/48,lag3");
    // A join with neither VLAN nor group sets the router ports.
    send({join({.ports = {eth(1, 47)}})});
    EXPECT_EQ(chip().router_ports, "eth1/47");
    // Despite its type, the delete record leaves the ports it carries in place of the old ones.
    send({record{TARVIK_ROUTERG_DELETE, router_ports({eth(1, 46)}).value}});
    EXPECT_EQ(chip().router_ports, "eth1/46");
    send("router-ports");
    EXPECT_EQ(chip().listing, "router ports -\nindices in use 0\n");
}

TEST_P(MainRoad, AllFiveOpcodesCarryBundles) {
    for (const uint32_t opcode : {0x1280eU, 0x12804U, 0x12835U, 0x1283aU, 0x1280fU}) {
        const std::vector records{join({.vlan = 10, .group = ip("239.0.0.0") + opcode, .rid = 5})};
        const byte_buffer payload = bundle(opcode, records);
        EXPECT_EQ(peers().ask(TARVIK_SAP_UPDATE, opcode, payload).payload, payload);
    }
    EXPECT_THAT(chip().routes, SizeIs(5));
}

}  // namespace
}  // namespace harness
