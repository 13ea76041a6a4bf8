// The input that all clients hold together, within one budget.
//
// Each client may always hold a little, more than the frames that peers send in the normal course. Beyond that it
// reads only while all clients together hold less than the budget; past the budget only the client that holds most
// goes on, so that one frame is always being finished and its memory given back. Connections that each stop in the
// middle of a large frame thus cost the budget and one frame at most, and the clients with small frames are served
// all along. Those that stopped are closed by the transport once they have held the spent budget for a while, so
// that large frames go on too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

namespace standin {

class input_budget {
public:
    // What every client may hold, whatever the others hold.
    static constexpr size_t floor = 64 << 10;
    static constexpr size_t total = 64 << 20;

    // The most that the client may read now; 0 when it has to wait.
    size_t allowance(uint64_t client, size_t held) const;
    // The client would read but may not. It is given back by `record` once it may.
    void hold_back(uint64_t client) { held_back_.insert(client); }
    // The client holds `after` bytes now, where it held `before`. Clients that may read again are added to `freed`.
    void record(uint64_t client, size_t before, size_t after, std::vector<uint64_t>& freed);
    void forget(uint64_t client, size_t held, std::vector<uint64_t>& freed);

    size_t held() const { return held_; }
    bool is_spent() const { return held_ >= total; }
    // The clients that hold more than the floor.
    std::vector<uint64_t> large_holders() const;

private:
    uint64_t holds_most() const { return large_.empty() ? 0 : large_.rbegin()->second; }

    size_t held_ = 0;
    // The clients that hold more than the floor, by how much.
    std::set<std::pair<size_t, uint64_t>> large_;
    std::set<uint64_t> held_back_;
};

}  // namespace standin
