// A restart after one stored record was lost or damaged. What cannot come back leaves the chip, or keeps its index
// reserved: the next list that gets an index forwards to its own ports alone, and once everything is taken apart no
// index is left.

#include "platform/mfib.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_l2_db/groups.h"
#include "tarvik_msg_handlers/install.h"
#include "tarvik_vell/batch.h"
#include "tests/support/writable_store.h"

namespace harness {
namespace {

// The lowest free index goes to this list.
constexpr const char* new_list = "join vlan 30 group 239.9.9.9 rid 9 ports eth1/9";

class LostRecord : public WritableStore {
protected:
    void SetUp() override {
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

    // As the host inserts a VLAN's flooding route, on the index of the RID's list.
    void flood(uint16_t vlan, uint32_t rid) {
        current_dravo_context = tarvik_dravo_find(1);
        const tarvik_di_t* const di = tarvik_di_index_db_find(rid);
        ASSERT_NE(di, nullptr);
        ASSERT_EQ(tarvik_insert_igmp_snoop_entry(1, {vlan, vlan}, {.rid = rid, .dest_index = di->dest_index}), 0);
        tarvik_vell_buf_commit();
        settle();
    }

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

    // The distributor's take-apart: nothing is left on the chip or in the allocator.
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

}  // namespace
}  // namespace harness
