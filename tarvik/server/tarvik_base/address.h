// Multicast addresses as entries and stored records carry them.
#pragma once

#include <array>
#include <cstdint>
#include <span>

using tarvik_mac_t = std::array<uint8_t, 6>;

enum tarvik_addr_type_t : uint32_t { TARVIK_ADDR_MAC = 2, TARVIK_ADDR_IPV4 = 4 };

// Only the type and the first six bytes tell two addresses apart.
struct [[gnu::packed]] tarvik_mc_addr_t {
    uint32_t type;
    tarvik_mac_t mac;
    std::array<uint8_t, 10> rest;
};
static_assert(sizeof(tarvik_mc_addr_t) == 20);

constexpr tarvik_mc_addr_t tarvik_mac_addr(const tarvik_mac_t& mac) { return {.type = TARVIK_ADDR_MAC, .mac = mac}; }
constexpr bool tarvik_is_mac(const tarvik_mc_addr_t& address) { return address.type == TARVIK_ADDR_MAC; }

constexpr tarvik_mc_addr_t TARVIK_IP_FLODO_GROUP{.type = TARVIK_ADDR_IPV4};
constexpr tarvik_mc_addr_t TARVIK_MAC_FLODO_GROUP = tarvik_mac_addr({0x01, 0x00, 0x5e, 0x00, 0x00, 0x00});

// As memcmp for two addresses of one type. Different types give the same negative value in either order.
int tarvik_mc_addr_cmp(const tarvik_mc_addr_t& a, const tarvik_mc_addr_t& b);

bool tarvik_is_ip_mcast_mac(const tarvik_mac_t& mac);

// Writes the MAC with a trailing blank and returns the length of that text.
int tarvik_print_mac(std::span<char> text, const tarvik_mac_t& mac);

// For a log line: `mac_text(address).data()` lives to the end of the statement.
std::array<char, 20> mac_text(const tarvik_mc_addr_t& address);
