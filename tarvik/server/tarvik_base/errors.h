// The error word and its counters.
//
//   word := 0 | 0x82:8 code:16 (a warning) | 0x83:8 code:16 (an error)
#pragma once

#include <array>
#include <cstdint>

enum tarvik_error_code_t : uint32_t {
    TARVIK_ERR_RECORD_FAILED = 1,
    TARVIK_ERR_NO_MEMORY = 2,
    TARVIK_ERR_HARDWARE = 3,
    TARVIK_ERR_BAD_BUNDLE = 7,
    TARVIK_ERR_BAD_VERSION = 8,
    TARVIK_ERR_INVALID_ID = 11,
    TARVIK_ERR_DATABASE = 12,
    TARVIK_ERR_QUEUE = 13,
    TARVIK_ERR_ALREADY_QUEUED = 14,
    TARVIK_ERR_DEST_INDEX = 15,
    TARVIK_ERR_INVALID_DI = 16,
    TARVIK_ERR_ROUTER_PORT = 17,
    TARVIK_ERR_NO_HASH_NODE = 20,
    TARVIK_ERR_DI_RESOURCE = 22,
};

constexpr uint32_t TARVIK_WARNING_CLASS = 0x820000;
constexpr uint32_t TARVIK_ERROR_CLASS = 0x830000;

extern uint32_t tarvik_errnum;
extern std::array<uint32_t, 26> tarvik_errors;

inline void tarvik_clear_errnum() { tarvik_errnum = 0; }

// Both count the code and return the error word. A code without a counter changes nothing.
uint32_t tarvik_count_error(uint32_t code);
uint32_t tarvik_count_warning(uint32_t code);

// How database and queue results are judged: an error fails, a warning passes.
constexpr bool tarvik_is_error(uint32_t word) { return (word >> 16 & 0xf) > 2; }
// How a record's result is judged: a warning fails too.
constexpr bool tarvik_is_failure(uint32_t word) { return (word & 0xffff) != 0; }
