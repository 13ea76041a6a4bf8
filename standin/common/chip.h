// The simulated chip: a route table, a table of destination indices, and the shared virtual ports. Like hardware,
// it keeps them while no process runs.
#pragma once

#include <vector>

#include "standin/common/database.h"
#include "standin/common/text.h"

namespace standin {

// Two fixed indices, outside the allocator's range.
constexpr uint32_t null_index = 0x01ffffff;
constexpr uint32_t router_port_index = 0x01fffffe;

// The key of a route. Its bytes sort by context, bridge domain and address.
class route_key {
public:
    route_key(uint16_t context, uint16_t bd, uint32_t group, uint32_t source);
    route_key(uint16_t context, uint16_t bd, const mac_address& mac);
    explicit route_key(bytes stored) : bytes_(load<decltype(bytes_)>(stored)) {}

    uint16_t context() const;
    uint16_t bd() const;
    bool is_mac() const;
    uint32_t group() const;
    uint32_t source() const;
    mac_address mac() const;
    bytes stored() const { return bytes_; }

private:
    std::array<uint8_t, 13> bytes_{};
};

struct route_attributes {
    uint32_t vpn_id;
    uint32_t index;
};

// Where an index sends traffic: to ports, or on a fabric card to modules.
struct destinations {
    bool are_modules;
    std::vector<uint32_t> members;
};

class chip {
public:
    explicit chip(database& tables) : tables_(tables) {}

    // Both give whether the number of routes changed.
    bool write_route(const route_key& key, const route_attributes& attributes);
    bool erase_route(const route_key& key);
    bool has_route(const route_key& key) { return tables_.get(table::chip_routes, key.stored()).has_value(); }

    void write_index(uint32_t index, destinations to);
    void erase_index(uint32_t index);
    std::vector<uint32_t> programmed_indices();

    // The allocator's set, kept beside the tables so that it is read as of the same commit.
    void mark_allocated(uint32_t index);
    void mark_released(uint32_t index);
    void forget_allocations() { tables_.erase_all(table::chip_allocations); }

    // One line for each route whose index is not allocated or not programmed, and for each programmed index that is
    // not allocated. The fixed indices need no allocation.
    std::vector<std::string> findings();

    void add_port(uint16_t dvp) { tables_.put(table::chip_ports, bytes_of(dvp), {}); }
    bool has_port(uint16_t dvp) { return tables_.get(table::chip_ports, bytes_of(dvp)).has_value(); }

    void reset();

    // One line per route, then the router ports and the number of indices in use. Scripts read it.
    std::string listing();

private:
    std::string destinations_text(uint32_t index);
    std::string route_text(const database::row& row);
    bool is_allocated(uint32_t index);

    database& tables_;
};

}  // namespace standin
