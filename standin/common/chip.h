// The simulated chip as the card layer and its readers see it: the chip's tables, and beside them the allocator's
// set, which is the program's memory and not the chip's. The set is mirrored into the store, where it becomes durable
// with each message, so that `tarvikctl chip --check` can read it.
#pragma once

#include <string>
#include <vector>

#include "standin/common/chip_gate.h"
#include "standin/common/chip_tables.h"
#include "standin/common/database.h"

namespace standin {

class chip {
public:
    // Without the gate the remaps and the notes are not seen.
    chip(chip_tables& tables, database& store, const chip_gate* gate = nullptr)
        : tables_(tables), store_(store), gate_(gate) {}

    // Both give whether the number of routes changed.
    bool write_route(const route_key& key, const route_attributes& attributes) {
        return tables_.write_route(key, attributes);
    }
    bool erase_route(const route_key& key) { return tables_.erase_route(key); }
    bool has_route(const route_key& key) { return tables_.route(key).has_value(); }

    // False when the chip has no place for the index.
    bool write_index(uint32_t index, destinations to) { return tables_.write_index(index, std::move(to)); }
    void erase_index(uint32_t index) { tables_.erase_index(index); }
    // The fixed indices left out.
    std::vector<uint32_t> programmed_indices();

    void mark_allocated(uint32_t index);
    void mark_released(uint32_t index);
    void forget_allocations() { store_.erase_all(table::chip_allocations); }
    std::vector<uint32_t> allocated();

    // One line for each route or remap whose index is not allocated or not programmed, and for each programmed index
    // that is not allocated. The fixed indices need no allocation.
    std::vector<std::string> findings();
    // The rules broken at the moment they broke, which a later state need not show: a route or remap written on an
    // index that was not allocated or not programmed, a release asked while the chip named the index.
    std::vector<std::string> notes() const { return gate_ ? gate_->notes() : std::vector<std::string>{}; }

    void add_port(uint16_t dvp) { tables_.add_port(dvp); }
    bool has_port(uint16_t dvp) { return tables_.has_port(dvp); }

    void reset();

    // One line per route, then the router ports and the number of indices in use. Scripts read it.
    std::string listing();

private:
    std::string destinations_text(uint32_t index);
    static std::string route_text(const route_key& key, const route_attributes& attributes);
    bool is_allocated(uint32_t index);

    chip_tables& tables_;
    database& store_;
    const chip_gate* gate_;
};

}  // namespace standin
