// A card that will not take indices back. Each RID delete offers a few of those that it kept, in turn, so that a delete
// costs the same however many wait, and every one gets its turn; each refusal is logged once.

#include "standin/card/card.h"
#include "tarvik_vell/layouts.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

constexpr uint32_t lists = 10;
constexpr uint32_t first_rid = 11;
constexpr size_t offers_per_delete = 4;

// The card keeps every index below `stuck_below` for good, and the others while `is_refusing` holds.
uint32_t stuck_below;
bool is_refusing;
size_t offers;

class UnreleasedIndex : public Embedded {
protected:
    void SetUp() override {
        boot();
        static const auto release = tarvik_platform_info.dest_index_dealloc;
        tarvik_platform_info.dest_index_dealloc = [](uint32_t index, tarvik_di_t* di, uint32_t pd_info, uint32_t rid) {
            ++offers;
            return index < stuck_below || is_refusing ? chip_failure : release(index, di, pd_info, rid);
        };
    }

    static size_t refusals_in(const std::string& log) {
        size_t count = 0;
        for (size_t at = log.find("Failed to delete di"); at != std::string::npos;
             at = log.find("Failed to delete di", at + 1))
            ++count;
        return count;
    }

    size_t stored_unreleased() {
        size_t count = 0;
        for (const auto& [key, value] : store().records(TARVIK_VELL_DI)) {
            count += load<tarvik_vell_di_key>(key).key_type == TARVIK_VELL_KEY_UNRELEASED_INDEX;
        }
        return count;
    }

    // The RID delete of a list that is gone long since still offers what the card kept.
    size_t offers_of_a_delete() {
        offers = 0;
        send("rid-delete rid 99");
        return offers;
    }
};

TEST_F(UnreleasedIndex, EachRidDeleteOffersAFewInTurnAndEachRefusalIsLoggedOnce) {
    for (uint32_t n = 0; n < lists; ++n) {
        send(formatted("join vlan 10 group 239.1.1.%u rid %u ports eth1/1\n leave vlan 10 group 239.1.1.%u rid %u",
                       n + 1, first_rid + n, n + 1, first_rid + n));
    }
    ASSERT_EQ(chip().indices_in_use, lists);
    take_log();

    is_refusing = true;
    for (uint32_t n = 0; n < lists; ++n) {
        offers = 0;
        send(formatted("rid-delete rid %u", first_rid + n));
        EXPECT_EQ(offers, 1 + std::min<size_t>(n, offers_per_delete)) << "delete " << n;
    }
    EXPECT_EQ(refusals_in(take_log()), lists);
    EXPECT_EQ(offers_of_a_delete(), offers_per_delete);
    EXPECT_EQ(chip().indices_in_use, lists);
    EXPECT_EQ(stored_unreleased(), lists);

    // Half of them go back at their turns, whatever the others do.
    is_refusing = false;
    stuck_below = 0x2000001 + lists / 2;
    const size_t deletes_for_all = (lists + offers_per_delete - 1) / offers_per_delete;
    for (size_t n = 0; n < deletes_for_all; ++n) offers_of_a_delete();
    EXPECT_EQ(chip().indices_in_use, lists / 2);
    EXPECT_EQ(stored_unreleased(), lists / 2);
    EXPECT_EQ(refusals_in(take_log()), 0);

    stuck_below = 0;
    for (size_t n = 0; n < deletes_for_all; ++n) offers_of_a_delete();
    EXPECT_EQ(chip().indices_in_use, 0);
    EXPECT_EQ(stored_unreleased(), 0);
    EXPECT_EQ(offers_of_a_delete(), 0);
    EXPECT_THAT(chip().findings, IsEmpty());
}

}  // namespace
}  // namespace harness
