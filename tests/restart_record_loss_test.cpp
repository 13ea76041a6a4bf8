// A restart after one stored record was lost or damaged. What cannot come back leaves the chip, or keeps its index
// reserved: the next list that gets an index forwards to its own ports alone, and once everything is taken apart no
// index is left.

#include "platform/mfib.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_l2_db/groups.h"
#include "tarvik_msg_handlers/install.h"
#include "tarvik_vell/batch.h"
#include "tarvik_vell/layouts.h"
#include "tests/support/writable_store.h"

namespace harness {
namespace {

// The lowest free index goes to this list.
constexpr const char* new_list = "join vlan 30 group 239.9.9.9 rid 9 ports eth1/9";

class LostRecord : public WritableStore {
protected:
    void SetUp() override {
        use_card(card());
        earlier_life([&] {
            boot(card());
            send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
                    join vlan 10 group 239.1.1.2 rid 6 ports eth1/3 alt-rid 0x80000006 alt-ports eth1/4
                    join vlan 10 group 239.1.1.3 rid 7 ports eth1/5
                    join vlan 20 mac 01:00:5e:01:02:03 rid 7 pim)");
            flood(10, 5);
            send("join vlan 10 group 239.1.1.4 rid 8 ports eth1/6");
        });
    }

    virtual std::string card() const { return "line"; }

    static byte_buffer di_key(uint32_t rid) { return buffer_of(tarvik_vell_di_key{TARVIK_VELL_KEY_DI, rid}); }
    static byte_buffer route_key(const std::string& group) { return buffer_of(tarvik_vell_snoop_key{10, ip(group)}); }

    // Every index that a route uses is reserved, and a new list's route forwards to its own ports alone.
    void expect_sound_with_a_new_list() {
        EXPECT_THAT(chip().findings, IsEmpty());
        send(new_list);
        const chip_view after = chip();
        EXPECT_THAT(after.findings, IsEmpty());
        EXPECT_EQ(after.to({30, "239.9.9.9"}), "eth1/9");
    }

    // The distributor's take-apart and the platform's context delete: nothing is left on the chip or in the
    // allocator.
    void expect_nothing_left_after_the_take_apart() {
        send(R"(leave vlan 10 group 239.1.1.1 rid 5
                leave vlan 10 group 239.1.1.2 rid 6
                leave vlan 10 group 239.1.1.3 rid 7
                leave vlan 10 group 239.1.1.4 rid 8
                leave vlan 20 mac 01:00:5e:01:02:03 rid 7 pim
                leave vlan 30 group 239.9.9.9 rid 9
                disable
                mac-disable
                rid-delete rid 5
                rid-delete rid 6
                rid-delete rid 7
                rid-delete rid 8
                rid-delete rid 9)");
        peers().delete_context(1);
        const chip_view after = chip();
        EXPECT_THAT(after.routes, IsEmpty());
        EXPECT_EQ(after.indices_in_use, 0);
        EXPECT_THAT(after.allocated, IsEmpty());
        EXPECT_THAT(after.findings, IsEmpty());
    }
};

TEST_F(LostRecord, FloodingRouteWhoseDiIsLostLeavesTheChip) {
    const uint32_t index = chip().routes.at({10, "0.0.0.0"}).index;
    erase(TARVIK_VELL_DI, di_key(5));
    start();

    EXPECT_EQ(chip().to({10, "0.0.0.0"}), "no route");
    EXPECT_FALSE(store().records(TARVIK_VELL_SNOOP).contains(route_key("0.0.0.0")));
    expect_sound_with_a_new_list();
    EXPECT_EQ(chip().routes.at({30, "239.9.9.9"}).index, index);
}

// Its routes are routes whose DI is lost.
TEST_F(LostRecord, DiWithADamagedIndexIsLost) {
    byte_buffer value = store().records(TARVIK_VELL_DI).at(di_key(7));
    value.back() ^= 0x40;  // the top byte of the index
    put(TARVIK_VELL_DI, di_key(7), value);
    start();

    EXPECT_THAT(take_log(), HasSubstr("oiflist_index 7 has a damaged record"));
    EXPECT_EQ(tarvik_di_index_db_find(7), nullptr);
    EXPECT_EQ(chip().to({10, "239.1.1.3"}), "no route");
    EXPECT_EQ(chip().to({20, "01:00:5e:01:02:03"}), "no route");
    expect_sound_with_a_new_list();
    expect_nothing_left_after_the_take_apart();
}

// The index that the card still programs for the alternate stays reserved until the RID's delete releases it.
TEST_F(LostRecord, AlternateWhoseDiIsLostKeepsItsIndexReserved) {
    const uint32_t alternate_index =
        load<vell_di_info>(store().records(TARVIK_VELL_DI).at(di_key(0x80000006))).dest_index;
    erase(TARVIK_VELL_DI, di_key(0x80000006));
    start();

    EXPECT_EQ(chip().to({10, "239.1.1.2"}), "eth1/3");
    EXPECT_THAT(chip().allocated, Contains(alternate_index));
    expect_sound_with_a_new_list();
    EXPECT_NE(chip().routes.at({30, "239.9.9.9"}).index, alternate_index);
    expect_nothing_left_after_the_take_apart();
}

// The card cannot be asked which routes it has, so the leave that the distributor sends asks it to delete the route
// by key; the RID's DI keeps the index reserved until then.
TEST_F(LostRecord, LeaveTakesOffARouteWhoseRecordIsLost) {
    erase(TARVIK_VELL_SNOOP, route_key("239.1.1.3"));
    erase(TARVIK_VELL_STATIC_MAC, store().records(TARVIK_VELL_STATIC_MAC).begin()->first);
    start();
    ASSERT_EQ(chip().to({10, "239.1.1.3"}), "eth1/5");
    expect_sound_with_a_new_list();

    send("leave vlan 10 group 239.1.1.3 rid 7\nleave vlan 20 mac 01:00:5e:01:02:03 rid 7 pim");
    EXPECT_EQ(chip().to({10, "239.1.1.3"}), "no route");
    EXPECT_EQ(chip().to({20, "01:00:5e:01:02:03"}), "no route");
    expect_nothing_left_after_the_take_apart();
}

// The context list is the only list of contexts, and context 1's files hold every context's DIs.
TEST_F(LostRecord, ContextComesBackFromItsFilesWhenItsRecordInTheListIsLost) {
    erase(TARVIK_VELL_DRAVO, bytes_of(uint16_t{1}));
    start();
    EXPECT_THAT(take_log(), HasSubstr("dravo 1 has files but no record in the dravo list"));
    ASSERT_NE(tarvik_dravo_find(1), nullptr);
    EXPECT_NE(tarvik_lookup_bd_g_entry(1, 10, ip("239.1.1.3")), nullptr);
    expect_sound_with_a_new_list();
    expect_nothing_left_after_the_take_apart();
}

// Any other context comes back when the first message names it: here the platform's delete, which takes its routes
// off the chip.
TEST_F(LostRecord, OtherContextComesBackForTheMessageThatNamesIt) {
    earlier_life([&] {
        start();
        peers().create_context(2);
        peers().context = 2;
        send("join vlan 10 group 239.2.2.1 rid 31 ports eth1/21");
    });
    erase(TARVIK_VELL_DRAVO, bytes_of(uint16_t{2}));
    start();
    EXPECT_EQ(tarvik_dravo_find(2), nullptr);
    ASSERT_EQ(chip().to({10, "239.2.2.1", "*", 2}), "eth1/21");

    peers().delete_context(2);
    EXPECT_THAT(take_log(), HasSubstr("dravo 2 has files but no record in the dravo list"));
    EXPECT_EQ(tarvik_dravo_find(2), nullptr);
    EXPECT_EQ(chip().to({10, "239.2.2.1", "*", 2}), "no route");
    EXPECT_THAT(chip().findings, IsEmpty());
}

class LostRecordOnCorvet : public LostRecord {
protected:
    std::string card() const override { return "corvet-line"; }
    void TearDown() override { inventory().vxlan_vlans.clear(); }
    static byte_buffer card_key(uint32_t rid) { return buffer_of(tarvik_vell_di_key{TARVIK_VELL_KEY_DI_PD_INFO, rid}); }
};

// This family reserves a DI's index from the card layer's record alone: a DI without a usable one is lost.
TEST_F(LostRecordOnCorvet, DiWhoseCardRecordIsLostOrDamagedIsLost) {
    erase(TARVIK_VELL_DI_PD_INFO, card_key(7));
    put(TARVIK_VELL_DI_PD_INFO, card_key(6), bytes_of(uint32_t{0xdead}));
    start();

    EXPECT_THAT(take_log(),
                AllOf(HasSubstr("di 7 has no usable di_pd_info"), HasSubstr("di 6 has no usable di_pd_info")));
    EXPECT_EQ(tarvik_di_index_db_find(7), nullptr);
    EXPECT_EQ(chip().to({10, "239.1.1.3"}), "no route");
    EXPECT_EQ(chip().to({10, "239.1.1.2"}), "no route");
    expect_sound_with_a_new_list();
    expect_nothing_left_after_the_take_apart();
}

// On a VXLAN VLAN a leave that finds no route is no error, yet the route may be on the chip all the same, as one whose
// record is lost or whose restore failed: the leave asks the card to delete it by key there too.
TEST_F(LostRecordOnCorvet, LeaveTakesOffAVxlanRouteWhoseRecordIsLost) {
    inventory().vxlan_vlans = {30};
    earlier_life([&] {
        start();
        send("join vlan 30 group 239.3.3.1 rid 11 ports eth1/11\njoin vlan 30 group 239.3.3.2 rid 12 ports eth1/12");
    });
    erase(TARVIK_VELL_SNOOP, buffer_of(tarvik_vell_snoop_key{30, ip("239.3.3.1")}));
    start();
    ASSERT_EQ(chip().to({30, "239.3.3.1"}), "eth1/11");
    ASSERT_EQ(tarvik_lookup_bd_g_entry(1, 30, ip("239.3.3.1")), nullptr);

    send(R"(leave vlan 30 group 239.3.3.1 rid 11
            leave vlan 30 group 239.3.3.2 rid 12
            rid-delete rid 11
            rid-delete rid 12)");
    EXPECT_EQ(chip().to({30, "239.3.3.1"}), "no route");
    expect_nothing_left_after_the_take_apart();
}

}  // namespace
}  // namespace harness
