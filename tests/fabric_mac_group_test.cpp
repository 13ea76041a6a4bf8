// The MAC groups of L3 VLANs, which a fabric module's card layer installs on shared DIs.

#include "tarvik_fm_dest_index/shared_di.h"
#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_msg_handlers/answers.h"
#include "tests/support/card_calls.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

const route_name first{20, "01:00:5e:01:02:03"};
const route_name second{21, "01:00:5e:01:02:04"};
const route_name third{22, "01:00:5e:01:02:05"};

class FabricMacGroups : public Embedded {
protected:
    using ports = std::vector<uint32_t>;

    bool update(const route_name& name, const ports& to, const ports& alternate = {}, uint8_t is_delete = 0) {
        const tarvik_l3_mac_group_t group{TARVIK_ADDR_MAC, mac(name.group)};
        const bool is_done =
            tarvik_fm_l3_vlan_mac_update(&group, to, alternate, name.vlan, 1, !alternate.empty(), is_delete);
        settle();
        return is_done;
    }
    bool remove(const route_name& name) { return update(name, {}, {}, 1); }

    static const tarvik_bd_group_entry_t* entry(const route_name& name) {
        return tarvik_lookup_bd_group_entry(1, name.vlan, tarvik_mac_addr(mac(name.group)));
    }

    // The card layer's own request of a shared DI for these ports.
    tarvik_di_t* shared_di(const ports& to) { return tarvik_fm_create_di_by_phy_ports(to, &error, &is_new); }

    const ports one{eth(1, 1)};
    const ports two{eth(2, 1)};
    uint32_t error = 0;
    bool is_new = false;
};

TEST_F(FabricMacGroups, GroupsBehindTheSameModulesShareOneProgrammedIndex) {
    boot("fabric");
    ASSERT_TRUE(update(first, {eth(1, 1), eth(3, 1)}));
    ASSERT_TRUE(update(second, {eth(3, 7), eth(1, 9)}));
    EXPECT_EQ(chip().to(first), "modules 1,3");
    EXPECT_EQ(chip().routes.at(second).index, chip().routes.at(first).index);
    EXPECT_EQ(chip().indices_in_use, 1);

    // Only 1 deletes.
    ASSERT_TRUE(update(second, {lag(7)}, {eth(4, 1)}, 2));
    EXPECT_EQ(chip().to(second), "modules 1,2");
    EXPECT_EQ(chip().to(first), "modules 1,3");
    EXPECT_EQ(chip().indices_in_use, 3);
    EXPECT_EQ(entry(second)->alt_dest_index, 0x2000003);
}

TEST_F(FabricMacGroups, LiveInTheFirstContextAndLeaveNoRecordBehind) {
    boot("fabric");
    peers().create_context(2);
    peers().context = 2;
    send("mac-disable");
    ASSERT_TRUE(update(first, {eth(1, 1)}));
    EXPECT_THAT(chip().routes, ElementsAre(Key(first)));
    EXPECT_EQ(store().route_records(1), 1);

    EXPECT_TRUE(remove(first));
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(store().route_records(1), 0);
    EXPECT_FALSE(remove(first));

    peers().delete_context(1);
    EXPECT_FALSE(update(first, {eth(1, 1)}));
}

TEST_F(FabricMacGroups, DeleteThatTheChipRefusesIsNotDoneAndKeepsTheGroup) {
    boot("fabric");
    ASSERT_TRUE(update(first, {eth(1, 1)}));
    const std::string listing = chip().listing;
    const store_view before = store();
    fail(fault::chip_request);
    EXPECT_FALSE(remove(first));
    EXPECT_THAT(take_log(), HasSubstr("Hw delete L3 MACG failed"));
    EXPECT_EQ(chip().listing, listing);
    EXPECT_EQ(store(), before);
    ASSERT_NE(entry(first), nullptr);

    EXPECT_TRUE(remove(first));
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(store().route_records(1), 0);
}

TEST_F(FabricMacGroups, FailedUpdateIsNotDoneAndKeepsNoDi) {
    boot("fabric");
    const size_t blocks = tracked_blocks();
    const auto expect_failure = [&](fault kind, unsigned nth) {
        SCOPED_TRACE(formatted("fault %d at %u", static_cast<int>(kind), nth));
        fail(kind, nth);
        EXPECT_FALSE(update(first, {eth(1, 1)}, {eth(2, 1)}));
        EXPECT_EQ(chip().listing, "router ports -\nindices in use 0\n");
        EXPECT_EQ(tracked_blocks(), blocks);
    };
    expect_failure(fault::port_query, 1);
    expect_failure(fault::port_query, 2);
    // Two indices are allocated, both are programmed, and one is remapped to the other.
    for (unsigned nth = 1; nth <= 5; ++nth) expect_failure(fault::chip_request, nth);

    EXPECT_TRUE(update(first, {eth(1, 1)}, {eth(2, 1)}));
    EXPECT_EQ(chip().to(first), "modules 1");
}

// A group that the chip would neither move to its new DIs nor take off stays where the chip has it, on its old DIs and
// with its record, so that its next delete takes it off and its DIs go back; the new DIs go back at once.
TEST_F(FabricMacGroups, UpdateThatTheChipRefusesKeepsTheGroupItCannotDelete) {
    boot("fabric");
    ASSERT_TRUE(update(first, one, two));
    const std::string listing = chip().listing;
    const store_view before = store();
    // After the two new indices are allocated, programmed and remapped: the group's write and its delete.
    fail(fault::chip_request, 6, 2);
    EXPECT_FALSE(update(first, {eth(3, 1)}, {eth(4, 1)}));
    EXPECT_TRUE(stop_failing(fault::chip_request));
    EXPECT_EQ(chip().listing, listing);
    EXPECT_EQ(store(), before);
    ASSERT_NE(entry(first), nullptr);
    EXPECT_EQ(entry(first)->dest_index, chip().routes.at(first).index);
    EXPECT_EQ(entry(first)->di.get()->ref_count, 1);

    EXPECT_TRUE(remove(first));
    EXPECT_EQ(chip().indices_in_use, 0);
    EXPECT_THAT(chip().allocated, IsEmpty());
    EXPECT_THAT(store().records(TARVIK_VELL_DI), IsEmpty());
    EXPECT_EQ(store().route_records(), 0);
}

// A group holds one reference on each shared DI that it names, however often it is added; whatever takes the group
// away gives them back: its own delete, a MAC disable, its context's delete.
TEST_F(FabricMacGroups, GroupsGiveTheirSharedDisBackWhenTheyGo) {
    boot("fabric");
    const auto expect_nothing_left = [&] {
        EXPECT_EQ(chip().indices_in_use, 0);
        EXPECT_THAT(chip().allocated, IsEmpty());
        EXPECT_THAT(store().records(TARVIK_VELL_DI), IsEmpty());
        EXPECT_EQ(store().route_records(), 0);
    };
    const auto add_both = [&] {
        ASSERT_TRUE(update(first, {eth(1, 1)}, {eth(2, 1)}));
        ASSERT_TRUE(update(first, {eth(1, 1)}, {eth(2, 1)}));
        ASSERT_TRUE(update(second, {eth(1, 5)}));
        ASSERT_TRUE(update(second, {eth(3, 5)}));
        EXPECT_EQ(chip().indices_in_use, 3);
    };
    add_both();
    EXPECT_TRUE(remove(first));
    EXPECT_EQ(chip().indices_in_use, 1);
    EXPECT_TRUE(remove(second));
    expect_nothing_left();

    add_both();
    send("mac-disable vlan 20");
    EXPECT_EQ(chip().to(first), "no route");
    EXPECT_EQ(chip().indices_in_use, 1);
    send("mac-disable");
    expect_nothing_left();

    add_both();
    peers().delete_context(1);
    expect_nothing_left();
}

// Across restarts the groups and their shared DIs come back from the store: a delete finds its group, an add its DI,
// and the allocator hands no index that the chip uses to another DI.
class FabricMacGroupsByCard : public FabricMacGroups, public WithParamInterface<std::string> {};
INSTANTIATE_TEST_SUITE_P(, FabricMacGroupsByCard, Values("fabric", "corvet-fabric", "pelmo2"), named_as_card);

// An update that runs out of memory anywhere keeps nothing of what it made once the group has gone, also no bucket
// for its modules.
TEST_P(FabricMacGroupsByCard, UpdateWithoutMemoryKeepsNoBlock) {
    boot(GetParam());
    const size_t blocks = tracked_blocks();
    for (unsigned nth = 1;; ++nth) {
        SCOPED_TRACE(formatted("allocation %u fails", nth));
        fail(fault::allocation, nth);
        const bool is_done = update(first, {eth(1, 1)}, {eth(2, 1)});
        if (!stop_failing(fault::allocation)) break;
        if (is_done) {
            EXPECT_TRUE(remove(first));
        }
        send("mac-disable");
        EXPECT_EQ(tracked_blocks(), blocks);
        EXPECT_EQ(chip().indices_in_use, 0);
    }
}

TEST_P(FabricMacGroupsByCard, ComeBackWithTheirSharedDisAfterEachRestart) {
    earlier_life([&] {
        boot(GetParam());
        ASSERT_TRUE(update(first, {eth(1, 1)}, {eth(2, 1)}));
        ASSERT_TRUE(update(second, {eth(1, 5)}));
    });
    earlier_life([&] {
        use_card(GetParam());
        start();
        EXPECT_EQ(counter("Number of vell macg recover"), 2);
        ASSERT_NE(entry(first), nullptr);
        EXPECT_NE(entry(first)->alt_di.get(), nullptr);
        const uint32_t index = chip().routes.at(first).index;
        ASSERT_TRUE(update(first, {eth(1, 2)}, {eth(2, 2)}));
        EXPECT_EQ(chip().routes.at(first).index, index);
        EXPECT_EQ(chip().indices_in_use, 2);
        EXPECT_TRUE(remove(second));
    });
    use_card(GetParam());
    start();
    const uint32_t index = chip().routes.at(first).index;
    EXPECT_EQ(chip().indices_in_use, 2);

    ASSERT_TRUE(update(second, {eth(1, 9)}));
    EXPECT_EQ(chip().routes.at(second).index, index);
    ASSERT_TRUE(update(third, {eth(3, 1)}));
    EXPECT_EQ(chip().to(third), "modules 3");
    EXPECT_EQ(chip().to(first), "modules 1");
    EXPECT_EQ(chip().indices_in_use, 3);

    for (const route_name& name : {first, second, third}) EXPECT_TRUE(remove(name));
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(store().route_records(1), 0);
    EXPECT_EQ(take_log().find("OIFLIST"), std::string::npos);
}

// The shared DIs that the card layer holds outlive the context whose files keep them, so a new first context stores
// them again. Its pointers do not outlive the process, so a restart brings back only what the groups hold.
TEST_F(FabricMacGroups, SharedDiComesBackAfterTheFirstContextIsMadeAgain) {
    earlier_life([&] {
        boot("fabric");
        ASSERT_TRUE(update(first, {eth(1, 1)}));
        tarvik_di_t* const held = shared_di(one);
        ASSERT_NE(held, nullptr);
        peers().delete_context(1);
        peers().create_context(1);
        const tarvik_vell_di_key key{TARVIK_VELL_KEY_SHARED_DI, held->dest_index};
        EXPECT_TRUE(store().records(TARVIK_VELL_DI).contains(byte_buffer(bytes_of(key).begin(), bytes_of(key).end())));
        ASSERT_TRUE(update(second, {eth(1, 9)}));
        EXPECT_EQ(held->ref_count, 2);
    });
    use_card("fabric");
    start();
    EXPECT_EQ(counter("Number of vell di recover"), 1);
    EXPECT_EQ(entry(second)->di.get()->ref_count, 1);
    EXPECT_EQ(chip().indices_in_use, 1);
}

// What the card layer held in the earlier life it can no longer give back: a restart brings back each shared DI with
// the references of the groups on it, and one that no group names goes.
TEST_F(FabricMacGroups, SharedDisComeBackWithTheReferencesOfTheirGroups) {
    earlier_life([&] {
        boot("fabric");
        ASSERT_TRUE(update(first, {eth(1, 1)}));
        shared_di(one);
        shared_di(two);
        tarvik_fm_release_di(shared_di(two));
        settle();
    });
    use_card("fabric");
    start();
    EXPECT_EQ(counter("Number of vell di recover"), 1);
    EXPECT_EQ(chip().indices_in_use, 1);
    tarvik_di_t* const held = shared_di(one);
    ASSERT_NE(held, nullptr);
    EXPECT_FALSE(is_new);
    EXPECT_EQ(held->ref_count, 2);
    EXPECT_NE(shared_di(two), nullptr);
    EXPECT_TRUE(is_new);
    EXPECT_EQ(error, 0);
}

// The card still holds an index that it would not take back, so no other DI may get it, also after a restart, until a
// RID delete offers it again and the card takes it.
TEST_F(FabricMacGroups, SharedIndexThatTheCardKeepsStaysReserved) {
    earlier_life([&] {
        boot("fabric");
        tarvik_di_t* const di = shared_di(one);
        ASSERT_EQ(di->dest_index, 0x2000001);
        fail(fault::chip_request);
        tarvik_fm_release_di(di);
        EXPECT_TRUE(stop_failing(fault::chip_request));
        settle();
    });
    use_card("fabric");
    start();
    EXPECT_THAT(chip().findings, IsEmpty());
    tarvik_di_t* const other = shared_di(two);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->dest_index, 0x2000002);

    tarvik_fm_release_di(other);
    send("rid-delete rid 9");
    EXPECT_EQ(chip().indices_in_use, 0);
    EXPECT_THAT(store().records(TARVIK_VELL_DI), IsEmpty());
}

}  // namespace
}  // namespace harness
