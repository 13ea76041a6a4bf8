// Sets of small numbers. A missing (null) set reads as empty; a number outside a set's range is ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct bitfield_t;

// Null when there is no memory.
bitfield_t* bitfield_create(uint16_t lowest, uint16_t highest);
void bitfield_destroy(bitfield_t* set);

void bitfield_clear_all(bitfield_t* set);
void bitfield_set(bitfield_t* set, uint16_t number);
void bitfield_equate(bitfield_t* destination, const bitfield_t* source);

bool bitfield_test(const bitfield_t* set, uint16_t number);
uint32_t bitfield_count_set(const bitfield_t* set);
// Whether `set` holds every member of `mask`.
bool bitfield_mask_is_all_set(const bitfield_t* set, const bitfield_t* mask);
std::string bitfield_sprintf(const bitfield_t* set);

struct bitfield_deleter {
    void operator()(bitfield_t* set) const { bitfield_destroy(set); }
};
using bitfield_ptr = std::unique_ptr<bitfield_t, bitfield_deleter>;
