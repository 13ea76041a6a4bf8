#include "standin/common/chip.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tarvik_wire/big_endian.h"

namespace standin {

namespace {

bool is_fixed(uint32_t index) { return index == null_index || index == router_port_index; }

//   allocation key := index:be32, so that the rows go in the allocator's order
std::array<uint8_t, sizeof(uint32_t)> allocation_key(uint32_t index) {
    std::array<uint8_t, sizeof index> key{};
    store_be32(key, 0, index);
    return key;
}

std::string destinations_text(const chip_moment& moment, uint32_t index) {
    const auto found = moment.indices.find(index);
    if (found == moment.indices.end()) return "ports -";
    const destinations& to = found->second;
    std::string members;
    for (const uint32_t member : to.members) {
        if (!members.empty()) members += ',';
        members += to.are_modules ? std::to_string(member) : port_name(member);
    }
    return (to.are_modules ? "modules " : "ports ") + (members.empty() ? "-" : members);
}

std::string route_text(const route_key& key, const route_attributes& attributes) {
    return formatted("context %u vlan %u ", key.context(), key.bd()) +
           (key.is_mac() ? "mac " + mac_text(key.mac())
                         : formatted("group %s source %s vpn %u", ipv4_text(key.group()).c_str(),
                                     key.source() == 0 ? "*" : ipv4_text(key.source()).c_str(), attributes.vpn_id));
}

// The route and its index as `route_text` gives them, in one go: a listing has a million of them to write.
void append_route_line(std::string& text, const route_key& key, const route_attributes& attributes) {
    if (key.is_mac()) {
        text += route_text(key, attributes) + formatted(" index 0x%x ", attributes.index);
        return;
    }
    const uint32_t group = key.group();
    const uint32_t source = key.source();
    std::array<char, 128> line{};
    const int length = source == 0
                           ? std::snprintf(line.data(), line.size(),
                                           "context %u vlan %u group %u.%u.%u.%u source * vpn %u index 0x%x ",
                                           key.context(), key.bd(), group >> 24, group >> 16 & 0xff, group >> 8 & 0xff,
                                           group & 0xff, attributes.vpn_id, attributes.index)
                           : std::snprintf(line.data(), line.size(),
                                           "context %u vlan %u group %u.%u.%u.%u source %u.%u.%u.%u vpn %u index 0x%x ",
                                           key.context(), key.bd(), group >> 24, group >> 16 & 0xff, group >> 8 & 0xff,
                                           group & 0xff, source >> 24, source >> 16 & 0xff, source >> 8 & 0xff,
                                           source & 0xff, attributes.vpn_id, attributes.index);
    text.append(line.data(), static_cast<size_t>(std::max(length, 0)));
}

size_t indices_in_use(const chip_moment& moment) {
    return static_cast<size_t>(std::count_if(moment.indices.begin(), moment.indices.end(),
                                             [](const auto& at) { return !is_fixed(at.first); }));
}

}  // namespace

std::vector<uint32_t> chip::programmed_indices() {
    std::vector<uint32_t> indices = files_.programmed_indices();
    std::erase_if(indices, is_fixed);
    return indices;
}

void chip::mark_allocated(uint32_t index) {
    files_.keep_readers_out();
    store_->put(table::chip_allocations, allocation_key(index), {});
}

void chip::mark_released(uint32_t index) {
    files_.keep_readers_out();
    store_->erase(table::chip_allocations, allocation_key(index));
}

void chip::forget_allocations() {
    files_.keep_readers_out();
    store_->erase_all(table::chip_allocations);
}

std::vector<uint32_t> chip::allocated() {
    std::vector<uint32_t> indices;
    if (!store_) return indices;
    store_->for_each(table::chip_allocations, {},
                     [&](const database::row& row) { indices.push_back(load_be32(row.key, 0)); });
    return indices;
}

void chip::reset() {
    files_.reset();
    forget_allocations();
}

chip_moment chip::moment() {
    chip_moment moment{.routes = files_.routes()};
    for (const uint32_t index : files_.programmed_indices()) {
        if (std::optional<destinations> to = files_.index(index)) moment.indices.emplace(index, std::move(*to));
    }
    if (gate_) moment.remaps = gate_->remaps();
    if (store_) moment.allocated = allocated();
    return moment;
}

std::vector<std::string> chip::findings(const chip_moment& moment) {
    const auto is_allocated = [&](uint32_t index) {
        return !moment.allocated || is_fixed(index) ||
               std::binary_search(moment.allocated->begin(), moment.allocated->end(), index);
    };
    std::vector<std::string> lines;
    for (const auto& [key, attributes] : moment.routes) {
        const bool is_programmed = moment.indices.contains(attributes.index);
        if (is_allocated(attributes.index) && is_programmed) continue;
        lines.push_back(route_text(key, attributes) + formatted(" index 0x%x is not ", attributes.index) +
                        (is_programmed ? "allocated" : "programmed"));
    }
    for (const auto& [index, to] : moment.indices) {
        if (!is_allocated(index)) lines.push_back(formatted("index 0x%x is programmed but not allocated", index));
    }
    for (const auto& [index, to] : moment.remaps) {
        const bool is_programmed = moment.indices.contains(to);
        if (is_allocated(to) && is_programmed) continue;
        lines.push_back(formatted("remap of index 0x%x to 0x%x: 0x%x is not ", index, to, to) +
                        (is_programmed ? "allocated" : "programmed"));
    }
    return lines;
}

// A piece at a time, so that a million routes never stand in memory as text.
void chip::write_listing(const chip_moment& moment, std::ostream& out) {
    constexpr size_t piece = size_t{1} << 16;
    std::string text;
    text.reserve(2 * piece);
    std::map<uint32_t, std::string> destinations_by_index;
    for (const auto& [key, attributes] : moment.routes) {
        std::string& destinations = destinations_by_index[attributes.index];
        if (destinations.empty()) destinations = destinations_text(moment, attributes.index);
        append_route_line(text, key, attributes);
        text += destinations;
        text += '\n';
        if (text.size() >= piece) {
            out.write(text.data(), static_cast<std::streamsize>(text.size()));
            text.clear();
        }
    }
    text += "router " + destinations_text(moment, router_port_index) +
            formatted("\nindices in use %zu\n", indices_in_use(moment));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::string chip::listing() {
    std::ostringstream text;
    write_listing(moment(), text);
    return text.str();
}

}  // namespace standin
