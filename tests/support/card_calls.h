// For tests of what tarvik asks of the card beyond what the chip's listing shows.
#pragma once

#include <algorithm>
#include <functional>

#include "standin/controls.h"

namespace harness {

// The calls that the card noted while the work ran, without the heartbeat that every bundle brings.
inline std::vector<std::string> card_calls_of(const std::function<void()>& work) {
    standin::take_platform_calls();
    work();
    std::vector<std::string> calls = standin::take_platform_calls();
    std::erase(calls, "heartbeat");
    return calls;
}

// A case's name as a test name may have it: card kinds such as "corvet-line" hold a dash.
inline std::string test_name(std::string name) {
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// Names the cases of a table by their member `card`.
inline constexpr auto named_by_card = [](const auto& each) { return test_name(each.param.card); };

// Names the cases of a list of card kinds.
inline constexpr auto named_as_card = [](const auto& each) { return test_name(each.param); };

}  // namespace harness
