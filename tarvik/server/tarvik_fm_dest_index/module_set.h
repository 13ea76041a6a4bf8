// A fabric module forwards to modules, not ports: these turn ports into the set of modules that they lie behind.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/bitfield.h"

struct rondel_nh_block_t;
struct tarvik_di_next_hop_t;

using tarvik_ports_t = std::span<const uint32_t>;

// Both gatherings fill this array, so their result is valid until the next one. Filling it up is a failure.
extern std::array<uint32_t, 1000> g_cumulative_phy_ports;

// The distinct ports of the hops, and each hop's fabric port. Nothing for a missing list or too many ports.
std::optional<tarvik_ports_t> tarvik_get_phy_port_from_nh_list(const tarvik_di_next_hop_t* hops);
// The distinct ports of a block, local or not. Nothing for a missing or damaged block or too many ports.
std::optional<tarvik_ports_t> tarvik_fm_get_port_list_from_rondel_nh_info(const rondel_nh_block_t& block);

// An empty set of the modules 0 to 255; null when there is no memory.
bitfield_t* tarvik_create_module_set();

// The members of a module set as plain bits, to keep or store them. A missing set holds none and takes none.
using tarvik_module_bits_t = std::bitset<256>;
tarvik_module_bits_t tarvik_module_bits(const bitfield_t* modules);
void tarvik_set_module_bits(bitfield_t* modules, const tarvik_module_bits_t& bits);

// Both give 0 or -1. In qel mode the set holds the ids of the inport links instead of modules.
int tarvik_get_dmod_from_phy_ports(tarvik_ports_t ports, bitfield_t* modules);
int tarvik_create_mod_list_from_nh(const tarvik_di_next_hop_t* hops, bitfield_t* modules);

// Makes the tree of shared DIs. 0 or the error word.
uint32_t tarvik_fm_init_global_data_structures();
