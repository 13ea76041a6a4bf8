// The loop's view of the sockets.
#pragma once

#include <chrono>
#include <optional>

#include "platform/ezo.h"
#include "platform/quib.h"

namespace standin {

enum class socket_activity { none, some, interrupted };

// Waits, without a limit when none is given, until a socket or `interrupt` is ready; then accepts, reads and writes
// what it can without blocking.
socket_activity serve_sockets(std::optional<std::chrono::milliseconds> limit, int interrupt);

// The queue of the message that has waited longest.
std::optional<quib_queue_t> ready_queue();

// A context create that its handler refused as unreadable is rejected: the platform would otherwise wait for a word
// about a context that never comes.
void reject_if_refused(const ezo_event_t& event, uint32_t result);

// Lets everything leave that was sent since the last release.
void release_output();

}  // namespace standin
