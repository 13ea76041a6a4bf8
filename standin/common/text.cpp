/*
 * Converts numbers, IPv4 and MAC addresses and port indices to text and back. Plain numbers, MAC
 * bytes and port parts are read by one digit parser that accepts a text only as a whole, so a
 * stray character makes the result empty instead of being skipped. No state is kept between calls.
 */
#include "standin/common/text.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstdarg>
#include <cstdio>

#include "platform/ifindex.h"

namespace standin {

namespace {

std::optional<uint32_t> parse_digits(std::string_view text, int base, uint32_t most = UINT32_MAX) {
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // For an unsigned value from_chars takes no sign, space or "0x", and it reports empty text and
    // overflow as errors. The end check refuses leftovers, as in "12a".
    if (error != std::errc() || end != text.data() + text.size() || value > most) return std::nullopt;
    return value;
}

}  // namespace

std::string formatted(const char* format, ...) {
    char text[1024];
    std::va_list arguments;
    va_start(arguments, format);
    // The output is bounded and null-terminated, so longer text is cut to 1023 characters.
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

std::optional<uint32_t> parse_number(std::string_view text) {
    return text.starts_with("0x") ? parse_digits(text.substr(2), 16) : parse_digits(text, 10);
}

std::string ipv4_text(uint32_t address) {
    return formatted("%u.%u.%u.%u", address >> 24, address >> 16 & 0xff, address >> 8 & 0xff, address & 0xff);
}

std::optional<uint32_t> parse_ipv4(const std::string& text) {
    in_addr address{};
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

std::string mac_text(const mac_address& mac) {
    return formatted("%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

std::optional<mac_address> parse_mac(std::string_view text) {
    mac_address mac{};
    if (text.size() != 3 * mac.size() - 1) return std::nullopt;
    for (size_t i = 0; i < mac.size(); ++i) {
        const auto byte = parse_digits(text.substr(3 * i, 2), 16);
        // Both characters must be hex digits, so the byte fits in 0xff. The colon before byte 1 is
        // at index 2.
        if (!byte || (i > 0 && text[3 * i - 1] != ':')) return std::nullopt;
        mac[i] = static_cast<uint8_t>(*byte);
    }
    return mac;
}

std::string port_name(uint32_t ifindex) {
    if (ifindex == IF_INDEX_NVE) return "nve1";
    switch (ifindex >> 24) {
        // For 0x01000103 the low 24 bits are 259, which gives "eth1/3".
        case eth_type: return formatted("eth%u/%u", number_of(ifindex) / 256, ifindex % 256);
        case IF_TYPE_PORT_CHANNEL: return formatted("lag%u", number_of(ifindex));
        default: return formatted("0x%x", ifindex);
    }
}

std::optional<uint32_t> parse_port(std::string_view name) {
    if (name == "nve1") return IF_INDEX_NVE;
    if (name.starts_with("0x")) return parse_number(name);
    if (name.starts_with("lag")) {
        const auto number = parse_digits(name.substr(3), 10, 0xffffff);
        return number ? std::optional(lag(*number)) : std::nullopt;
    }

    const size_t slash = name.find('/');
    if (!name.starts_with("eth") || slash == std::string_view::npos) return std::nullopt;
    // These limits keep the parts out of the type byte: 0xffff * 256 + 0xff is 0xffffff.
    const auto module = parse_digits(name.substr(3, slash - 3), 10, 0xffff);
    const auto port = parse_digits(name.substr(slash + 1), 10, 0xff);
    return module && port ? std::optional(eth(*module, *port)) : std::nullopt;
}

}  // namespace standin
