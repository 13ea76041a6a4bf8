/*
 * Turns a chip and a store into plain values that tests can print and compare. The chip's text
 * listing is cut into lines and each line into words with their values, from which come the routes
 * by name, the router ports and the number of indices in use. The store's rows are grouped by
 * service id, with the prefix cut off their keys. Both views copy what they read in their
 * constructors, so a later change of chip or store does not show in them.
 */
#include "tests/support/views.h"

#include <sstream>

#include "standin/common/chip.h"
#include "standin/services/store.h"

namespace harness {

namespace {

// Every line of the listing is pairs of a word and its value.
std::map<std::string, std::string> fields_of(const std::string& line) {
    std::map<std::string, std::string> fields;
    std::istringstream words(line);
    // A last word without a partner is dropped: "router ports eth1/48" gives router=ports alone,
    // so destinations are cut from the line instead.
    for (std::string name, value; words >> name >> value;) fields[name] = value;
    return fields;
}

// Text that parse_number refuses counts as 0.
uint32_t number(const std::string& text) { return standin::parse_number(text).value_or(0); }

std::string destinations_in(const std::string& line) {
    // The word "modules" stays in the result, so "modules 1,3" cannot pass for ports; any other
    // line gives its last word.
    const size_t modules = line.find("modules ");
    return line.substr(modules != std::string::npos ? modules : line.rfind(' ') + 1);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const route_name& name) {
    return out << "context " << name.context << " vlan " << name.vlan << " (" << name.source << ", " << name.group
               << ")";
}

std::ostream& operator<<(std::ostream& out, const chip_route& route) { return out << route.to; }

chip_view::chip_view(standin::chip& card)
    : listing(card.listing()), allocated(card.allocated()), findings(card.findings()), notes(card.notes()) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        auto field = fields_of(line);
        if (line.starts_with("router ")) {
            router_ports = destinations_in(line);
        } else if (line.starts_with("indices ")) {
            // "indices in use 3" splits into indices=in and use=3.
            indices_in_use = number(field["use"]);
        } else {
            const bool is_mac = field.contains("mac");
            // A MAC group gets the source "*", route_name's default, so a test finds it by VLAN
            // and address alone.
            const route_name name{static_cast<uint16_t>(number(field["vlan"])), field[is_mac ? "mac" : "group"],
                                  is_mac ? "*" : field["source"], static_cast<uint16_t>(number(field["context"]))};
            routes[name] = {number(field["vpn"]), number(field["index"]), destinations_in(line)};
        }
    }
}

std::string chip_view::to(const route_name& name) const {
    const auto found = routes.find(name);
    return found == routes.end() ? "no route" : found->second.to;
}

store_view::store_view(standin::database& tables) {
    tables.for_each(standin::table::store_records, {}, [&](const standin::database::row& row) {
        const bytes key = row.key.subspan(standin::file_prefix_size);
        files[load_be32(row.key, 0)][{key.begin(), key.end()}] = {row.value.begin(), row.value.end()};
    });
}

stored_records store_view::records(vell_type type, uint16_t context) const {
    // A file without records has no entry here, so it reads as an empty map.
    const auto found = files.find(vell_service_id(type, context));
    return found == files.end() ? stored_records() : found->second;
}

size_t store_view::route_records(uint16_t context) const {
    size_t count = 0;
    for (const auto type : {TARVIK_VELL_SNOOP, TARVIK_VELL_PENDING, TARVIK_VELL_STATIC_MAC, TARVIK_VELL_PENDING_MAC}) {
        count += records(type, context).size();
    }
    return count;
}

}  // namespace harness
