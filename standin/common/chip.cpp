/*
 * Compares the chip's tables with the allocator's set in the store, and turns both into text for
 * readers. A mark is a row in the store, and findings() looks those rows up for each index that a
 * route, a programmed list or, given a gate, a remap names. Nothing is cached between calls, so
 * each answer reflects the tables and the store as they are then.
 */
#include "standin/common/chip.h"

#include <map>

#include "tarvik_wire/big_endian.h"

namespace standin {

namespace {

// These two indices pass as allocated without a row in the store, and programmed_indices() leaves
// them out.
bool is_fixed(uint32_t index) { return index == null_index || index == router_port_index; }

//   allocation key := index:be32, so that the rows go in the allocator's order
std::array<uint8_t, sizeof(uint32_t)> allocation_key(uint32_t index) {
    // Compared byte by byte, 0xff (00 00 00 ff) sorts before 0x100 (00 00 01 00); little-endian
    // bytes would put 0x100 first.
    std::array<uint8_t, sizeof index> key{};
    store_be32(key, 0, index);
    return key;
}

}  // namespace

std::vector<uint32_t> chip::programmed_indices() {
    std::vector<uint32_t> indices = tables_.programmed_indices();
    std::erase_if(indices, is_fixed);
    return indices;
}

// The key is the whole mark: the value stays empty, and is_allocated() asks just whether the row
// exists.
void chip::mark_allocated(uint32_t index) { store_.put(table::chip_allocations, allocation_key(index), {}); }
void chip::mark_released(uint32_t index) { store_.erase(table::chip_allocations, allocation_key(index)); }

std::vector<uint32_t> chip::allocated() {
    std::vector<uint32_t> indices;
    store_.for_each(table::chip_allocations, {},
                    [&](const database::row& row) { indices.push_back(load_be32(row.key, 0)); });
    return indices;
}

bool chip::is_allocated(uint32_t index) {
    return is_fixed(index) || store_.get(table::chip_allocations, allocation_key(index)).has_value();
}

std::vector<std::string> chip::findings() {
    std::vector<std::string> lines;
    for (const auto& [key, attributes] : tables_.routes()) {
        const bool is_programmed = tables_.index(attributes.index).has_value();
        if (is_allocated(attributes.index) && is_programmed) continue;
        // An index that is neither allocated nor programmed gets one line, which says
        // "programmed".
        lines.push_back(route_text(key, attributes) + formatted(" index 0x%x is not ", attributes.index) +
                        (is_programmed ? "allocated" : "programmed"));
    }
    for (const uint32_t index : programmed_indices()) {
        if (!is_allocated(index)) lines.push_back(formatted("index 0x%x is programmed but not allocated", index));
    }
    if (!gate_) return lines;
    for (const auto& [index, to] : gate_->remaps()) {
        const bool is_programmed = tables_.index(to).has_value();
        if (is_allocated(to) && is_programmed) continue;
        lines.push_back(formatted("remap of index 0x%x to 0x%x: 0x%x is not ", index, to, to) +
                        (is_programmed ? "allocated" : "programmed"));
    }
    return lines;
}

// The gate's remaps, counts and notes stay as they are; chip_gate::reset() empties those.
void chip::reset() {
    tables_.reset();
    forget_allocations();
}

// An index that is not programmed reads "ports -", the same as one programmed with an empty list
// of ports.
std::string chip::destinations_text(uint32_t index) {
    const std::optional<destinations> to = tables_.index(index);
    if (!to) return "ports -";

    std::string members;
    for (const uint32_t member : to->members) {
        if (!members.empty()) members += ',';
        members += to->are_modules ? std::to_string(member) : port_name(member);
    }
    return (to->are_modules ? "modules " : "ports ") + (members.empty() ? "-" : members);
}

std::string chip::route_text(const route_key& key, const route_attributes& attributes) {
    // The c_str() pointers stay valid because the temporary strings live until the end of the
    // whole return expression.
    return formatted("context %u vlan %u ", key.context(), key.bd()) +
           (key.is_mac() ? "mac " + mac_text(key.mac())
                         : formatted("group %s source %s vpn %u", ipv4_text(key.group()).c_str(),
                                     key.source() == 0 ? "*" : ipv4_text(key.source()).c_str(), attributes.vpn_id));
}

std::string chip::listing() {
    std::string text;
    std::map<uint32_t, std::string> destinations_by_index;
    for (const auto& [key, attributes] : tables_.routes()) {
        // The text is made once per index however many routes share it. destinations_text() never
        // gives an empty string, so empty means not made yet.
        std::string& destinations = destinations_by_index[attributes.index];
        if (destinations.empty()) destinations = destinations_text(attributes.index);
        text += route_text(key, attributes) + formatted(" index 0x%x ", attributes.index) + destinations + '\n';
    }
    return text + "router " + destinations_text(router_port_index) +
           formatted("\nindices in use %zu\n", programmed_indices().size());
}

}  // namespace standin
