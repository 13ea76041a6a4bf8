// A fabric module's layer-3 MAC group whose record a restart lost, while the chip kept it. The card layer's delete
// takes it off by key, so it does not stay on an index that goes to the next group's modules.

#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_msg_handlers/answers.h"
#include "tarvik_vell/layouts.h"
#include "tests/support/card_calls.h"
#include "tests/support/writable_store.h"

namespace harness {
namespace {

const route_name lost{20, "01:00:5e:01:02:03"};
const route_name next{21, "01:00:5e:01:02:04"};

class FabricLostGroup : public WritableStore, public WithParamInterface<std::string> {
protected:
    using ports = std::vector<uint32_t>;

    bool update(const route_name& name, const ports& to, uint8_t is_delete = 0) {
        const tarvik_l3_mac_group_t group{TARVIK_ADDR_MAC, mac(name.group)};
        const bool is_done = tarvik_fm_l3_vlan_mac_update(&group, to, {}, name.vlan, 1, false, is_delete);
        settle();
        return is_done;
    }
};
INSTANTIATE_TEST_SUITE_P(, FabricLostGroup, Values("fabric", "corvet-fabric", "pelmo2"), named_as_card);

TEST_P(FabricLostGroup, DeleteTakesItOffByKey) {
    use_card(GetParam());
    earlier_life([&] {
        boot(GetParam());
        ASSERT_TRUE(update(lost, {eth(1, 1)}));
    });
    const auto records = store().records(TARVIK_VELL_STATIC_MAC);
    ASSERT_THAT(records, SizeIs(1));
    erase(TARVIK_VELL_STATIC_MAC, records.begin()->first);
    start();
    ASSERT_EQ(chip().to(lost), "modules 1");

    EXPECT_FALSE(update(lost, {}, 1));
    EXPECT_EQ(chip().to(lost), "no route");
    ASSERT_TRUE(update(next, {eth(3, 1)}));
    EXPECT_EQ(chip().to(next), "modules 3");
    EXPECT_EQ(chip().to(lost), "no route");
    EXPECT_THAT(chip().findings, IsEmpty());
}

// The store refuses the update's records from one of them on, so also when asked once more: the update ends the
// process as a bundle does, before anything can take the half-written list for done.
TEST_P(FabricLostGroup, UpdateThatTheStoreRefusesTwiceEndsAsABundleDoes) {
    constexpr int nothing_failed = 3;
    use_card(GetParam());
    boot(GetParam());
    for (unsigned nth = 1;; ++nth) {
        SCOPED_TRACE(formatted("store operations fail from the %uth on", nth));
        const int ended = in_child_process([&] {
            fail(fault::store_operation, nth, 1000);
            // Its own records only: those that the answers bring are the batch's end's.
            const tarvik_l3_mac_group_t group{TARVIK_ADDR_MAC, mac(lost.group)};
            tarvik_fm_l3_vlan_mac_update(&group, std::vector{eth(1, 1)}, {}, lost.vlan, 1, false, 0);
            return stop_failing(fault::store_operation) ? 0 : nothing_failed;
        });
        if (ended == nothing_failed && nth > 1) break;
        EXPECT_EQ(ended, EXIT_FAILURE);
    }
}

}  // namespace
}  // namespace harness
