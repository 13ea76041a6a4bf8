// The loop's view of the active timers.
#pragma once

#include <chrono>
#include <optional>

namespace standin {

// The loop's clock, which tests may move on.
std::chrono::steady_clock::time_point clock_now();

// Nothing when no timer runs.
std::optional<std::chrono::milliseconds> time_to_next_timer();
// Fires at most one timer, and gives whether it did.
bool fire_due_timer();

}  // namespace standin
