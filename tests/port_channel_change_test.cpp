// A port-channel gains or loses a member: the walk over the DIs, and the card layer's own variant of it.

#include <utility>

#include "platform/dakor.h"
#include "tarvik_base/walk_flag.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_dest_index/walks.h"
#include "tests/support/card_calls.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Sends changes of port-channel membership and checks what the card layer is told, what the store
// keeps and which modules the fabric forwards to. A test boots a card, joins lists on
// port-channels and then sends a member-add or member-remove; calls_for returns the card calls
// that such lines cause. set_members changes only the inventory and sends nothing, so it goes
// before the update that may make the code compute a module set from it. The tests on OwnHopList
// go round the messages and hand a hop list straight to the card layer's update function.
class PortChannelChange : public Embedded {
protected:
    std::vector<std::string> calls_for(const std::string& lines) {
        return card_calls_of([&] { send(lines); });
    }
    std::string history_of(uint32_t rid) {
        return show(uint32_t{TARVIK_CMD_OIFLIST_HISTORY} + TARVIK_HISTORY_SHOW,
                    {attribute_of(TAG_OIFLIST_HISTORY_INDEX, rid)});
    }
    static void set_members(std::vector<uint32_t> members) {
        inventory().members[lag(7)] = {lag(7), std::move(members)};
    }
};

const route_name mac_group{20, "01:00:5e:01:02:03"};

TEST_F(PortChannelChange, EveryHopThatNamesItIsUpdatedOnce) {
    boot();
    // Two groups share RID 5, yet its list may be updated only once. RID 6 has just lag8 and RID 8
    // no ports, so neither may show up for lag7; the router ports are a list of their own, seen
    // below as oiflist 131068.
    send(
        "join vlan 10 group 239.1.1.1 rid 5 ports lag8,lag7,eth1/1\n"
        "join vlan 10 group 239.1.1.2 rid 5 ports lag8,lag7,eth1/1\n"
        "join vlan 10 group 239.1.1.3 rid 6 ports lag8\n"
        "join vlan 10 group 239.1.1.4 rid 8\n"
        "router-ports ports lag7");
    // A hop with ports matches by its ports alone.
    const std::vector<hop> extenders{{.fabric_port = lag(7), .dvif = 1},
                                     {.fabric_port = lag(7), .dvif = 2},
                                     {.ports = {eth(1, 2)}, .fabric_port = lag(7)}};
    // The two hops without ports yield one call each. The third yields none: its only port is
    // eth1/2, and its fabric port is not looked at.
    send({join({.vlan = 10, .group = ip("239.1.1.5"), .rid = 9, .hops = extenders})});
    take_log();

    EXPECT_THAT(calls_for("member-add lag lag7 port eth1/9"),
                ElementsAre("oiflist 5: lag7 gains eth1/9", "oiflist 9: lag7 gains eth1/9 as a fabric port",
                            "oiflist 9: lag7 gains eth1/9 as a fabric port", "oiflist 131068: lag7 gains eth1/9",
                            "layer-3 update of lag7"));
    EXPECT_THAT(history_of(5), ContainsRegex("Port-Channel Update +1400"));
    EXPECT_THAT(history_of(9), ContainsRegex("Port-Channel Update +1457"));
    EXPECT_THAT(history_of(6), Not(HasSubstr("Port-Channel Update")));

    // lag8 is a port of RIDs 5 and 6 only, so RID 9 and the router ports stay out of it. The
    // layer-3 update comes once per message, after the walk, however many lists matched.
    EXPECT_THAT(calls_for("member-remove lag lag8 port eth1/8"),
                ElementsAre("oiflist 5: lag8 loses eth1/8", "oiflist 6: lag8 loses eth1/8", "layer-3 update of lag8"));
    EXPECT_EQ(take_log(), "");
}

TEST_F(PortChannelChange, WhatTheCardWritesIntoAHopIsStored) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports lag7");
    const stored_records before = store().records(TARVIK_VELL_OIF);
    // The lambda takes the place of the card's operation. It changes the hop it is given, as a
    // card may, and checks that the walk flag is up while the card is being called.
    tarvik_platform_info.l2_pc_mem_update = [](auto*, tarvik_di_next_hop_t* hop, auto...) {
        EXPECT_TRUE(mcast_is_avl_walk_in_progress());
        hop->nh_word2 = 77;
        return 0U;
    };

    send("member-add lag lag7 port eth1/9");
    // The card's change to nh_word2 has to reach the store, so the hop is written back after the
    // call. The flag has to be down again once the update is through.
    EXPECT_NE(store().records(TARVIK_VELL_OIF), before);
    EXPECT_FALSE(mcast_is_avl_walk_in_progress());
}

TEST_F(PortChannelChange, DiThatTheCardCallsInvalidIsPassedOver) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports lag7\njoin vlan 10 group 239.1.1.2 rid 6 ports lag7");
    // Refuses oiflist 5 alone. The walk has to go on to oiflist 6 instead of ending there, and the
    // layer-3 update still follows.
    tarvik_platform_info.is_di_invalid = [](const tarvik_di_t* di) { return di->oiflist_index == 5; };
    EXPECT_THAT(calls_for("member-add lag lag7 port eth1/9"),
                ElementsAre("oiflist 6: lag7 gains eth1/9", "layer-3 update of lag7"));
}

TEST_F(PortChannelChange, BrixCardThatIsNoLineCardHearsOfMemberPortsOnly) {
    boot("brix");
    send("join vlan 10 group 239.1.1.1 rid 5 ports lag7 fabric-port lag7");
    // Only the answer to this one question changes; the card remains a brix. The hop names lag7
    // both as port and as fabric port, and just the call for the port is expected.
    tarvik_platform_info.is_card_lc = [] { return false; };
    EXPECT_THAT(calls_for("member-add lag lag7 port eth1/9"),
                ElementsAre("oiflist 5: lag7 gains eth1/9", "layer-3 update of lag7"));
}

TEST_F(PortChannelChange, BadUpdateFailsItsRecordAndReachesNoCard) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports lag7");
    record bad_type = member_change(lag(7), eth(1, 9), true);
    bad_type.value[12] = 2;
    // The first record is a valid one whose update type, at byte 12, is overwritten with a value
    // that is refused. The second names lag8 as the member, and a port-channel has no module, port
    // and unit to look up.
    const std::pair<record, const char*> cases[] = {
        {bad_type, "Received invalid update type from RONDEL."},
        {member_change(lag(7), lag(8), true), "L2: get mod/port/unit failed for ifindex 0x16000008"},
    };
    for (const auto& each : cases) {
        EXPECT_THAT(card_calls_of([&] { send({each.first}); }), IsEmpty());
        EXPECT_THAT(take_log(),
                    AllOf(HasSubstr(each.second), HasSubstr("tarvik_process_pc_member_update: returned err 0x15")));
        // The failure path has to leave the walk flag down too, or the next record would start
        // with a walk seemingly in progress.
        EXPECT_FALSE(mcast_is_avl_walk_in_progress());
    }
}

TEST_F(PortChannelChange, FabricFollowsTheMembersModulesAlsoAfterARestart) {
    earlier_life([&] {
        boot("fabric");
        send("join vlan 20 mac 01:00:5e:01:02:03 rid 5 ports eth2/1,lag7");
        set_members({eth(1, 7), eth(2, 7), eth(3, 7)});
        send("member-add lag lag7 port eth3/7");
    });
    use_card("fabric");
    set_members({eth(1, 7), eth(2, 7), eth(3, 7)});
    start();
    take_log();
    // Nothing has been sent in this life yet, so this is the set that the restart brought back:
    // one module for each of lag7's three members.
    EXPECT_EQ(chip().to(mac_group), "modules 1,2,3");

    // The inventory shrinks before the message goes out, because the new module set is computed
    // from the members listed when the update arrives.
    set_members({eth(1, 7), eth(2, 7)});
    send("member-remove lag lag7 port eth3/7");
    EXPECT_EQ(chip().to(mac_group), "modules 1,2");

    // Module 2 still serves the DI's other port.
    set_members({eth(1, 7)});
    send("member-remove lag lag7 port eth2/7");
    EXPECT_EQ(chip().to(mac_group), "modules 1,2");
    EXPECT_EQ(take_log(), "");
}

TEST_F(PortChannelChange, FabricIsProgrammedOncePerDiWithTheChangeInHand) {
    boot("fabric");
    // lag7 appears three times in this DI: among its ports, as the fabric port of one hop and as a
    // port of another. One entry in changes therefore shows that the fabric is programmed per DI
    // and not per match.
    send({join({.vlan = 20,
                .mac = mac(mac_group.group),
                .rid = 5,
                .ports = {lag(7)},
                .hops = {{.fabric_port = lag(7)}, {.ports = {lag(7)}}}})});
    // Static, because a lambda that goes into the table must convert to a plain function pointer
    // and so cannot capture a local.
    static std::vector<tarvik_di_walk_ctx_t> changes;
    tarvik_platform_info.fm_pgm_dest_index = [](auto*, auto*, auto, auto, auto, auto, tarvik_di_walk_ctx_t* walk) {
        // Copied rather than kept as a pointer, since the test looks at it after the walk has
        // ended.
        changes.push_back(*walk);
        // A result other than 0 counts as a failure: it has to be logged, while the change still
        // enters the history.
        return 1U;
    };

    send("member-remove lag lag7 port eth2/7");
    EXPECT_THAT(changes, ElementsAre(FieldsAre(lag(7), 0, eth(2, 7), 2, MCAST_PC_REMOVE, 0, 0, 0)));
    EXPECT_THAT(take_log(), HasSubstr("Failed to program the fabric for 0x2"));
    EXPECT_THAT(history_of(5), HasSubstr("Port-Channel Update"));
}

// A set that cannot be computed tells nothing of the members, so the DI goes on as it was until one that can.
TEST_F(PortChannelChange, MemberThatCannotBePlacedLeavesTheModuleSetAsItWas) {
    boot("fabric");
    set_members({eth(2, 7)});
    send("join vlan 20 mac 01:00:5e:01:02:03 rid 5 ports lag7");
    ASSERT_EQ(chip().to(mac_group), "modules 2");
    take_log();

    // lag99 cannot be placed on a module, which fails the computation as a whole. The set stays at
    // module 2; it does not become 2,3 from the members that could be placed.
    set_members({eth(2, 7), eth(3, 7), lag(99)});
    send("member-add lag lag7 port eth3/7");
    EXPECT_EQ(chip().to(mac_group), "modules 2");
    EXPECT_THAT(take_log(), HasSubstr("Failed to set dmod for oiflist(0x5)"));

    // The outcome shows a fresh computation from the members. Taking module 2 out of the old set,
    // which held only module 2, would have left it empty instead of giving module 3.
    set_members({eth(3, 7)});
    send("member-remove lag lag7 port eth2/7");
    EXPECT_EQ(chip().to(mac_group), "modules 3");
}

// A hop without ports or fabric port names no port-channel, not port-channel 0.
TEST_F(PortChannelChange, PortChannelZeroMatchesNoHop) {
    boot();
    send("join vlan 10 group 239.1.1.4 rid 8");
    // The layer-3 update does not depend on a match in the walk, so it goes out even for index 0.
    EXPECT_THAT(card_calls_of([&] { send({member_change(0, eth(1, 9), true)}); }),
                ElementsAre("layer-3 update of 0x0"));
}

// The calls expected for three updates of lag7: a member on module 1, one on module 2, and the
// first again marked layer3. An empty list means that the card is not called.
struct card_case {
    const char* card;
    std::vector<std::string> local_member;
    std::vector<std::string> remote_member;
    std::vector<std::string> layer3;
};

class PortChannelChangeByCard : public PortChannelChange, public WithParamInterface<card_case> {};

const std::string l2_call = "oiflist 5: lag7 gains eth1/9";
const std::string l3_call = "layer-3 update of lag7";
// A line card gets the layer-2 call only for a member on its own module, and corvet-line gets no
// layer-3 call beside it. The fabric card hears of layer 3 alone, wherever the member is, and
// corvet-fabric, whose lists are left empty, of nothing.
INSTANTIATE_TEST_SUITE_P(, PortChannelChangeByCard,
                         Values(card_case{"line", {l2_call, l3_call}, {}, {l3_call}},
                                card_case{"corvet-line", {l2_call}, {}, {l3_call}},
                                card_case{"fabric", {l3_call}, {l3_call}, {l3_call}}, card_case{"corvet-fabric"}),
                         named_by_card);

TEST_P(PortChannelChangeByCard, CardHearsOfWhatConcernsIt) {
    boot(GetParam().card);
    send("join vlan 10 group 239.1.1.1 rid 5 ports lag7");
    take_log();
    EXPECT_EQ(calls_for("member-add lag lag7 port eth1/9"), GetParam().local_member);
    EXPECT_EQ(calls_for("member-add lag lag7 port eth2/9"), GetParam().remote_member);
    EXPECT_EQ(calls_for("member-add lag lag7 port eth1/9 layer3"), GetParam().layer3);
    EXPECT_EQ(take_log(), "");
}

struct known_module_case {
    const char* card;
    const char* modules;
};

class KnownModule : public PortChannelChange, public WithParamInterface<known_module_case> {};
INSTANTIATE_TEST_SUITE_P(, KnownModule,
                         Values(known_module_case{"fabric", "modules 1,2"}, known_module_case{"pelmo2", "modules 1,3"}),
                         named_by_card);

// The members have changed by more than the updates say, which shows whether the set was computed again.
TEST_P(KnownModule, OnlyPelmo2ComputesTheSetAgain) {
    boot(GetParam().card);
    send("join vlan 20 mac 01:00:5e:01:02:03 rid 5 ports lag7");
    set_members({eth(1, 7), eth(3, 7)});
    // eth1/8 is on module 1, which the set of 1 and 2 has already, and eth4/7 on module 4, which
    // it lacks. Neither changes the set by itself, so the fabric card keeps 1,2, while pelmo2
    // reads the members again and arrives at 1,3.
    for (const char* update : {"member-add lag lag7 port eth1/8", "member-remove lag lag7 port eth4/7"}) {
        send(update);
        EXPECT_EQ(chip().to(mac_group), GetParam().modules) << update;
    }
}

// The trace still names the match at which the visit of the DI ends.
TEST_F(PortChannelChange, FabricModuleWhoseSetHasTheChangeAlreadyLeavesTheDiAtItsFirstMatch) {
    boot("fabric");
    send("join vlan 20 mac 01:00:5e:01:02:03 rid 5 ports eth1/1,lag7");
    mfib_disable_tracing = 0;
    take_log();

    send("member-add lag lag7 port eth1/9");
    const std::string trace = take_log();
    // lag7 is the second port of the join, hence index 1. Its new member is on module 1, whose bit
    // is set already. The next search starts from this match, so it also checks the order of the
    // two trace lines.
    const size_t match = trace.find("Found PC in index 1\n");
    ASSERT_NE(match, std::string::npos);
    EXPECT_NE(trace.find("Bit 1 already set\n", match), std::string::npos);
    EXPECT_THAT(trace, Not(HasSubstr("Reprogrammed oiflist 0x5 ")));
    EXPECT_THAT(history_of(5), Not(HasSubstr("Port-Channel Update")));
    EXPECT_EQ(chip().to(mac_group), "modules 1,2");
}

// The card layer's call, on a hop list of its own.
class OwnHopList : public Embedded {
protected:
    void add_hop(std::vector<uint32_t> ports, uint32_t fabric_port = 0) {
        tarvik_nh_list_t hop = tarvik_di_create_next_hop({.fab_port = fabric_port, .ports = ports});
        // The old head moves into next before hops is overwritten, so the list stays whole and
        // owned once. New hops go in front, which means that the hop added last is visited first.
        hop->next = hops.release();
        hops = std::move(hop);
    }
    std::vector<std::string> update(const tarvik_di_walk_ctx_t* change, uint16_t num_nhs = 100, uint32_t index = 0x42) {
        return card_calls_of([&] { tarvik_update_dest_index_for_pc(hops.get(), index, 0, 0, 0, num_nhs, change); });
    }

    tarvik_nh_list_t hops;
};

TEST_F(OwnHopList, EachMatchGetsItsPortAndVirtualPort) {
    boot();
    inventory().parents = {{lag(701), lag(7)}, {lag(801), lag(8)}, {eth(1, 71), lag(7)}};
    add_hop({});
    // Yields no call in either update: where a hop has a fabric port, this function goes by that
    // port alone, and lag8 is not the port-channel that changes.
    add_hop({lag(7)}, lag(8));
    add_hop({}, lag(7));
    add_hop({lag(7)}, lag(7));
    // Visited first. lag7 matches directly and lag701 through its parent; lag801 belongs to lag8,
    // and eth1/71 makes no call although its parent is lag7.
    add_hop({eth(1, 71), lag(7), lag(701), lag(801)});

    tarvik_di_walk_ctx_t change{.pc_ifidx = lag(7), .mem_ifidx = eth(1, 9)};
    EXPECT_THAT(update(&change),
                ElementsAre("index 0x42: lag7 gains eth1/9, dvp 0x3f97", "index 0x42: lag701 gains eth1/9, dvp 0x3f97",
                            "index 0x42: lag7 gains eth1/9 as a fabric port, dvp 0x3f98",
                            "index 0x42: lag7 gains eth1/9 as a fabric port, dvp 0x3f97"));
    change.update_type = MCAST_PC_REMOVE;
    // The limit counts hops and not matches: one hop is visited, and its two matches both reach
    // the card.
    EXPECT_THAT(update(&change, 1), ElementsAre(HasSubstr("lag7 loses"), HasSubstr("lag701 loses")));
}

TEST_F(OwnHopList, NeedsAnIndexAChangeAndOnALineCardALocalMember) {
    boot();
    add_hop({lag(7)});
    const tarvik_di_walk_ctx_t local{.pc_ifidx = lag(7), .mem_ifidx = eth(1, 9)};
    const tarvik_di_walk_ctx_t remote{.pc_ifidx = lag(7), .mem_ifidx = eth(2, 9)};
    const tarvik_di_walk_ctx_t unknown{.pc_ifidx = lag(7), .mem_ifidx = lag(8)};

    EXPECT_THAT(update(&local, 1, TARVIK_NO_DEST_INDEX), IsEmpty());
    EXPECT_THAT(update(nullptr), IsEmpty());
    EXPECT_THAT(update(&remote), IsEmpty());
    EXPECT_EQ(take_log(), "");
    // Of the refused calls this is the only one that leaves a log line, because the member cannot
    // be resolved to a module and port.
    EXPECT_THAT(update(&unknown), IsEmpty());
    EXPECT_THAT(take_log(), HasSubstr("L2 : get mod / port failed for ifidx 0x16000008"));

    // The same member on module 2 is accepted once the card says it is no line card, so the check
    // for a local member applies to line cards alone.
    tarvik_platform_info.is_card_lc = [] { return false; };
    EXPECT_THAT(update(&remote), SizeIs(1));
}

}  // namespace
}  // namespace harness
