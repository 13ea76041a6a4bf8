// What can be seen of a switch from outside: its chip and its store, each as of one moment.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "standin/common/chip.h"
#include "standin/common/database.h"
#include "standin/common/frame.h"
#include "tarvik_vell/files.h"

namespace harness {

// Names a route in a test: `{10, "239.1.1.1"}`, `{10, "239.1.1.1", "10.0.0.9"}` or `{20, "01:00:5e:01:02:03"}`.
struct route_name {
    uint16_t vlan;
    std::string group;
    std::string source = "*";
    uint16_t context = 1;

    bool operator==(const route_name&) const = default;
    bool operator<(const route_name& other) const {
        return std::tie(vlan, group, source, context) < std::tie(other.vlan, other.group, other.source, other.context);
    }
};
std::ostream& operator<<(std::ostream& out, const route_name& name);

struct chip_route {
    uint32_t vpn;
    uint32_t index;
    std::string to;  // "eth1/1,lag7", "modules 1,3" or "-"
};
std::ostream& operator<<(std::ostream& out, const chip_route& route);

// Read from the listing that scripts read.
struct chip_view {
    explicit chip_view(standin::chip& card);

    // Where the route sends its traffic, or "no route".
    std::string to(const route_name& name) const;

    std::string listing;
    std::map<route_name, chip_route> routes;
    std::string router_ports;
    size_t indices_in_use = 0;
    // The allocator's set, which the fixed indices are not in.
    std::vector<uint32_t> allocated;
    // What `tarvikctl chip --check` finds.
    std::vector<std::string> findings;
    // The rules that the chip saw broken at the moment they broke, from the start of the folder's first life: a
    // route or remap written on an index that was not allocated or not programmed, a release asked while a route or
    // remap on the chip named the index.
    std::vector<std::string> notes;
};

using stored_records = std::map<standin::byte_buffer, standin::byte_buffer>;

struct store_view {
    explicit store_view(standin::database& tables);

    stored_records records(vell_type type, uint16_t context = 1) const;
    // The route and pending records of IP routes and MAC groups, together.
    size_t route_records(uint16_t context = 1) const;

    bool operator==(const store_view&) const = default;

    std::map<uint32_t, stored_records> files;  // by service id
};

}  // namespace harness
