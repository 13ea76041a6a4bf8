// The loop's view of the sockets.
#pragma once

#include <chrono>
#include <optional>

#include "platform/quib.h"

namespace standin {

enum class socket_activity { none, some, interrupted };

// Waits, without a limit when none is given, until a socket or `interrupt` is ready; then accepts, reads and writes
// what it can without blocking.
socket_activity serve_sockets(std::optional<std::chrono::milliseconds> limit, int interrupt);

// The queue of the message that has waited longest.
std::optional<quib_queue_t> ready_queue();

// Lets everything leave that was sent since the last release.
void release_output();

}  // namespace standin
