// The simulated chip as the card layer and its readers see it: the chip's files, and beside them the allocator's
// set, which is the program's memory and not the chip's. The set is mirrored into the store, where it becomes durable
// with each message, so that `tarvikctl chip --check` can read it.
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "standin/common/chip_gate.h"
#include "standin/common/chip_tables.h"
#include "standin/common/database.h"

namespace standin {

// What the chip and the allocator's set held at one moment, copied out so that no writer waits while it is shown.
struct chip_moment {
    std::vector<std::pair<route_key, route_attributes>> routes;  // in key order
    std::map<uint32_t, destinations> indices;                    // the programmed ones, the fixed ones included
    std::vector<std::pair<uint32_t, uint32_t>> remaps;           // by primary, ascending; none without the gate
    std::optional<std::vector<uint32_t>> allocated;              // ascending; unknown without the store
};

class chip {
public:
    // Without the gate the remaps and the notes are not seen.
    chip(chip_tables& files, database& store, const chip_gate* gate = nullptr)
        : files_(files), store_(&store), gate_(gate) {}
    // The chip alone, as when the store cannot be read: what is allocated is unknown.
    explicit chip(chip_tables& files, const chip_gate* gate = nullptr) : files_(files), store_(nullptr), gate_(gate) {}

    // Both give whether the number of routes changed.
    bool write_route(const route_key& key, const route_attributes& attributes) {
        return files_.write_route(key, attributes);
    }
    bool erase_route(const route_key& key) { return files_.erase_route(key); }
    bool has_route(const route_key& key) { return files_.route(key).has_value(); }

    // False when the chip has no place for the index.
    bool write_index(uint32_t index, destinations to) { return files_.write_index(index, std::move(to)); }
    void erase_index(uint32_t index) { files_.erase_index(index); }
    // The fixed indices left out.
    std::vector<uint32_t> programmed_indices();

    // The allocator's set changes with the chip, so a reader that waits for the chip sees both of one moment.
    void mark_allocated(uint32_t index);
    void mark_released(uint32_t index);
    void forget_allocations();
    std::vector<uint32_t> allocated();

    void add_port(uint16_t dvp) { files_.add_port(dvp); }
    bool has_port(uint16_t dvp) { return files_.has_port(dvp); }

    void reset();

    chip_moment moment();

    // One line for each route or remap whose index is not allocated or not programmed, and for each programmed index
    // that is not allocated. The fixed indices need no allocation. Where the allocation is unknown, only what the chip
    // shows.
    static std::vector<std::string> findings(const chip_moment& moment);
    std::vector<std::string> findings() { return findings(moment()); }
    // The rules broken at the moment they broke, which a later state need not show: a route or remap written on an
    // index that was not allocated or not programmed, a release asked while the chip named the index.
    std::vector<std::string> notes() const { return gate_ ? gate_->notes() : std::vector<std::string>{}; }

    // One line per route, then the router ports and the number of indices in use. Scripts read it.
    static void write_listing(const chip_moment& moment, std::ostream& out);
    std::string listing();

private:
    chip_tables& files_;
    database* store_;
    const chip_gate* gate_;
};

}  // namespace standin
