#include "platform/bitfield.h"

#include <bitset>

#include "standin/controls.h"

struct bitfield_t {
    static constexpr uint16_t size = 256;
    uint16_t lowest;
    uint16_t highest;
    std::bitset<size> members;
};

namespace {

std::bitset<bitfield_t::size> members_of(const bitfield_t* set) { return set ? set->members : 0; }

}  // namespace

bitfield_t* bitfield_create(uint16_t lowest, uint16_t highest) {
    if (highest >= bitfield_t::size || standin::fails(standin::fault::allocation)) return nullptr;
    return new bitfield_t{lowest, highest};
}

void bitfield_destroy(bitfield_t* set) { delete set; }
void bitfield_clear_all(bitfield_t* set) { bitfield_equate(set, nullptr); }

void bitfield_set(bitfield_t* set, uint16_t number) {
    if (set && number >= set->lowest && number <= set->highest) set->members.set(number);
}

void bitfield_equate(bitfield_t* destination, const bitfield_t* source) {
    if (destination) destination->members = members_of(source);
}

bool bitfield_test(const bitfield_t* set, uint16_t number) {
    return number < bitfield_t::size && members_of(set)[number];
}
uint32_t bitfield_count_set(const bitfield_t* set) { return static_cast<uint32_t>(members_of(set).count()); }

bool bitfield_mask_is_all_set(const bitfield_t* set, const bitfield_t* mask) {
    return (members_of(mask) & ~members_of(set)).none();
}

std::string bitfield_sprintf(const bitfield_t* set) {
    std::string text;
    for (uint16_t number = 0; number < bitfield_t::size; ++number) {
        if (bitfield_test(set, number)) text += (text.empty() ? "" : ",") + std::to_string(number);
    }
    return text;
}
