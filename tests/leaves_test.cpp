// Leaves of groups that are also parents, of routes that the card keeps, and on VLANs with PIM.

#include "standin/common/chip.h"
#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/vlans.h"
#include "tests/support/writable_store.h"

namespace harness {
namespace {

const route_name group{10, "239.1.1.1"};
const route_name source{10, "239.1.1.1", "10.0.0.9"};
const std::string join_group = "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\n";
const std::string join_source = "join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 5 ports eth1/1\n";
const std::string leave_group = "leave vlan 10 group 239.1.1.1 rid 5 ";
const std::string leave_source = "leave vlan 10 group 239.1.1.1 source 10.0.0.9 rid 5 ";

class Leaves : public Embedded {
protected:
    static const tarvik_bd_g_entry_t* entry() { return tarvik_lookup_bd_g_entry(1, 10, ip("239.1.1.1")); }

    // A card that keeps a group which is left, with the group left and kept on the chip.
    void keep_a_left_group() {
        boot();
        keep_groups_on_leave(true);
        send(join_group);
        send(leave_group);
    }

    // The group stays kept on the null index, as it was stored, until the VLAN's disable takes it off.
    void expect_kept_until_the_disable(const store_view& kept) {
        EXPECT_EQ(chip().routes.at(group).index, standin::null_index);
        ASSERT_NE(entry(), nullptr);
        EXPECT_EQ(entry()->ref_count, 0);
        EXPECT_TRUE(store() == kept);
        send("disable vlan 10");
        expect_no_routes();
    }

    void expect_no_routes() {
        EXPECT_THAT(chip().routes, IsEmpty());
        EXPECT_EQ(store().route_records(), 0);
        EXPECT_EQ(tarvik_lookup_dravo_vlan_entry(1, 10), nullptr);
    }
};

TEST_F(Leaves, GroupAndSourceLeaveInEitherOrder) {
    boot();
    send(join_group + join_source);
    send(leave_group);
    EXPECT_THAT(chip().routes, ElementsAre(Key(source)));
    send(leave_source);
    expect_no_routes();

    send(join_source + join_group);
    send(leave_source);
    EXPECT_THAT(chip().routes, ElementsAre(Key(group)));
    EXPECT_EQ(store().route_records(), 1);
    send(leave_group);
    expect_no_routes();
}

TEST_F(Leaves, LeaveOvertakesTheChipsAnswer) {
    boot();
    send(join_group + join_source + leave_group + "\n" + leave_source);
    expect_no_routes();

    send(join_group + join_source + leave_group);
    EXPECT_THAT(chip().routes, ElementsAre(Key(source)));
    send(leave_source);
    expect_no_routes();
}

TEST_F(Leaves, MereParentCannotLeave) {
    boot();
    send(join_source);
    const store_view before = store();
    for (const bool is_kept : {false, true}) {
        if (is_kept) keep_groups_on_leave(true);
        send("join vlan 10 group 239.1.1.1 rid 5 wait");
        send(leave_group);
        EXPECT_THAT(take_log(),
                    AllOf(HasSubstr("tarvik_process_igmp_delete_msg: Delete BD_G entry not found in DB 10:239.1.1.1"),
                          HasSubstr("tarvik_process_igmp_delete_msg: returned err 0x82000c")));
        EXPECT_EQ(entry()->ref_count, 1);
        EXPECT_TRUE(store() == before);
    }
    send(leave_source);
    expect_no_routes();
}

TEST_F(Leaves, GroupThatTheCardKeepsStaysWithoutItsRoute) {
    keep_a_left_group();
    send(leave_group);
    // It floods on the null index, so that the RID's index can go to another list.
    EXPECT_EQ(chip().routes.at(group).index, standin::null_index);
    ASSERT_NE(entry(), nullptr);
    EXPECT_EQ(entry()->ref_count, 0);
    EXPECT_EQ(entry()->di.get(), nullptr);
    const stored_records records = store().records(TARVIK_VELL_SNOOP);
    ASSERT_THAT(records, SizeIs(1));
    EXPECT_THAT(load<tarvik_vell_snoop_data>(records.begin()->second), FieldsAre(10, 0, 1, 0, 0, 0, 0, 0));

    send("rid-delete rid 5\njoin vlan 10 group 239.1.1.3 rid 6 ports eth1/2");
    EXPECT_THAT(chip().findings, IsEmpty());

    send(join_group);
    EXPECT_EQ(entry()->ref_count, 1);
    EXPECT_EQ(entry()->rid, 5);
    EXPECT_EQ(chip().to(group), "eth1/1");
    EXPECT_THAT(chip().findings, IsEmpty());
}

// The card keeps the group that it could not program again, to flood on it: it stays a kept group, with its record,
// until the VLAN's disable.
TEST_F(Leaves, GroupThatTheCardKeepsStaysKeptWhenItsJoinIsAnsweredWithAFailure) {
    keep_a_left_group();
    const store_view kept = store();
    fail(fault::chip_answer);
    send(join_group);
    EXPECT_TRUE(stop_failing(fault::chip_answer));
    EXPECT_THAT(chip().findings, IsEmpty());
    expect_kept_until_the_disable(kept);
}

// A kept group whose join and delete the chip both refuse stays on the chip on the null index, and in the database
// and the store, until the VLAN's disable takes it off.
TEST_F(Leaves, GroupThatTheCardKeepsStaysKnownWhileTheChipRefusesItsJoinAndItsDelete) {
    keep_a_left_group();
    fail(fault::chip_request, 1, from_then_on);
    send(join_group);
    send("disable vlan 10");
    ASSERT_TRUE(stop_failing(fault::chip_request));
    EXPECT_THAT(take_log(), HasSubstr("tarvik_insert_igmp_snoop_entry: Hw delete of BD_G entry failed(10:239.1.1.1)"));
    EXPECT_EQ(chip().routes.at(group).index, standin::null_index);
    EXPECT_NE(entry(), nullptr);
    EXPECT_EQ(store().route_records(), 1);

    send("disable vlan 10");
    expect_no_routes();
}

// The parent goes with its last source only when the chip takes the parent's route off too; the source goes anyway.
TEST_F(Leaves, GroupThatTheCardKeptStaysKeptWhenTheChipRefusesItWithItsLastSource) {
    keep_a_left_group();
    const store_view kept = store();
    send(join_source);
    // The source's delete, then the parent's.
    fail(fault::chip_request, 2);
    send(leave_source);
    EXPECT_THAT(take_log(), HasSubstr("Hw delete of BD_G entry failed(10:239.1.1.1)"));
    EXPECT_THAT(chip().routes, ElementsAre(Key(group)));
    ASSERT_NE(entry(), nullptr);
    EXPECT_EQ(entry()->num_bd_gs_entries, 0);
    expect_kept_until_the_disable(kept);
}

// A new source under a kept group that the chip refuses takes the group off the chip, and its record with it.
TEST_F(Leaves, GroupThatTheCardKeptGoesWithANewSourceThatTheChipRefuses) {
    keep_a_left_group();
    fail(fault::chip_request);
    send(join_source);
    EXPECT_THAT(take_log(), HasSubstr("HW update of bd_gs entry for (10,239.1.1.1,10.0.0.9) failed"));
    expect_no_routes();
}

// The router-port DI is set up with the first context; when that runs short of memory, the null index that kept
// groups flood on is programmed all the same.
TEST_F(Leaves, KeptGroupFloodsOnAProgrammedIndexAfterTheRouterPortsFailed) {
    start();
    keep_groups_on_leave(true);
    // The one after the context's own.
    fail(fault::allocation, 3);
    peers().create_context(1);
    ASSERT_TRUE(stop_failing(fault::allocation));
    ASSERT_THAT(take_log(), HasSubstr("Failed to allocate memory for global routerg"));
    send(join_group);
    send(leave_group);
    EXPECT_EQ(chip().routes.at(group).index, standin::null_index);
    EXPECT_THAT(chip().findings, IsEmpty());
}

// A kept group that gets a source is a parent again; it goes with that source, and its route with it.
TEST_F(Leaves, GroupThatTheCardKeptLeavesTheChipWithItsLastSource) {
    keep_a_left_group();
    send(join_source);
    send(leave_source);
    expect_no_routes();
    EXPECT_THAT(chip().findings, IsEmpty());

    send(join_group + join_source);
    send(leave_group);
    send("rid-delete rid 5");
    expect_no_routes();
}

// Such a group is stored without a RID, and its sources are stored under it.
TEST_F(Leaves, GroupThatTheCardKeepsComesBackAsTheDatabaseHeldIt) {
    const std::string join_parent =
        "join vlan 10 group 239.1.1.2 rid 5 ports eth1/1\n"
        "join vlan 10 group 239.1.1.2 source 10.0.0.9 rid 5 ports eth1/1\n";
    earlier_life([&] {
        boot();
        keep_groups_on_leave(true);
        send(join_group + join_parent);
        send(leave_group + "\nleave vlan 10 group 239.1.1.2 rid 5");
    });
    start();
    EXPECT_THAT(take_log(), Not(HasSubstr("OIFLIST")));
    EXPECT_EQ(counter("Number of vell snoop recover error"), 0);
    for (const auto& [address, sources] : {std::pair{"239.1.1.1", 0U}, std::pair{"239.1.1.2", 1U}}) {
        SCOPED_TRACE(address);
        const tarvik_bd_g_entry_t* const kept = tarvik_lookup_bd_g_entry(1, 10, ip(address));
        ASSERT_NE(kept, nullptr);
        EXPECT_EQ(kept->num_bd_gs_entries, sources);
        EXPECT_EQ(kept->ref_count, sources);
        EXPECT_EQ(kept->rid, 0);
        EXPECT_EQ(kept->di.get(), nullptr);
        EXPECT_TRUE(has_valid_handle(*kept));
    }

    send(join_group);
    EXPECT_EQ(entry()->ref_count, 1);
    EXPECT_EQ(entry()->rid, 5);
    EXPECT_THAT(load<tarvik_vell_snoop_data>(
                    store().records(TARVIK_VELL_SNOOP).at(buffer_of(tarvik_vell_snoop_key{10, ip("239.1.1.1")}))),
                FieldsAre(10, 0, 1, chip().routes.at(group).index, 5, 0, 0, 0));
}

TEST_F(Leaves, FailedChipDeleteKeepsTheRouteForTheNextLeave) {
    boot();
    send(join_group + join_source);
    const store_view before = store();
    fail(fault::chip_request, 1, 2);
    send(leave_group + "\n" + leave_source);
    EXPECT_THAT(take_log(),
                AllOf(HasSubstr("tarvik_process_igmp_delete_msg: Hw delete of BD_G entry failed(10:239.1.1.1)"),
                      HasSubstr("Hw delete of bd_gs_entry failed for (10, 239.1.1.1, 10.0.0.9)"),
                      HasSubstr("returned err 0x820003")));
    EXPECT_THAT(chip().routes, ElementsAre(Key(group), Key(source)));
    EXPECT_EQ(entry()->num_bd_gs_entries, 1);
    EXPECT_TRUE(store() == before);

    send(leave_group + "\n" + leave_source);
    expect_no_routes();
}

TEST_F(Leaves, IdenticalJoinAsksNothingOfTheChip) {
    boot();
    send(join_group + join_source);
    fail(fault::chip_request);
    send(join_group + join_source);
    EXPECT_FALSE(stop_failing(fault::chip_request));
}

TEST_F(Leaves, RouteThatPimTookOffTheChipIsProgrammedByTheSameJoin) {
    const auto leave_with_pim = [&] {
        send(leave_group + "pim\n" + leave_source + "pim");
        EXPECT_THAT(chip().routes, IsEmpty());
        EXPECT_EQ(store().route_records(), 2);
    };
    const auto join_again = [&] {
        send(join_group + join_source);
        EXPECT_THAT(chip().routes, ElementsAre(Key(group), Key(source)));
    };
    earlier_life([&] {
        boot();
        join_again();
        leave_with_pim();
        join_again();
        leave_with_pim();
    });
    start();
    join_again();
}

}  // namespace
}  // namespace harness
