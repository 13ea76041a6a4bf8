// The operation table: what a card layer finds in it, and what each card of the stand-in makes of it.

#include "tarvik_base/operation_defaults.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Reads the operation table as 74 pointer-sized words, so that default, card and empty slots can
// be compared by position. The tests set the defaults into a wiped table, set them again over a
// started card's table, and start one kind of card after another to ask the table what it is. The
// bit_cast compiles only while the table is exactly 74 words long, so a slot more or less changes
// the count here and may shift the positions listed below.
std::array<uintptr_t, 74> slots_of(const tarvik_platform_info_t& table) {
    return std::bit_cast<std::array<uintptr_t, 74>>(table);
}

std::vector<size_t> empty_slots() {
    const auto slots = slots_of(tarvik_platform_info);
    std::vector<size_t> empty;
    for (size_t slot = 0; slot < slots.size(); ++slot) {
        if (slots[slot] == 0) empty.push_back(slot);
    }
    return empty;
}

using OperationTable = Embedded;

TEST_F(OperationTable, DefaultsDoNothingAndLeaveFifteenSlotsToTheCard) {
    start();
    // Wiping what start() filled in leaves only what the default init writes, so a slot still
    // empty below is one without a default.
    tarvik_platform_info = std::bit_cast<tarvik_platform_info_t>(std::array<uintptr_t, 74>{});
    tarvik_platform_api_default_init();
    EXPECT_THAT(empty_slots(), ElementsAre(17, 38, 40, 43, 53, 54, 55, 56, 61, 62, 63, 64, 66, 68, 69));
    EXPECT_FALSE(tarvik_is_card_fabric());
    EXPECT_FALSE(tarvik_is_card_lc());
    EXPECT_EQ(tarvik_dest_index_alloc(nullptr), 0);
    // A card layer finds the same defaults by name.
    EXPECT_EQ(slots_of(tarvik_platform_info), slots_of(tarvik_defaults));
    EXPECT_EQ(tarvik_default_pgm_bd_g_entry(1, nullptr, nullptr, nullptr, false, {}, false), 0);

    // With the slot itself empty, the wrapper has to answer false instead of calling through null.
    tarvik_platform_info.is_vxlan_vlan = nullptr;
    EXPECT_FALSE(tarvik_is_vxlan_vlan(10));
}

TEST_F(OperationTable, DefaultsSetAgainKeepTheCardsOwnSlots) {
    start();
    const auto card = slots_of(tarvik_platform_info);
    const auto defaults = slots_of(tarvik_defaults);
    tarvik_platform_api_default_init();

    const auto slots = slots_of(tarvik_platform_info);
    for (size_t slot = 0; slot < slots.size(); ++slot) {
        // A default wins over the card's own entry; where there is none, as in slot 17, the card's
        // entry has to survive.
        EXPECT_EQ(slots[slot], defaults[slot] != 0 ? defaults[slot] : card[slot]) << "slot " << slot;
    }
    EXPECT_THAT(empty_slots(), IsSubsetOf({54, 66, 68}));
}

TEST_F(OperationTable, EachCardKnowsWhatItIsAndFillsTheRequiredSlots) {
    // Flags left out of an entry are false, so "k5z" is expected to be a line card of none of
    // these families.
    const struct {
        const char* name;
        bool is_fabric, is_corvet, is_brix, is_pelmo2;
    } cards[] = {{"line"},         {"corvet-line", false, true},  {"brix", false, false, true},        {"k5z"},
                 {"fabric", true}, {"corvet-fabric", true, true}, {"pelmo2", true, false, false, true}};
    // One folder holds the store of one card at a time.
    set_setting("TARVIK_RESTART", "stateless");
    for (const auto& card : cards) {
        SCOPED_TRACE(card.name);
        earlier_life([&] {
            use_card(card.name);
            start();
            EXPECT_THAT(empty_slots(), IsSubsetOf({54, 66, 68}));
            EXPECT_EQ(tarvik_is_card_fabric(), card.is_fabric);
            EXPECT_EQ(tarvik_is_card_lc(), !card.is_fabric);
            EXPECT_EQ(tarvik_platform_is_corvet_family(), card.is_corvet);
            EXPECT_EQ(tarvik_platform_is_brix_family(), card.is_brix);
            EXPECT_EQ(tarvik_is_card_pelmo2(), card.is_pelmo2);
            EXPECT_EQ(tarvik_vxlan_budnode_tree_init, 1);
        });
    }
}

}  // namespace
}  // namespace harness
