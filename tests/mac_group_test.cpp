// MAC groups from the distributor: added, moved, parked, replayed, deleted and restored.

#include "platform/dakor.h"
#include "tarvik_base/errors.h"
#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_msg_handlers/answers.h"
#include "tarvik_wire/big_endian.h"
#include "tarvik_wire/records.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

const route_name group{20, "01:00:5e:01:02:03"};

// Both helpers name the same group, and each ends its command with a newline, so that several can
// be joined into one send.
std::string add(const std::string& words) { return "join vlan 20 mac 01:00:5e:01:02:03 " + words + '\n'; }
std::string remove(const std::string& words) { return "leave vlan 20 mac 01:00:5e:01:02:03 " + words + '\n'; }

using MacGroups = EitherProgram;
FOR_BOTH_PROGRAMS(MacGroups);

TEST_P(MacGroups, AddedMovedAndDeleted) {
    EXPECT_EQ(run_program({"tarvikctl", "send", "-"}, add("rid 5 ports eth1/4,eth2/4 pim")).status, 0);
    EXPECT_THAT(run_program({"tarvikctl", "chip"}).out,
                StartsWith("context 1 vlan 20 mac 01:00:5e:01:02:03 index 0x2000001 ports eth1/4\n"));

    // The move replaces the route rather than adding a second one, so the hardware count stays at
    // 1.
    send(add("rid 6 old-rid 5 ports eth1/5 alt-rid 0x80000006 alt-ports eth1/6 epoch 9 pim"));
    EXPECT_EQ(chip().to(group), "eth1/5");
    EXPECT_EQ(counter("Total HW entries"), 1);
    // The MAC address starts at byte 6, and resize fills the rest with zeros up to 42 bytes. No
    // RID is part of the key, so a move overwrites the record of the old RID, and exactly one
    // record is expected.
    byte_buffer key{20, 0, 2, 0, 0, 0, 0x01, 0x00, 0x5e, 0x01, 0x02, 0x03};
    key.resize(42);
    // VLAN, holder word, index, epoch, RID, alternate RID, alternate index.
    const std::array<uint32_t, 7> value{20, 1, 0x2000002, 9, 6, 0x80000006, 0x2000003};
    EXPECT_THAT(store().records(TARVIK_VELL_STATIC_MAC), ElementsAre(Pair(key, ElementsAreArray(bytes_of(value)))));

    send(remove("rid 6 pim"));
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(store().route_records(), 0);
    EXPECT_EQ(counter("Total HW entries"), 0);
}

TEST_P(MacGroups, WaitingGroupMovesAndIsReplayedAfterARestart) {
    // The second add finds the group still waiting on RID 5 and moves it to RID 6. One recovered
    // record after the restart shows that the store followed the move.
    send(add("rid 5 ports eth1/4 pim wait") + add("rid 6 old-rid 5 ports eth1/5 pim wait"));
    restart();
    EXPECT_EQ(counter("Number of vell pending macg recover"), 1);

    // RID 5 no longer has anything waiting on it, so its update must not bring the group in with
    // the old ports.
    send("rid-update rid 5");
    EXPECT_THAT(chip().routes, IsEmpty());
    send("rid-update rid 6");
    EXPECT_EQ(chip().to(group), "eth1/5");
    EXPECT_EQ(pending_count(), 0);
    EXPECT_THAT(store().records(TARVIK_VELL_PENDING_MAC), IsEmpty());
}

// The group waits on the RID that its delete names as the alternate one; a record left under that RID would bring
// the group back after a restart.
TEST_P(MacGroups, DeleteThroughTheAlternateRidLeavesNothingToReplay) {
    send(add("rid 6 ports eth1/5 pim wait") + remove("rid 5 alt-rid 6 pim"));
    EXPECT_EQ(pending_count(), 0);
    EXPECT_THAT(store().records(TARVIK_VELL_PENDING_MAC), IsEmpty());

    restart();
    // The update would install the group if any record had survived under RID 6.
    send("rid-update rid 6");
    EXPECT_THAT(chip().routes, IsEmpty());
}

// Only its restored VXLAN VLAN gets the delete past the filter.
TEST_P(MacGroups, VxlanGroupOfAnotherContextCanBeDeletedAfterARestart) {
    peers().create_context(2);
    peers().context = 2;
    send(add("rid 5 ports eth1/4,nve1 vxlan 20"));
    // Kept as text, so that the restored group can be compared with the live one in everything
    // that the command shows.
    const std::string shown = show(TARVIK_CMD_SHOW_FORWARDING);
    restart();
    peers().context = 2;
    EXPECT_EQ(show(TARVIK_CMD_SHOW_FORWARDING), shown);
    ASSERT_THAT(chip().routes, SizeIs(1));

    send(remove("rid 5"));
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(store().route_records(2), 0);
}

// One card and one kind of group. The name becomes the test's suffix, the words are appended to
// the add, and the last field is what the chip then has for the group; "no route" means that the
// card's filter turned it down.
struct filter_case {
    const char* name;
    const char* card;
    std::string words;
    const char* to;
};

class MacGroupFilter : public Spawned, public WithParamInterface<filter_case> {
protected:
    void SetUp() override { boot(GetParam().card); }

    // The ports lie on modules 1 and 3, so the expected text tells the cards apart: a line card
    // shows eth1/4, the fabric card shows modules 1,3.
    static std::string joining(const std::string& more = "") {
        return add("rid 5 ports eth1/4,eth3/4 " + GetParam().words + more);
    }
    // A delete says nothing of VXLAN.
    static std::string leaving() { return remove(GetParam().words == "pim" ? "rid 5 pim" : "rid 5"); }
};

// The line and fabric cards mirror each other: the line card takes PIM and VXLAN groups but no
// plain one, the fabric card only the plain one. The other cards depart from this, so a change to
// the filter has to be checked against each row.
INSTANTIATE_TEST_SUITE_P(, MacGroupFilter,
                         ValuesIn<std::vector<filter_case>>({
                             {"line", "line", "", "no route"},
                             {"line_pim", "line", "pim", "eth1/4"},
                             {"line_vxlan", "line", "vxlan 20", "eth1/4"},
                             {"fabric", "fabric", "", "modules 1,3"},
                             {"fabric_pim", "fabric", "pim", "no route"},
                             {"fabric_vxlan", "fabric", "vxlan 20", "no route"},
                             {"pelmo2_pim", "pelmo2", "pim", "modules 1"},
                             {"pelmo2_vxlan", "pelmo2", "vxlan 20", "modules 1"},
                             {"k5z", "k5z", "", "eth1/4"},
                             {"corvet_line", "corvet-line", "pim", "no route"},
                             {"corvet_fabric", "corvet-fabric", "", "no route"},
                         }),
                         [](const auto& each) { return each.param.name; });

TEST_P(MacGroupFilter, DecidesWhatIsInstalledRestoredAndDeleted) {
    send(joining());
    // Taken before the restart. For a group that was filtered out it is empty, and the counters
    // below must then be 0: nothing was stored, so nothing may be recovered.
    const chip_view before = chip();
    EXPECT_EQ(before.to(group), GetParam().to);

    restart();
    EXPECT_EQ(chip().listing, before.listing);
    EXPECT_EQ(counter("Number of vell macg recover"), before.routes.size());
    EXPECT_EQ(counter("Total (*, G) entries"), before.routes.size());

    // Sent whether or not the group was installed; in either case neither the chip nor the store
    // may be left with anything.
    send(leaving());
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(store().route_records(), 0);
}

// The VLAN has no entry, since its only group waits.
TEST_P(MacGroupFilter, NeverKeepsADeletedGroupWaiting) {
    // The space before "wait" separates it from the case's words. The delete has to end the wait
    // even on a card that would never install the group.
    send(joining(" wait") + leaving());
    EXPECT_EQ(pending_count(), 0);
    EXPECT_EQ(store().route_records(), 0);

    send("rid-update rid 5");
    EXPECT_THAT(chip().routes, IsEmpty());
}

class MacGroupFaults : public Embedded {
protected:
    void SetUp() override { boot(); }

    // Looks in the database of context 1 only, and finds a group whether or not the chip has
    // answered it.
    static bool is_known() { return tarvik_lookup_bd_group_entry(1, 20, tarvik_mac_addr(mac(group.group))); }

    // The database, the chip and the store have to agree that the group is gone. A record left in
    // the store would bring it back after a restart, and a route left on the chip would have no
    // owner to delete it.
    void expect_no_trace_of_the_group() {
        EXPECT_FALSE(is_known());
        EXPECT_THAT(chip().routes, IsEmpty());
        EXPECT_EQ(store().route_records(), 0);
    }
};

TEST_F(MacGroupFaults, DeleteTakesAnUnansweredGroupThatWaitsOnAnotherRid) {
    hold_answers(true);
    // The group is now in two places: programmed on RID 5 without an answer, and waiting on RID 6.
    // A single delete has to clear both.
    send(add("rid 5 ports eth1/4 pim") + add("rid 6 old-rid 5 ports eth1/5 pim wait"));
    send(remove("rid 6 pim"));
    expect_no_trace_of_the_group();

    // Neither the late answer nor the update of RID 6 may revive the deleted group.
    hold_answers(false);
    send("rid-update rid 6");
    expect_no_trace_of_the_group();
}

// The queues come first, but a VLAN without an entry fails the delete all the same, as it fails a leave.
TEST_F(MacGroupFaults, DeleteInAVlanWithoutEntryEndsTheWaitAndFails) {
    send(add("rid 5 ports eth1/4 pim wait"));
    ASSERT_EQ(pending_count(), 1);
    // Empties the log, so that the lines matched below can only come from the delete.
    take_log();
    send(remove("rid 5 pim"));
    EXPECT_THAT(take_log(),
                AllOf(HasSubstr("tarvik_process_route_delete_msg: vlan entry for dravo:1, vlan:20 not found in DB"),
                      HasSubstr("tarvik_process_route_delete_msg: returned err 0x82000c")));
    EXPECT_EQ(pending_count(), 0);
    EXPECT_EQ(store().route_records(), 0);
}

// Only a group that the chip has answered is valid; either way the delete takes it.
TEST_F(MacGroupFaults, DeleteOfAGroupThatAlsoWaitsTellsWhetherTheChipHadAnsweredIt) {
    for (const bool is_answered : {true, false}) {
        SCOPED_TRACE(is_answered ? "answered" : "unanswered");
        // Set before the adds: holding the answers leaves the group programmed but not yet valid
        // when the delete arrives.
        hold_answers(!is_answered);
        send(add("rid 5 ports eth1/4 pim") + add("rid 6 old-rid 5 ports eth1/5 pim wait"));
        // The two messages are traces, so tracing is switched on just for the delete and off again
        // for the next pass.
        mfib_disable_tracing = 0;
        take_log();
        send(remove("rid 6 pim"));
        EXPECT_THAT(take_log(), HasSubstr(is_answered ? "bd_mac entry for (20, 01:00:5e:01:02:03 ) valid even though "
                                                        "present on tmp rid tree"
                                                      : "bd_mac entry for (20, 01:00:5e:01:02:03 ) invalid, entry "
                                                        "found on tmp rid tree"));
        mfib_disable_tracing = 1;
        expect_no_trace_of_the_group();
    }
}

TEST_F(MacGroupFaults, IdenticalAddLeavesTheChipAlone) {
    send(add("rid 5 ports eth1/4 pim"));
    const store_view before = store();
    fail(fault::chip_request);
    send(add("rid 5 ports eth1/4 epoch 2 pim"));
    // False means that the armed fault was never met, so the add made no request of the chip. The
    // epoch given in the second add does not change the stored record either.
    EXPECT_FALSE(stop_failing(fault::chip_request));
    EXPECT_TRUE(store() == before);
}

TEST_F(MacGroupFaults, GroupThatTheChipRefusesIsTakenBack) {
    // With their DIs made, the group is the first thing that the chip is asked for.
    send(add("rid 5 ports eth1/4 pim") + add("rid 6 ports eth1/5 pim") + remove("rid 6 pim"));
    // The chip can refuse in two ways: the request itself fails, or it is accepted and the answer
    // reports the failure. Both have to end the same, for a new group and for a move.
    for (const fault refusal : {fault::chip_request, fault::chip_answer}) {
        for (const bool is_move : {false, true}) {
            SCOPED_TRACE(formatted("fault %d, move %d", static_cast<int>(refusal), is_move));
            // No ports are given here or in the add below, as both RIDs had theirs from the first
            // send. With this add the group is on RID 5, and the refused one becomes a move.
            if (is_move) send(add("rid 5 pim"));
            fail(refusal);
            send(add("rid 6 pim"));
            EXPECT_THAT(take_log(), HasSubstr("HW update of bd_g entry for (20, 01:00:5e:01:02:03 ) failed"));
            // A refused move does not fall back to RID 5: the old route is deleted as well.
            expect_no_trace_of_the_group();
        }
    }
}

// The chip keeps the old route when it refuses both the move and the delete; so does tarvik, which then programs it
// with the same add or takes it off with the delete.
TEST_F(MacGroupFaults, MoveWhoseDeleteTheChipRefusesTooKeepsTheGroupForTheNextAddOrDelete) {
    send(add("rid 5 ports eth1/4 pim") + add("rid 6 ports eth1/5 pim") + remove("rid 6 pim"));
    for (const bool adds_again : {false, true}) {
        SCOPED_TRACE(formatted("adds again %d", adds_again));
        send(add("rid 5 pim"));
        const store_view before = store();
        // Starting with the first request, two fail: the move, and the delete that follows it.
        fail(fault::chip_request, 1, 2);
        send(add("rid 6 pim"));
        EXPECT_THAT(take_log(), HasSubstr("Hw delete bd_group_entry failed for (20, 01:00:5e:01:02:03"));
        EXPECT_TRUE(is_known());
        EXPECT_EQ(chip().to(group), "eth1/4");
        EXPECT_TRUE(store() == before);

        if (adds_again) {
            // The move to RID 6 has to be tried again in full. Were the group already noted as
            // being on RID 6, this add would look identical and leave the chip on eth1/4.
            send(add("rid 6 pim"));
            EXPECT_EQ(chip().to(group), "eth1/5");
        }
        // In the pass without a second add the group is still on RID 5 while the delete names RID
        // 6; it has to be taken off all the same.
        send(remove("rid 6 pim"));
        expect_no_trace_of_the_group();
    }
}

// A move that the chip refuses, and whose undo it refuses too, leaves the group where the chip has it: on its old
// RID, with its record, for the next delete to take off.
TEST_F(MacGroupFaults, MoveThatTheChipRefusesAndKeepsStaysOnTheOldRid) {
    send(add("rid 5 ports eth1/4 pim") + add("rid 6 ports eth1/5 pim") + remove("rid 6 pim"));
    send(add("rid 5 pim"));
    const store_view before = store();
    // The move and the delete that would undo it.
    fail(fault::chip_request, 1, 2);
    send(add("rid 6 pim"));
    EXPECT_TRUE(stop_failing(fault::chip_request));
    EXPECT_EQ(chip().to(group), "eth1/4");
    EXPECT_TRUE(store() == before);
    // The chip and the store can look right while the entry in memory already has the new RID, so
    // the entry is compared too: its RID must be 5 and its index the one that the chip uses.
    const tarvik_bd_group_entry_t* const entry = tarvik_lookup_bd_group_entry(1, 20, tarvik_mac_addr(mac(group.group)));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->rid, 5);
    EXPECT_EQ(entry->dest_index, chip().routes.at(group).index);

    send(remove("rid 5 pim"));
    expect_no_trace_of_the_group();
}

TEST_F(MacGroupFaults, DeleteThatTheChipRefusesKeepsTheGroupForTheNextDelete) {
    send(add("rid 5 ports eth1/4 pim"));
    const store_view before = store();
    // Fails one request only, so the second delete below gets through.
    fail(fault::chip_request);
    send(remove("rid 5 pim"));
    // A refused delete counts as a warning with the hardware code, not as an error.
    EXPECT_EQ(tarvik_errnum, TARVIK_WARNING_CLASS | TARVIK_ERR_HARDWARE);
    EXPECT_TRUE(is_known());
    EXPECT_EQ(chip().to(group), "eth1/4");
    EXPECT_TRUE(store() == before);

    send(remove("rid 5 pim"));
    expect_no_trace_of_the_group();
}

TEST_F(MacGroupFaults, AnswerFindsItsVlanBehindAVxlanBridgeDomain) {
    // Keeps the chip from answering, so that the test can deliver the answers itself.
    hold_answers(true);
    send(add("rid 5 ports eth1/4 vxlan 20"));
    const auto fail_in = [](uint32_t bd) {
        return tarvik_pi_handle_macg_create_response(bd, tarvik_mac_addr(mac(group.group)), 1);
    };
    // The order matters, since the last call removes the group. BD 21 belongs to no known VLAN and
    // gives -1. 0x8000 + 20 returns 0 but leaves the group alone, and 0x7000 + 20, which is
    // 0x7014, leads to VLAN 20, where the failure takes the group away.
    EXPECT_EQ(fail_in(21), -1);
    EXPECT_EQ(fail_in(0x8000 + 20), 0);
    EXPECT_TRUE(is_known());
    EXPECT_EQ(fail_in(0x7000 + 20), 0);
    EXPECT_FALSE(is_known());
}

TEST_F(MacGroupFaults, BadRecordsApplyNothing) {
    // Gives VLAN 20 an entry and a route of its own, so that a bad record has something to damage
    // and the delete of an unknown group gets as far as looking for the group.
    send("join vlan 20 mac 01:00:5e:09:09:09 rid 9 ports eth1/9 pim");
    const route sound{.vlan = 20, .mac = mac(group.group), .rid = 5, .ports = {eth(1, 4)}, .vxlan_vlan = 20};
    // Overwrites four bytes, highest first, in a copy of the sound record, so each case differs
    // from a valid add in one place only.
    const auto with_word = [&](size_t offset, uint32_t word) {
        record changed = join(sound);
        store_be32(changed.value, offset, word);
        return changed;
    };
    record cut_short = join(sound);
    // The last byte goes while the lengths inside stay as they were, so the VXLAN block reaches
    // one byte past the end.
    cut_short.value.pop_back();
    route unknown = sound;
    // A delete does not carry the VXLAN VLAN, so the PIM flag has to get this one past the filter
    // and on to the lookup that fails.
    unknown.pim = true;

    // An empty result is a record that is skipped rather than failed.
    const struct {
        const char* name;
        record sent;
        std::string result;
    } cases[] = {
        {"no MAC address", with_word(10, TARVIK_ADDR_IPV4), ""},
        {"aggregate", with_word(65, SEVRA_ROUTE_FLAG_AGGR), ""},
        {"VLAN 0", with_word(4, 0), "returned err 0x82000b"},
        {"RID 0 with an index", with_word(50, 0), "returned err 0x82000c"},
        {"VXLAN block outside the value", cut_short, "names bytes outside its value"},
        {"delete of an unknown group", leave(unknown), "returned err 0x82000c"},
    };
    const std::string listing = chip().listing;
    const store_view stored = store();
    take_log();
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        send({each.sent});
        // A skipped record must leave no line at all, whereas a failed one has to name its error.
        EXPECT_THAT(take_log(), Conditional(each.result.empty(), IsEmpty(), HasSubstr(each.result)));
        EXPECT_EQ(chip().listing, listing);
        EXPECT_TRUE(store() == stored);
    }
}

using MacGroupAcrossARestart = Embedded;

// The distributor sends the add again once it sees the restart.
TEST_F(MacGroupAcrossARestart, GroupWhoseAnswerNeverCameIsProgrammedByTheSameAdd) {
    // Reads the second word of the value, at offset 4 behind the VLAN. There has to be a record
    // already, as the first one is used without a check.
    const auto holder_word = [&] {
        return load<uint32_t>(store().records(TARVIK_VELL_STATIC_MAC).begin()->second, sizeof(uint32_t));
    };
    earlier_life([&] {
        boot();
        hold_answers(true);
        send(add("rid 5 ports eth1/4 pim"));
        // The record is written before the chip answers, and its holder word says that the group
        // is not valid yet. This is the state in which the first run ends.
        EXPECT_EQ(holder_word(), TARVIK_HW_PTR_INVALID);
    });
    start();
    // An identical add normally asks nothing of the chip. Here it has to program the group,
    // because the restored entry was never answered.
    send(add("rid 5 ports eth1/4 pim"));
    EXPECT_EQ(holder_word(), hw_ptr_valid);
    // The entry points at the shared hw_ptr_valid object itself, so the address is compared and
    // not just the value.
    EXPECT_EQ(tarvik_lookup_bd_group_entry(1, 20, tarvik_mac_addr(mac(group.group)))->hw_ptr, &hw_ptr_valid);
    EXPECT_EQ(chip().to(group), "eth1/4");
}

}  // namespace
}  // namespace harness
