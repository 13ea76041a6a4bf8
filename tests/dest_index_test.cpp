// Destination indices: their hops, their database, and the two that no RID names.

#include "tarvik_base/errors.h"
#include "tarvik_base/operations.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_dest_index/dvif.h"
#include "tarvik_dest_index/globals.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

using DestIndex = Embedded;
using ports = std::vector<uint32_t>;

// The result owns the hops, so a caller that passes get() of a temporary lends them just until the
// end of that statement.
tarvik_nh_list_t hop_list(const std::vector<hop>& hops) {
    nh_list_builder list;
    for (const hop& each : hops) {
        list.append(tarvik_di_create_next_hop({0, 10, static_cast<uint16_t>(each.dvif), each.fabric_port, each.ports}));
    }
    return list.take();
}

// A hop without ports gives an empty entry, so the result keeps one entry for each hop, in list
// order. It also checks that the DI's own count of hops agrees with its list.
std::vector<ports> ports_by_hop(const tarvik_di_t& di) {
    std::vector<ports> all;
    for (const tarvik_di_next_hop_t& hop : hops_of(di)) all.emplace_back(hop.phy_ports.begin(), hop.phy_ports.end());
    EXPECT_EQ(di.num_nhs, all.size());
    return all;
}

// Notes the calls of the operations that the stand-in card leaves at their defaults.
void note_di_hooks() {
    // Calls noted before this point are dropped, so that what a test takes later holds nothing
    // from booting or from earlier messages.
    take_platform_calls();
    tarvik_platform_info.dest_index_pd_alloc = [](tarvik_di_t* di, bool is_mac, bool is_new) {
        note_call("%s %u%s", is_new ? "made" : "found", di->oiflist_index, is_mac ? " for a MAC group" : "");
    };
    tarvik_platform_info.egress_nh_cleanup_for_vp = [](uint32_t, tarvik_di_next_hop_t* hops, uint32_t index) {
        // The hook may be handed no hop at all, which is noted as 0 ports.
        note_call("clean up 0x%x with %u ports", index, hops ? num_ports(*hops) : 0);
        return 1U;
    };
}

TEST_F(DestIndex, DiKeepsCopiesOfItsFirstHopsUntilItIsTakenOut) {
    boot();
    note_di_hooks();
    const size_t blocks = tracked_blocks();
    bool is_new = false;
    // The hop list is a temporary that goes at the end of this statement. The ports read further
    // down can therefore come only from copies that the DI made.
    tarvik_di_t* const di = tarvik_di_find_or_alloc(hop_list({{{1, 2}}, {}, {{3}}}).get(), 5, &is_new, false);
    EXPECT_TRUE(is_new);
    // Index 5 exists by now, so the same DI comes back and the list with port 9 is ignored. The
    // ports checked below are still those of the first call.
    EXPECT_EQ(tarvik_di_find_or_alloc(hop_list({{{9}}}).get(), 5, &is_new, true), di);
    EXPECT_FALSE(is_new);
    EXPECT_THAT(ports_by_hop(*di), ElementsAre(ports{1, 2}, ports{}, ports{3}));

    tarvik_di_ref_t route;
    route.reset(di);
    // The delete hands the DI to its caller, and here nobody keeps it, so it is freed with this
    // statement. The second delete then finds nothing, and the route's reference has become null
    // instead of dangling.
    EXPECT_EQ(tarvik_di_index_db_delete(5).get(), di);
    EXPECT_EQ(tarvik_di_index_db_delete(5), nullptr);
    EXPECT_EQ(route.get(), nullptr);
    // The DI has three hops, yet one cleanup is noted, with the two ports of the first hop.
    EXPECT_THAT(take_platform_calls(),
                ElementsAre("made 5", "found 5 for a MAC group", "clean up 0x2000 with 2 ports"));
    EXPECT_EQ(tracked_blocks(), blocks);
}

TEST_F(DestIndex, DatabaseListsAlternatesLastAndRefusesIndex0AndTwins) {
    start();
    bool is_new = false;
    // Without the card's hook, DIs must still be made and listed.
    tarvik_platform_info.dest_index_pd_alloc = nullptr;
    // The indices go in out of order, so the ascending listing below can't be owed to the order of
    // insertion. The bit makes the alternate of 7 0x80000007, which sorts last as an unsigned
    // number.
    for (const uint32_t index : {7 | TARVIK_ALT_RID_BIT, 12U, 7U})
        tarvik_di_find_or_alloc(nullptr, index, &is_new, false);

    const size_t blocks = tracked_blocks();
    EXPECT_EQ(tarvik_di_find_or_alloc(nullptr, 0, &is_new, false), nullptr);
    EXPECT_EQ(tarvik_errnum, 0x820010);
    // The DI found under 12 is offered again, and the database refuses a second entry for the same
    // index. The block count shows that neither refusal leaves memory behind.
    EXPECT_EQ(tarvik_di_alloc_and_insert(tarvik_di_index_db_find(12), nullptr), nullptr);
    EXPECT_EQ(tarvik_errnum, 0x82000f);
    EXPECT_EQ(tracked_blocks(), blocks);

    std::vector<uint32_t> listed;
    for (auto* di = tarvik_di_index_db_first(); di; di = tarvik_di_index_db_next(di->oiflist_index)) {
        listed.push_back(di->oiflist_index);
    }
    EXPECT_THAT(listed, ElementsAre(7, 12, 0x80000007));
    EXPECT_EQ(tarvik_get_di_db_entry_count(), 3);
    // The successor is found from an index that must itself be in the database. 8 is not, so the
    // answer is null although 12 and 0x80000007 come after it.
    EXPECT_EQ(tarvik_di_index_db_next(8), nullptr);

    EXPECT_EQ(tarvik_di_index_db_common_di_restore(7, 12), 0);
    // Both indices must exist. Each of these two calls has one that doesn't, and neither changes
    // the 12 that the first call stored in DI 7.
    EXPECT_EQ(tarvik_di_index_db_common_di_restore(7, 9), -1);
    EXPECT_EQ(tarvik_di_index_db_common_di_restore(9, 7), -1);
    EXPECT_EQ(tarvik_di_index_db_find(7)->common_di, 12);
}

TEST_F(DestIndex, DiThatCannotBeMadeWholeIsNotMade) {
    boot();
    const tarvik_nh_list_t hops = hop_list({{{1}}, {{2}}});
    // Counted after the hop list was built, because that list lives through the whole loop.
    const size_t blocks = tracked_blocks();
    // The DI, and each hop and its ports.
    for (unsigned nth = 1; nth <= 5; ++nth) {
        fail(fault::allocation, nth);
        bool is_new = false;
        EXPECT_EQ(tarvik_di_find_or_alloc(hops.get(), 5, &is_new, false), nullptr) << nth;
        EXPECT_EQ(tarvik_di_index_db_find(5), nullptr);
        EXPECT_EQ(tracked_blocks(), blocks);
    }
    // Index 5 can still be used after five failed attempts.
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
}

TEST_F(DestIndex, UnionMergesAscendingPorts) {
    const auto united = [](const ports& a, const ports& b) {
        const tarvik_port_array_t all = tarvik_di_phy_ports_union(a, b);
        return ports(all.begin(), all.end());
    };
    EXPECT_THAT(united({1, 5, 9}, {5, 7}), ElementsAre(1, 5, 7, 9));
    // A value found in both inputs comes out once, as 5 does above, but one repeated within a
    // single input keeps its copies, as 3 does here. The comparison is unsigned, so 0x80000000
    // comes last.
    EXPECT_THAT(united({3, 3, 0x80000000}, {1, 4}), ElementsAre(1, 3, 3, 4, 0x80000000));
    EXPECT_THAT(united({}, {4}), ElementsAre(4));
}

TEST_F(DestIndex, RidUpdateGivesTheAlternateTheDvifOfTheOtherRegion) {
    boot();
    inventory().twin_ports = {lag(2)};
    const std::vector<hop> hops{{{eth(1, 1)}, 0, 9}, {.fabric_port = lag(1)}, {.fabric_port = lag(2)}};
    send({join({.vlan = 10,
                .group = ip("239.1.1.1"),
                .rid = 5,
                .hops = hops,
                .alt_rid = 5 | TARVIK_ALT_RID_BIT,
                .alt_hops = hops,
                .waits = true})});
    const auto dvifs = [](uint32_t index) {
        std::vector<uint16_t> all;
        for (const tarvik_di_next_hop_t& hop : hops_of(*tarvik_di_index_db_find(index))) all.push_back(hop.dvif);
        return all;
    };
    // This must stop the test, as dvifs() dereferences what it finds. The waiting join has already
    // made both DIs.
    ASSERT_EQ(tarvik_get_di_db_entry_count(), 2);

    send("rid-update rid 5 dvif 0x123");
    EXPECT_THAT(dvifs(5), ElementsAre(9, 0x123, 0x123));
    // The first hop has no fabric port and keeps its 9. The hop on lag1 gets 0x123 with bit 0x800
    // flipped, which is 0x923, while the hop on the twin port lag2 gets 0x123 unchanged, as in the
    // primary DI.
    EXPECT_THAT(dvifs(5 | TARVIK_ALT_RID_BIT), ElementsAre(9, 0x923, 0x123));
    EXPECT_EQ(tarvik_di_index_db_find(5)->dvp, 0x3f96);
    EXPECT_EQ(in_other_region(0x800), 0);
    // Bit 0x800 is flipped and bit 0x1000 is dropped: 0x1923 becomes 0x1123 and then 0x123.
    EXPECT_EQ(in_other_region(0x1923), 0x123);
}

TEST_F(DestIndex, ReplacedGlobalDisAreFreedWithoutAWordToTheChip) {
    boot();
    EXPECT_EQ(tarvik_di_index_db_find(TARVIK_ROUTERG_OIFLIST), nullptr);
    const size_t blocks = tracked_blocks();
    send("router-ports ports eth1/48");
    EXPECT_THAT(ports_by_hop(*tarvik_get_global_routerg_di()), ElementsAre(ports{eth(1, 48)}));

    // Installed after the router ports were set, so that the calls for those are not among the
    // ones checked.
    note_di_hooks();
    tarvik_platform_info.dest_index_dealloc = [](uint32_t index, tarvik_di_t*, uint32_t, uint32_t) {
        note_call("release 0x%x", index);
        return 0U;
    };
    peers().delete_context(1);
    peers().create_context(1);
    EXPECT_THAT(take_platform_calls(), IsEmpty());
    EXPECT_EQ(tracked_blocks(), blocks);
    // The new context starts with one hop that has no ports, and eth1/48 is forgotten. That is the
    // state in which the blocks were counted, so the two counts can be compared.
    EXPECT_THAT(ports_by_hop(*tarvik_get_global_routerg_di()), ElementsAre(ports{}));
    EXPECT_EQ(tarvik_get_global_null_di()->dest_index, TARVIK_NO_DEST_INDEX);
}

TEST_F(DestIndex, RouterPortDiReportsTheStepThatFailed) {
    boot();
    const struct {
        fault kind;
        unsigned nth;
        uint32_t word;
        const char* line;
    } cases[] = {
        {fault::allocation, 1, 0x830002, "Failed to allocate memory for global routerg."},
        {fault::allocation, 2, 0x82000f, "Failed to allocated memory for next hop."},
        {fault::chip_request, 1, 0x82000f, "Failed to pgm routerg to hardware."},
        {fault::chip_request, 2, 0x82000f, "Failed to pgm null index to hardware."},
    };
    for (const auto& each : cases) {
        fail(each.kind, each.nth);
        EXPECT_EQ(tarvik_dest_index_global_routerg_init(false), each.word);
        EXPECT_THAT(take_log(), HasSubstr(each.line));
    }
    // The fault is armed but must not be met: stop_failing() returns false when no chip request
    // came to trigger it.
    fail(fault::chip_request);
    EXPECT_EQ(tarvik_dest_index_global_routerg_init(true), 0);
    EXPECT_FALSE(stop_failing(fault::chip_request)) << "a restart leaves the chip alone";
}

TEST_F(DestIndex, AllThatWasBuiltCanBeTakenApart) {
    boot();
    const size_t blocks = tracked_blocks();
    send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1,lag7 alt-rid 0x80000005 alt-ports eth1/2
            join vlan 10 group 239.1.1.2 source 10.0.0.9 rid 6 fabric-port lag1 dvif 4
            join vlan 20 mac 01:00:5e:01:02:03 rid 7 ports eth1/3 pim
            join vlan 30 group 239.1.1.3 rid 8 ports eth1/4 wait)");
    // Four joins, but the one for RID 8 waits and has no route on the chip. That is also why no
    // leave for it follows.
    EXPECT_THAT(chip().routes, SizeIs(3));
    send(R"(leave vlan 10 group 239.1.1.1
            leave vlan 10 group 239.1.1.2 source 10.0.0.9
            leave vlan 20 mac 01:00:5e:01:02:03 pim
            rid-delete rid 5
            rid-delete rid 6
            rid-delete rid 7
            rid-delete rid 8)");
    EXPECT_EQ(tracked_blocks(), blocks);
    EXPECT_EQ(chip().indices_in_use, 0);
}

}  // namespace
}  // namespace harness
