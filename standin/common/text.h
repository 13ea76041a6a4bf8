// Small things that the stand-in's parts share: formatting, numbers, and the names of ports and addresses.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace standin {

[[gnu::format(printf, 1, 2)]] std::string formatted(const char* format, ...);

// Decimal, or hexadecimal after "0x".
std::optional<uint32_t> parse_number(std::string_view text);

// Addresses are in host order.
std::string ipv4_text(uint32_t address);
std::optional<uint32_t> parse_ipv4(const std::string& text);

using mac_address = std::array<uint8_t, 6>;
std::string mac_text(const mac_address& mac);
std::optional<mac_address> parse_mac(std::string_view text);

constexpr uint8_t eth_type = 0x01;
constexpr uint32_t eth(uint32_t module, uint32_t port) { return 0x01000000 + module * 256 + port; }
constexpr uint32_t lag(uint32_t number) { return 0x16000000 + number; }
constexpr uint32_t number_of(uint32_t ifindex) { return ifindex & 0xffffff; }

// An ifindex without a name is written, and read, as a number.
std::string port_name(uint32_t ifindex);
std::optional<uint32_t> parse_port(std::string_view name);

}  // namespace standin
