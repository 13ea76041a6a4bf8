/*
 * Keeps a running total and a size-ordered set of large clients, both changed by `record` alone,
 * so `before` must be exactly what was last recorded for that client.
 */
#include "standin/services/input_budget.h"

#include <limits>

namespace standin {

size_t input_budget::allowance(uint64_t client, size_t held) const {
    if (!is_spent() || client == holds_most()) return std::numeric_limits<size_t>::max();
    // With the budget spent, a client holding 60000 bytes may read 5536 more, up to 65536.
    return held < floor ? floor - held : 0;
}

void input_budget::record(uint64_t client, size_t before, size_t after, std::vector<uint64_t>& freed) {
    if (before == after) return;
    const bool was_spent = is_spent();
    const uint64_t had_most = holds_most();
    held_ = held_ - before + after;
    if (before >= floor) large_.erase({before, client});
    if (after >= floor) large_.emplace(after, client);

    if (was_spent && !is_spent()) {
        freed.insert(freed.end(), held_back_.begin(), held_back_.end());
        held_back_.clear();
    } else if (const uint64_t most = holds_most(); is_spent() && most != had_most && held_back_.erase(most) > 0) {
        // Still spent, so only the new largest holder resumes.
        freed.push_back(most);
    }
}

std::vector<uint64_t> input_budget::large_holders() const {
    std::vector<uint64_t> holders;
    for (const auto& [held, client] : large_) holders.push_back(client);
    return holders;
}

void input_budget::forget(uint64_t client, size_t held, std::vector<uint64_t>& freed) {
    // Erased first, so that the departing client is not itself put into `freed`.
    held_back_.erase(client);
    record(client, held, 0, freed);
}

}  // namespace standin
