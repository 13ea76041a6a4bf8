// An index goes back, or to another list, only when nothing on the chip names it: no route and no remap. The card
// refuses a release while something does, and tarvik keeps and offers again what it refused, so a route that tarvik
// lost, kept or never knew goes on forwarding to its own ports and never to the next list's.

#include "platform/mfib.h"
#include "standin/card/card.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_msg_handlers/answers.h"
#include "tarvik_msg_handlers/install.h"
#include "tarvik_vell/batch.h"
#include "tarvik_vell/layouts.h"
#include "tests/support/card_calls.h"
#include "tests/support/writable_store.h"

namespace harness {
namespace {

// The lowest free index goes to this list.
constexpr const char* new_list = "join vlan 30 group 239.9.9.9 rid 9 ports eth1/9";
const route_name new_route{30, "239.9.9.9"};

byte_buffer di_key(uint32_t rid) { return buffer_of(tarvik_vell_di_key{TARVIK_VELL_KEY_DI, rid}); }
byte_buffer snoop_key(const std::string& group) { return buffer_of(tarvik_vell_snoop_key{10, ip(group)}); }

class IndexGate : public WritableStore {
protected:
    // The route still forwards to its own ports, and the next list gets an index of its own.
    void expect_untouched_by_a_new_list(const route_name& route, const std::string& ports) {
        const uint32_t index = chip().routes.at(route).index;
        send(new_list);
        const chip_view after = chip();
        EXPECT_EQ(after.to(route), ports);
        EXPECT_EQ(after.to(new_route), "eth1/9");
        EXPECT_NE(after.routes.at(new_route).index, index);
        EXPECT_THAT(after.findings, IsEmpty());
    }
};

struct lost_route {
    const char* name;
    const char* card;
    bool is_flooding;
};
void PrintTo(const lost_route& each, std::ostream* out) { *out << each.name; }

class LostRouteRecord : public IndexGate, public WithParamInterface<lost_route> {};
INSTANTIATE_TEST_SUITE_P(, LostRouteRecord,
                         Values(lost_route{"line_group", "line", false}, lost_route{"line_flooding", "line", true},
                                lost_route{"corvet_group", "corvet-line", false},
                                lost_route{"corvet_flooding", "corvet-line", true},
                                lost_route{"k5z_group", "k5z", false}, lost_route{"k5z_flooding", "k5z", true}),
                         [](const auto& each) { return each.param.name; });

// tarvik cannot know a route whose record is lost, and the distributor may delete its RID while the route still uses
// it. The card keeps the index for the route; tarvik offers it again until the route's leave has taken it off.
TEST_P(LostRouteRecord, RidDeleteLeavesTheIndexToTheRouteThatTarvikDoesNotKnow) {
    const lost_route& lost = GetParam();
    use_card(lost.card);
    const route_name route = lost.is_flooding ? route_name{10, "0.0.0.0"} : route_name{10, "239.1.1.3"};
    earlier_life([&] {
        boot(lost.card);
        send("join vlan 10 group 239.1.1.3 rid 7 ports eth1/5");
        if (lost.is_flooding) {
            flood(10, 7);
            send("leave vlan 10 group 239.1.1.3 rid 7");
        }
    });
    erase(TARVIK_VELL_SNOOP, snoop_key(route.group));
    start();
    ASSERT_EQ(chip().to(route), "eth1/5");

    send("rid-delete rid 7");
    EXPECT_THAT(chip().notes, Contains(HasSubstr("asked while 1 routes or remaps name it")));
    expect_untouched_by_a_new_list(route, "eth1/5");

    // Nothing the distributor sends names a flooding route by key, so that one keeps its index for good.
    if (lost.is_flooding) return;
    // Once the route is off, the next RID delete gives the index back.
    send("leave vlan 10 group 239.1.1.3 rid 7");
    ASSERT_EQ(chip().to(route), "no route");
    send("rid-delete rid 99");
    const chip_view after = chip();
    EXPECT_EQ(after.indices_in_use, 1);
    EXPECT_THAT(after.allocated, ElementsAre(after.routes.at(new_route).index));
    EXPECT_THAT(after.findings, IsEmpty());
}

// A primary remapped to its alternate sends its traffic to the alternate's index: that index stays while the remap
// names it, whichever road offers it back.
TEST_F(IndexGate, AlternateWhoseDiIsLostStaysWhileThePrimaryIsRemappedToIt) {
    earlier_life([&] {
        boot();
        send("join vlan 10 group 239.1.1.2 rid 6 ports eth1/3 alt-rid 0x80000006 alt-ports eth1/4");
    });
    const auto& dis = store().records(TARVIK_VELL_DI);
    const uint32_t primary = load<vell_di_info>(dis.at(di_key(6))).dest_index;
    const uint32_t alternate = load<vell_di_info>(dis.at(di_key(0x80000006))).dest_index;
    erase(TARVIK_VELL_DI, di_key(0x80000006));
    start();
    ASSERT_EQ(gate().remap_of(primary), alternate);

    // An unrelated RID delete offers the reserved index.
    send("rid-delete rid 99");
    EXPECT_EQ(gate().remap_of(primary), alternate);
    EXPECT_THAT(chip().allocated, Contains(alternate));
    expect_untouched_by_a_new_list({10, "239.1.1.2"}, "eth1/3");

    // The RID's delete unmaps the primary before it gives the alternate back.
    send("leave vlan 10 group 239.1.1.2 rid 6 alt-rid 0x80000006\nleave vlan 30 group 239.9.9.9 rid 9");
    send("rid-delete rid 6\nrid-delete rid 9\nrid-delete rid 99");
    const chip_view after = chip();
    EXPECT_EQ(after.indices_in_use, 0);
    EXPECT_THAT(after.allocated, IsEmpty());
    EXPECT_THAT(gate().remaps(), IsEmpty());
    EXPECT_THAT(after.findings, IsEmpty());
}

// A route that drops an alternate of another RID's number keeps its own list, whose remap must not go on naming the
// alternate's index once that is given back.
TEST_F(IndexGate, RouteThatLosesItsAlternateIsUnmapped) {
    boot();
    send(R"(join vlan 10 group 239.1.1.2 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/3
            join vlan 10 group 239.1.1.3 source 10.0.0.8 rid 7 ports eth1/5 alt-rid 0x80000005)");
    const uint32_t own = chip().routes.at({10, "239.1.1.3", "10.0.0.8"}).index;
    ASSERT_TRUE(gate().remap_of(own).has_value());

    send("leave vlan 10 group 239.1.1.2 rid 5\nrid-delete rid 5");
    EXPECT_EQ(gate().remap_of(own), std::nullopt);
    EXPECT_THAT(chip().notes, IsEmpty());
    send(new_list);
    EXPECT_EQ(chip().to({10, "239.1.1.3", "10.0.0.8"}), "eth1/5");
    EXPECT_THAT(chip().findings, IsEmpty());
}

// A kept DI has no card-layer record, which is where the corvet family takes its indices back from.
TEST_F(IndexGate, KeptDiKeepsItsIndexReservedAcrossARestartOnCorvet) {
    use_card("corvet-line");
    earlier_life([&] {
        boot("corvet-line");
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
        fail(fault::chip_request);
        send("rid-delete rid 5");
        ASSERT_TRUE(stop_failing(fault::chip_request));
    });
    const uint32_t kept = chip().routes.at({10, "239.1.1.1"}).index;
    start();
    EXPECT_THAT(chip().allocated, Contains(kept));
    expect_untouched_by_a_new_list({10, "239.1.1.1"}, "eth1/1");

    send("leave vlan 10 group 239.1.1.1 rid 5\nrid-delete rid 99");
    EXPECT_THAT(chip().allocated, Not(Contains(kept)));
    EXPECT_THAT(chip().findings, IsEmpty());
}

size_t lines_with(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// A card that refuses every route delete: each RID delete retries only a few of the lists kept before it, so that
// the deletes cost the same however many lists are kept, and each kept list still gets its turn.
size_t route_deletes;

TEST_F(IndexGate, EachRidDeleteRetriesAFewKeptLists) {
    constexpr uint32_t lists = 20;
    constexpr size_t retries_per_delete = 4;
    boot();
    static const auto delete_group = tarvik_platform_info.delete_bd_g_entry;
    tarvik_platform_info.delete_bd_g_entry = [](uint16_t vpn, uint16_t bd, tarvik_bd_g_entry_t* g,
                                                tarvik_entry_stat_t* stats, bool flag) {
        ++route_deletes;
        return delete_group(vpn, bd, g, stats, flag);
    };
    for (uint32_t n = 0; n < lists; ++n)
        send(formatted("join vlan 10 group 239.1.1.%u rid %u ports eth1/1", n + 1, n + 1));

    fail(fault::chip_request, 1, 1000000);
    for (uint32_t n = 0; n < lists; ++n) {
        route_deletes = 0;
        send(formatted("rid-delete rid %u", n + 1));
        EXPECT_EQ(route_deletes, 1 + std::min<size_t>(n, retries_per_delete)) << "delete " << n;
    }
    ASSERT_TRUE(stop_failing(fault::chip_request));
    EXPECT_EQ(chip().indices_in_use, lists);
    // Each refusal is logged the first time only.
    const std::string log = take_log();
    EXPECT_EQ(lines_with(log, "Hw delete of BD_G entry failed"), lists);
    EXPECT_EQ(lines_with(log, "Routes on oiflist"), lists);

    for (uint32_t n = 0; n < lists; ++n) send(formatted("leave vlan 10 group 239.1.1.%u rid %u", n + 1, n + 1));
    for (size_t n = 0; n < lists / retries_per_delete; ++n) send("rid-delete rid 99");
    EXPECT_EQ(chip().indices_in_use, 0);
    EXPECT_THAT(chip().findings, IsEmpty());
}

// A primary without local ports floods on the null index, which every such list shares and the card never takes
// back: it is never remapped to an alternate, or the routes of every other list on it would forward to that
// alternate's ports. A chip of an earlier build may still hold such a remap: the retry of kept lists unmaps it before
// it offers the alternate's index, which would stay for good otherwise.
class KeptNullPrimary : public IndexGate, public WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(, KeptNullPrimary, Values("line", "corvet-line", "k5z", "brix"), named_as_card);

TEST_P(KeptNullPrimary, IsNeverRemappedToAnAlternate) {
    use_card(GetParam());
    boot(GetParam());
    send(R"(join vlan 10 group 239.1.1.2 rid 3 ports eth3/1 alt-rid 0x80000003 alt-ports eth1/3
            join vlan 10 group 239.1.1.3 rid 4 ports eth3/2)");
    const chip_view now = chip();
    ASSERT_EQ(now.routes.at({10, "239.1.1.3"}).index, standin::null_index);
    EXPECT_EQ(now.to({10, "239.1.1.3"}), "-");
    EXPECT_THAT(gate().remaps(), Not(Contains(Key(standin::null_index))));
    EXPECT_THAT(now.notes, IsEmpty());
}

TEST_P(KeptNullPrimary, RetryUnmapsItBeforeTheAlternateGoes) {
    use_card(GetParam());
    boot(GetParam());
    send("join vlan 10 group 239.1.1.2 rid 3 ports eth3/1 alt-rid 0x80000003 alt-ports eth1/3");
    ASSERT_EQ(chip().routes.at({10, "239.1.1.2"}).index, standin::null_index);
    // As an earlier build left the chip.
    ASSERT_THAT(chip().allocated, SizeIs(1));
    ASSERT_EQ(tarvik_platform_info.dest_index_remap_set(standin::null_index, chip().allocated[0]), 0);

    fail(fault::chip_request, 1, 2);
    send("rid-delete rid 3");
    ASSERT_TRUE(stop_failing(fault::chip_request));
    ASSERT_EQ(chip().to({10, "239.1.1.2"}), "-");

    send("rid-delete rid 9");
    const chip_view now = chip();
    EXPECT_EQ(now.to({10, "239.1.1.2"}), "no route");
    EXPECT_EQ(now.indices_in_use, 0);
    EXPECT_THAT(now.allocated, IsEmpty());
    EXPECT_THAT(now.notes, IsEmpty());
    EXPECT_THAT(now.findings, IsEmpty());
}

// A primary's index that goes back takes its remap with it, and only then may its alternate's go: a context delete
// offers the refused indices round after round until none goes, whichever order they are kept in.
TEST_P(KeptNullPrimary, RemapOfARefusedPrimaryKeepsItsAlternateOnlyUntilThePrimaryGoes) {
    use_card(GetParam());
    boot(GetParam());
    // The alternate gets the lower index, and is offered first.
    send(R"(join vlan 10 group 239.1.1.1 rid 8 ports eth1/8
            join vlan 10 group 239.1.1.2 rid 3 ports eth1/2
            leave vlan 10 group 239.1.1.1 rid 8
            rid-delete rid 8)");
    send(R"(join vlan 10 group 239.1.1.2 rid 3 ports eth1/2 alt-rid 0x80000003 alt-ports eth1/3
            leave vlan 10 group 239.1.1.2 rid 3)");
    ASSERT_THAT(gate().remaps(), ElementsAre(Pair(0x2000002, 0x2000001)));

    fail(fault::chip_request, 1, from_then_on);
    send("rid-delete rid 3");
    ASSERT_TRUE(stop_failing(fault::chip_request));
    ASSERT_EQ(chip().indices_in_use, 2);

    peers().create_context(2);
    peers().context = 2;
    peers().delete_context(2);
    const chip_view now = chip();
    EXPECT_EQ(now.indices_in_use, 0);
    EXPECT_THAT(now.allocated, IsEmpty());
    EXPECT_THAT(gate().remaps(), IsEmpty());
    EXPECT_THAT(now.findings, IsEmpty());
}

// A join whose new DI gets no module set fails, and leaves no DI behind for the RID's update to program with no
// module: whichever allocation fails, the same join sent again forwards to the modules of its ports.
class FabricJoin : public IndexGate, public WithParamInterface<const char*> {};
INSTANTIATE_TEST_SUITE_P(, FabricJoin, Values("corvet-fabric"), named_as_card);

TEST_P(FabricJoin, WithoutMemoryLeavesNoDiWithoutModules) {
    use_card(GetParam());
    boot(GetParam());
    for (unsigned nth = 1;; ++nth) {
        SCOPED_TRACE(formatted("allocation %u fails", nth));
        fail(fault::allocation, nth);
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth5/1");
        if (!stop_failing(fault::allocation)) break;
        send("rid-update rid 5\n join vlan 10 group 239.1.1.1 rid 5 ports eth5/1");
        EXPECT_EQ(chip().to({10, "239.1.1.1"}), "modules 5");
        send("leave vlan 10 group 239.1.1.1 rid 5\n rid-delete rid 5");
        ASSERT_EQ(chip().indices_in_use, 0);
    }
}

// On pelmo2, which counts only its own modules, an alternate on another module's ports gets no module set and the
// join fails as a whole. It leaves no DI that it made: one that memory alone held would be programmed by the RID's
// next update in one life, and be gone in a life after a restart.
TEST_F(IndexGate, JoinWhoseAlternateGetsNoModuleSetLeavesNoDiThatItMade) {
    use_card("pelmo2");
    boot("pelmo2");
    send("join vlan 10 group 239.1.1.1 rid 2 ports eth1/1 alt-rid 0x80000002 alt-ports eth2/4");
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "no route");
    EXPECT_EQ(tarvik_di_index_db_find(2), nullptr);
    EXPECT_EQ(tarvik_di_index_db_find(0x80000002), nullptr);

    send("rid-update rid 2");
    EXPECT_EQ(chip().indices_in_use, 0);
    send("join vlan 10 group 239.1.1.1 rid 2 ports eth1/1");
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "modules 1");
}

// The chip judges each write as it lands: a route or a remap on an index that is not allocated or not programmed is
// noted at once, and the remap is a finding of the check as long as it stays. The allocator hands out no index that
// the chip names.
TEST_F(IndexGate, ChipNotesWhatNamesAnIndexThatIsNotAllocated) {
    boot();
    constexpr uint32_t stray = 0x2000001;
    tarvik_vlan_entry_t vlan{};
    vlan.vlan = vlan.bd = 40;
    vlan.flodo_dest_index = stray;
    ASSERT_EQ(tarvik_platform_info.pgm_flodo_entry(&vlan, tarvik_dravo_find(1)->stats.get()), 0);
    EXPECT_THAT(chip().notes, ElementsAre(HasSubstr("vlan 40 group 0.0.0.0 source 0.0.0.0 written on index 0x2000001, "
                                                    "which is not allocated")));

    // The next list gets the index above it.
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    const uint32_t index = chip().routes.at({10, "239.1.1.1"}).index;
    EXPECT_EQ(index, stray + 1);

    ASSERT_EQ(tarvik_platform_info.dest_index_remap_set(index, stray + 7), 0);
    chip_view now = chip();
    EXPECT_THAT(now.notes, Contains(HasSubstr("remap of index 0x2000002 written on index 0x2000008, which is not "
                                              "allocated")));
    EXPECT_THAT(now.findings, Contains("remap of index 0x2000002 to 0x2000008: 0x2000008 is not programmed"));
    ASSERT_EQ(tarvik_platform_info.dest_index_remap_set(index, index), 0);
    now = chip();
    EXPECT_THAT(now.findings, Not(Contains(HasSubstr("remap"))));
    EXPECT_THAT(gate().remaps(), IsEmpty());
}

}  // namespace
}  // namespace harness
