// A restart whose record of a fabric module's shared DI holds a wrong count of references. The groups that came back
// hold the DI, whatever the record says: it goes with the last of them, and not before.

#include <functional>

#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_msg_handlers/answers.h"
#include "tarvik_vell/layouts.h"
#include "tests/support/card_calls.h"
#include "tests/support/writable_store.h"

namespace harness {
namespace {

// The two groups differ in VLAN and MAC, so they are separate routes. What they can have in common
// is the DI, when their ports lie behind the same modules.
const route_name first{20, "01:00:5e:01:02:03"};
const route_name second{21, "01:00:5e:01:02:04"};

// One case: the card to run as, and the count written over the one that the earlier life stored.
struct stored_count {
    std::string card;
    uint32_t ref_count;
};

void PrintTo(const stored_count& each, std::ostream* out) { *out << each.card << ", count " << each.ref_count; }

// One card appears with several counts, and gtest wants each name in a suite to be unique, so the
// count is part of the name.
std::string name_of(const TestParamInfo<stored_count>& info) {
    return test_name(info.param.card) + formatted("_count_%u", info.param.ref_count);
}

class SharedDiCount : public WritableStore, public WithParamInterface<stored_count> {
protected:
    // `to` lists the ports that the group reaches; a delete passes none and sets is_delete to 1.
    // settle() comes before the return, so callers can look at the chip and the store at once.
    void update(const route_name& name, const std::vector<uint32_t>& to, uint8_t is_delete = 0) {
        const tarvik_l3_mac_group_t group{TARVIK_ADDR_MAC, mac(name.group)};
        tarvik_fm_l3_vlan_mac_update(&group, to, {}, name.vlan, 1, false, is_delete);
        settle();
    }

    // Keyed by hardware index.
    stored_records shared_records() {
        stored_records shared;
        // The DI table holds keys of more than one type, so the type inside each key decides what
        // is kept.
        for (const auto& [key, value] : store().records(TARVIK_VELL_DI)) {
            if (load<tarvik_vell_di_key>(key).key_type == TARVIK_VELL_KEY_SHARED_DI) shared.emplace(key, value);
        }
        return shared;
    }

    // The raw key is kept beside the decoded data, so that a test can put changed data back under
    // the very same key.
    struct shared_record {
        byte_buffer key;
        uint32_t index;
        tarvik_vell_shared_di_data data;
    };

    // The one shared DI that an earlier life left, on the card of the case, after `story`.
    shared_record stored_after(const std::function<void()>& story) {
        const std::string& card = GetParam().card;
        use_card(card);
        earlier_life([&] {
            boot(card);
            story();
        });
        const stored_records told = shared_records();
        EXPECT_THAT(told, SizeIs(1));
        // The expectation above does not end the function, so an empty map must be caught before
        // begin() is dereferenced. The caller then gets an empty key and a count of 0.
        if (told.empty()) return {};
        const auto& [key, value] = *told.begin();
        return {key, load<tarvik_vell_di_key>(key).oiflist_index, load<tarvik_vell_shared_di_data>(value)};
    }

    static bool is_allocated(const chip_view& chip, uint32_t index) {
        return std::find(chip.allocated.begin(), chip.allocated.end(), index) != chip.allocated.end();
    }
};

// Two groups behind module 1 hold two references.
INSTANTIATE_TEST_SUITE_P(, SharedDiCount,
                         Values(stored_count{"fabric", 0}, stored_count{"fabric", 1}, stored_count{"fabric", 7},
                                stored_count{"fabric", UINT32_MAX}, stored_count{"corvet-fabric", 1},
                                stored_count{"corvet-fabric", 7}, stored_count{"pelmo2", 1}, stored_count{"pelmo2", 7}),
                         name_of);

TEST_P(SharedDiCount, DiGoesWithItsLastGroup) {
    // The ports differ, but both lie behind module 1, so the two groups share one DI and the
    // record tells of 2 references.
    auto [key, index, data] = stored_after([&] {
        update(first, {eth(1, 1)});
        update(second, {eth(1, 2)});
    });
    ASSERT_EQ(data.ref_count, 2U);
    data.ref_count = GetParam().ref_count;
    put(TARVIK_VELL_DI, key, bytes_of(data));

    // The changed record has to be in the store before this start, which compares its count with
    // the routes that came back.
    start();
    EXPECT_THAT(take_log(), HasSubstr(formatted("shared di 0x%x has %u references stored and 2 routes that came back",
                                                index, GetParam().ref_count)));
    // The counted routes win, and the store itself is corrected: a stored 7 or 0 has become 2.
    EXPECT_EQ(load<tarvik_vell_shared_di_data>(shared_records().at(key)).ref_count, 2U);

    // From 2 the count falls to 1 and the DI stays. Had a stored 1 been believed, this delete
    // would have freed the DI under the second group; a stored 7 would have kept it after both had
    // gone.
    update(first, {}, 1);
    EXPECT_EQ(chip().to(first), "no route");
    EXPECT_EQ(chip().to(second), "modules 1");
    EXPECT_TRUE(is_allocated(chip(), index));
    EXPECT_EQ(load<tarvik_vell_shared_di_data>(shared_records().at(key)).ref_count, 1U);

    update(second, {}, 1);
    const chip_view after = chip();
    EXPECT_EQ(after.to(second), "no route");
    EXPECT_FALSE(is_allocated(after, index));
    EXPECT_THAT(shared_records(), IsEmpty());
    EXPECT_THAT(after.findings, IsEmpty());
    EXPECT_THAT(after.notes, IsEmpty());
}

// A class of its own gives this test its own list of cases; with SharedDiCount each case there
// would run it too.
class UnnamedSharedDi : public SharedDiCount {};
INSTANTIATE_TEST_SUITE_P(, UnnamedSharedDi,
                         Values(stored_count{"fabric", 1}, stored_count{"fabric", UINT32_MAX},
                                stored_count{"corvet-fabric", 1}, stored_count{"pelmo2", 7}),
                         name_of);

// A record that no group that came back names: nothing holds its index, which goes to the next list.
TEST_P(UnnamedSharedDi, DiGoes) {
    auto [key, index, data] = stored_after([&] { update(first, {eth(1, 1)}); });
    ASSERT_FALSE(key.empty());
    data.ref_count = GetParam().ref_count;
    // Module 3 is bit 3, so the word becomes 8.
    data.modules[0] = 1U << 3;  // behind module 3, where no group lies
    // The group's own record stays as it was. The copy gets the next index as its key, so after
    // the put the store holds two shared DIs, of which one has a route.
    const byte_buffer other = buffer_of(tarvik_vell_di_key{TARVIK_VELL_KEY_SHARED_DI, index + 1});
    put(TARVIK_VELL_DI, other, bytes_of(data));

    start();
    EXPECT_THAT(shared_records(), SizeIs(1));
    EXPECT_FALSE(shared_records().contains(other));
    EXPECT_FALSE(is_allocated(chip(), index + 1));
    // This group needs just the list that the dropped record claimed, modules 3. It must get a
    // working DI for it, and the first group's must not change.
    update(second, {eth(3, 1)});
    EXPECT_EQ(chip().to(second), "modules 3");
    EXPECT_EQ(chip().to(first), "modules 1");
    EXPECT_THAT(chip().findings, IsEmpty());
    EXPECT_THAT(chip().notes, IsEmpty());
}

}  // namespace
}  // namespace harness
