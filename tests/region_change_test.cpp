// The switch changes its role in the pair, and the DVIFs of fabric-extender hops change their region.

#include "standin/host/opcodes.h"
#include "tarvik_base/walk_flag.h"
#include "tarvik_dest_index/di.h"
#include "tests/support/card_calls.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Sends a role and compares the calls that reach the card: the DVIFs that move, the walk of the
// layer-3 oiflists and the flush of the batch. The two regions lie 0x800 apart, so 5 and 2053 are
// the same place in each. Role 2 puts primary lists in the upper region and alternate lists in the
// lower, and other roles but 0 do the reverse. The DI keeps the moved DVIF, so repeating a role
// leaves only the flush, while role 0 moves nothing and programs the indices again.
const std::string flush = "flush the egress batch";

class RegionChange : public Embedded {
protected:
    std::vector<std::string> take_role(uint32_t role) {
        return card_calls_of([&] { send({region_change(role)}); });
    }
    // The group follows from the RID: RID 5 joins 239.1.1.5. An alternate RID is given only with
    // alternate hops, and the join's log is dropped so that tests can compare what the role change
    // alone logs.
    void join_extenders(uint32_t rid, const std::vector<hop>& hops, const std::vector<hop>& alt_hops = {}) {
        send({join({.vlan = 10,
                    .group = ip("239.1.1.0") + rid,
                    .rid = rid,
                    .hops = hops,
                    .alt_rid = alt_hops.empty() ? 0 : rid | TARVIK_ALT_RID_BIT,
                    .alt_hops = alt_hops})});
        take_log();
    }
    // A hop with a fabric port and a DVIF but no ports of its own, which is what makes it move
    // between regions.
    static hop extender(uint32_t port, uint32_t dvif) { return {.fabric_port = eth(1, port), .dvif = dvif}; }
};

TEST_F(RegionChange, PrimaryAndAlternateTakeOppositeRegions) {
    boot();
    join_extenders(5, {extender(1, 5)}, {extender(1, 0x805)});

    EXPECT_THAT(take_role(2),
                UnorderedElementsAre("oiflist 0x5: dvif 5 becomes 2053", "oiflist 0x80000005: dvif 2053 becomes 5",
                                     "walk the layer-3 oiflists, role 2, fabric egress 0", flush));
    // Both lists are in the right region already, so even the layer-3 walk is left out.
    EXPECT_THAT(take_role(2), ElementsAre(flush));
    // Any other role is the opposite of 2.
    EXPECT_THAT(take_role(7),
                UnorderedElementsAre("oiflist 0x5: dvif 2053 becomes 5", "oiflist 0x80000005: dvif 5 becomes 2053",
                                     "walk the layer-3 oiflists, role 7, fabric egress 0", flush));
    EXPECT_THAT(take_role(1), ElementsAre(flush));
    EXPECT_EQ(take_log(), "");
}

TEST_F(RegionChange, OnlyExtenderHopsInTheWrongRegionMove) {
    boot();
    // The first two hops sit on either side of the border, 2047 and 2048. The third has a port of
    // its own and the fourth no fabric port, so neither is an extender hop.
    join_extenders(5, {extender(1, 0x7ff),
                       extender(2, 0x800),
                       {.ports = {eth(1, 3)}, .fabric_port = eth(1, 4), .dvif = 3},
                       {.dvif = 4}});
    // 2047 + 2048 = 4095. DVIF 2048 is in the upper region already and stays.
    EXPECT_THAT(take_role(2),
                ElementsAre("oiflist 0x5: dvif 2047 becomes 4095", StartsWith("walk the layer-3"), flush));
    EXPECT_EQ(take_log(), "");

    // A DVIF above 4000 is complained about, and moves all the same.
    EXPECT_THAT(take_role(1), ElementsAre("oiflist 0x5: dvif 4095 becomes 2047", "oiflist 0x5: dvif 2048 becomes 0",
                                          StartsWith("walk the layer-3"), flush));
    EXPECT_THAT(take_log(), HasSubstr("Error, UNEXPECTED DVIF found"));
}

TEST_F(RegionChange, ChangedDvifsSurviveARestart) {
    earlier_life([&] {
        boot("line", program::host);
        // The last hop stays where it is, and the DI has to be stored all the same.
        join_extenders(5, {extender(1, 5), extender(2, 0x806)}, {extender(1, 0x805)});
        take_role(2);
    });
    start(program::host);

    const attribute rid = attribute_of(TAG_OIFLIST_INDEX, 5U);
    EXPECT_THAT(show(CMD_SHOW_OIFLIST, {rid}), AllOf(HasSubstr("(Dvif: 2053)"), HasSubstr("(Dvif: 2054)")));
    EXPECT_THAT(show(CMD_SHOW_ALT_OIFLIST, {rid}), HasSubstr("(Dvif: 5)"));
    // Only the flush is left, which shows that the restored DVIFs are the moved ones and are not
    // moved twice.
    EXPECT_THAT(take_role(2), ElementsAre(flush));
}

TEST_F(RegionChange, RoleZeroProgramsEveryIndexAgainAsItIs) {
    boot();
    join_extenders(5, {extender(1, 0x805)});
    // RID 7 waits and has no index yet, so it must be missing from the list of programmed indices
    // below.
    send("join vlan 10 group 239.1.1.6 rid 6 ports eth1/2\njoin vlan 10 group 239.1.1.7 rid 7 ports eth1/3 wait");
    const chip_view before = chip();
    static std::vector<std::pair<uint32_t, uint32_t>> programmed;
    tarvik_platform_info.pgm_dest_index = [](tarvik_di_t* di, uint32_t index, auto...) {
        // The walk flag has to be up while the card programs an index, and down again once the
        // role is done.
        EXPECT_TRUE(mcast_is_avl_walk_in_progress());
        programmed.emplace_back(di->oiflist_index, index);
        return 0U;
    };

    EXPECT_THAT(take_role(0), ElementsAre(flush));
    // Lists come in the order of their RIDs, each with the index it had before; the router group's
    // is last.
    EXPECT_THAT(programmed,
                ElementsAre(Pair(5, before.routes.at({10, "239.1.1.5"}).index),
                            Pair(6, before.routes.at({10, "239.1.1.6"}).index), Pair(TARVIK_ROUTERG_OIFLIST, _)));
    EXPECT_FALSE(mcast_is_avl_walk_in_progress());
}

TEST_F(RegionChange, FabricModuleChangesOnlyOnTheOperatorsWord) {
    boot("fabric");
    send("join vlan 20 mac 01:00:5e:01:02:03 rid 5 fabric-port eth1/1 dvif 5");
    // A fabric module ignores the role message altogether, without even a flush; the show commands
    // below do the same work on request.
    EXPECT_THAT(take_role(2), IsEmpty());
    EXPECT_FALSE(mcast_is_avl_walk_in_progress());

    EXPECT_THAT(card_calls_of([&] { show(TARVIK_CMD_REGION_ROLE_2); }),
                ElementsAre("oiflist 0x5: dvif 5 becomes 2053", HasSubstr("role 2"), flush));
    EXPECT_THAT(card_calls_of([&] { show(TARVIK_CMD_REGION_ROLE_1); }),
                ElementsAre("oiflist 0x5: dvif 2053 becomes 5", HasSubstr("role 1"), flush));
}

}  // namespace
}  // namespace harness
