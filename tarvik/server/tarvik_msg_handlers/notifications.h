// What the notifications of the port services leave behind (the handlers: handlers.h). None of it is stored.
#pragma once

#include <array>
#include <cstdint>

// One bit per VLAN, most significant first.
struct tarvik_vlan_bitmap_t {
    uint32_t reserved;
    std::array<uint8_t, 512> bits;
};

// The VLANs in which this switch is the designated router.
extern tarvik_vlan_bitmap_t g_snoop_vlan_dr_list;
extern uint32_t g_snoop_enable_many_to_one_enhance;

// A VLAN outside the bitmap is never set.
void tarvik_vlan_bitmap_set(tarvik_vlan_bitmap_t* bitmap, int vlan);
void tarvik_vlan_bitmap_clear(tarvik_vlan_bitmap_t* bitmap, int vlan);
bool tarvik_vlan_bitmap_test(const tarvik_vlan_bitmap_t* bitmap, int vlan);
inline void tarvik_vlan_bitmap_clear_all(tarvik_vlan_bitmap_t* bitmap) { bitmap->bits = {}; }
