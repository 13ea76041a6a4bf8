#include "tarvik_base/address.h"

#include <cstdio>
#include <cstring>

int tarvik_mc_addr_cmp(const tarvik_mc_addr_t& a, const tarvik_mc_addr_t& b) {
    constexpr int different_types = -32767;
    return a.type != b.type ? different_types : std::memcmp(a.mac.data(), b.mac.data(), a.mac.size());
}

bool tarvik_is_ip_mcast_mac(const tarvik_mac_t& mac) { return mac[0] == 0x01 && mac[1] == 0x00 && mac[2] == 0x5e; }

int tarvik_print_mac(std::span<char> text, const tarvik_mac_t& mac) {
    return std::snprintf(text.data(), text.size(), "%02x:%02x:%02x:%02x:%02x:%02x ", mac[0], mac[1], mac[2], mac[3],
                         mac[4], mac[5]);
}

std::array<char, 20> mac_text(const tarvik_mc_addr_t& address) {
    std::array<char, 20> text{};
    tarvik_print_mac(text, address.mac);
    return text;
}
