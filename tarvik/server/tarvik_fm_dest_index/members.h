// The members of a port-channel, as both rules for module sets read them.
#pragma once

#include <cstdint>
#include <vector>

// Empty, after a log line, when the members cannot be listed or the list names another port-channel than `pc`.
// A sub-interface is listed through `queried`, its parent; otherwise the two are the same.
std::vector<uint32_t> listed_members(uint32_t pc, uint32_t queried, uint32_t layer);
