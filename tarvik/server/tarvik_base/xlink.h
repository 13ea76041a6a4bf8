// A crossbar link, as the link manager announces it and the card layer receives it. Host order, unaligned.
#pragma once

#include <array>
#include <cstdint>

struct [[gnu::packed]] tarvik_xlink_info_t {
    uint8_t lslot;  // slots count from 0
    uint8_t lunit;
    uint8_t rslot;
    uint8_t runit;
    uint8_t rslot_ready;
    uint16_t hglink;
    uint8_t card_byte;
    uint8_t remote_is_ns;
    std::array<uint8_t, 9> card_bytes;
    uint32_t speed;
    uint32_t ipg;
    uint32_t connectivity;  // 0 is full
    uint32_t card_word;
};
static_assert(sizeof(tarvik_xlink_info_t) == 34);
