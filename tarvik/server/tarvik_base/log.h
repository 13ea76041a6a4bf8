// The three kinds of log line. Formats are checked, and a line that is switched off evaluates no argument.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/dakor.h"
#include "platform/text.h"

// The program's id with the tracked-memory and event-log services.
constexpr uint32_t TARVIK_OWNER_ID = 378;
constexpr uint32_t TARVIK_HISTORY_ID = 115;
constexpr uint32_t TARVIK_EVENT_ID = TARVIK_HISTORY_ID << 16;

enum tarvik_log_subtype_t : uint32_t {
    TARVIK_LOG_STANDBY = 100,
    TARVIK_LOG_ERROR = 111,
    TARVIK_LOG_TRACE = 112,
    TARVIK_LOG_WARNING = 123,
    TARVIK_LOG_INFO = 125,
};

// Whether TRACE lines are made at all.
inline bool tarvik_is_tracing() { return mfib_disable_tracing != 1; }

// To the trace file, the event history, the debug print and the event log.
#define TARVIK_ERROR(...) tarvik_log_line(TARVIK_LOG_ERROR, __func__, __LINE__, __VA_ARGS__)
#define TARVIK_TRACE(...) \
    (tarvik_is_tracing() ? tarvik_log_line(TARVIK_LOG_TRACE, __func__, __LINE__, __VA_ARGS__) : void())

// To the event history and the debug print only.
#define TARVIK_HISTORY(subtype, ...) \
    (tarvik_history_is_on(subtype) ? tarvik_history_line(subtype, __VA_ARGS__) : void())

// The arguments for a text that starts with "%s(%d)".
#define TARVIK_HERE __func__, __LINE__

[[gnu::cold, gnu::format(printf, 4, 5)]] void tarvik_log_line(tarvik_log_subtype_t subtype, const char* function,
                                                              int line, const char* format, ...);
bool tarvik_history_is_on(tarvik_log_subtype_t subtype);
[[gnu::format(printf, 2, 3)]] void tarvik_history_line(tarvik_log_subtype_t subtype, const char* format, ...);

// Where a file of the program's own goes: under the name that ends `fixed_path` in the folder that the platform gives
// the process for its files, or at `fixed_path` where it gives none.
std::string tarvik_own_file_path(const char* fixed_path);

// As `fopen` with "w" or "a+", but never through a link, never blocking, only as a plain file, and made for its owner
// alone: the fixed paths lie in folders that every user shares.
std::FILE* tarvik_open_private_file(const char* path, const char* mode);
