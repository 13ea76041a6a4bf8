#include "standin/common/chip.h"

#include <algorithm>
#include <map>

#include "tarvik_wire/big_endian.h"

namespace standin {

namespace {

//   key := context:be16 bd:be16 is_mac:u8 (group:be32 source:be32 | mac:6 0:2)
enum key_offset : size_t { CONTEXT = 0, BD = 2, IS_MAC = 4, ADDRESS = 5, SOURCE = 9 };

}  // namespace

route_key::route_key(uint16_t context, uint16_t bd, uint32_t group, uint32_t source) {
    store_be16(bytes_, CONTEXT, context);
    store_be16(bytes_, BD, bd);
    store_be32(bytes_, ADDRESS, group);
    store_be32(bytes_, SOURCE, source);
}

route_key::route_key(uint16_t context, uint16_t bd, const mac_address& mac) : route_key(context, bd, 0, 0) {
    bytes_[IS_MAC] = 1;
    store(bytes_, ADDRESS, mac);
}

uint16_t route_key::context() const { return load_be16(bytes_, CONTEXT); }
uint16_t route_key::bd() const { return load_be16(bytes_, BD); }
bool route_key::is_mac() const { return bytes_[IS_MAC] != 0; }
uint32_t route_key::group() const { return load_be32(bytes_, ADDRESS); }
uint32_t route_key::source() const { return load_be32(bytes_, SOURCE); }
mac_address route_key::mac() const { return load<mac_address>(bytes_, ADDRESS); }

bool chip::write_route(const route_key& key, const route_attributes& attributes) {
    return !tables_.put(table::chip_routes, key.stored(), bytes_of(attributes));
}

bool chip::erase_route(const route_key& key) { return tables_.erase(table::chip_routes, key.stored()).has_value(); }

//   index := are_modules:u32 member:u32*, the members ascending
void chip::write_index(uint32_t index, destinations to) {
    std::vector<uint32_t>& words = to.members;
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    words.insert(words.begin(), to.are_modules);
    tables_.put(table::chip_indices, bytes_of(index), bytes_of_array<uint32_t>(words));
}

void chip::erase_index(uint32_t index) { tables_.erase(table::chip_indices, bytes_of(index)); }

std::vector<uint32_t> chip::programmed_indices() {
    std::vector<uint32_t> indices;
    tables_.for_each(table::chip_indices, {}, [&](const database::row& row) {
        const auto index = load<uint32_t>(row.key);
        if (index != null_index && index != router_port_index) indices.push_back(index);
    });
    return indices;
}

//   allocation key := index:be32, so that the rows go in the allocator's order
void chip::mark_allocated(uint32_t index) {
    std::array<uint8_t, sizeof index> key{};
    store_be32(key, 0, index);
    tables_.put(table::chip_allocations, key, {});
}

void chip::mark_released(uint32_t index) {
    std::array<uint8_t, sizeof index> key{};
    store_be32(key, 0, index);
    tables_.erase(table::chip_allocations, key);
}

bool chip::is_allocated(uint32_t index) {
    if (index == null_index || index == router_port_index) return true;
    std::array<uint8_t, sizeof index> key{};
    store_be32(key, 0, index);
    return tables_.get(table::chip_allocations, key).has_value();
}

std::vector<std::string> chip::findings() {
    std::vector<std::string> lines;
    tables_.for_each(table::chip_routes, {}, [&](const database::row& row) {
        const uint32_t index = load<route_attributes>(row.value).index;
        const bool is_programmed = tables_.get(table::chip_indices, bytes_of(index)).has_value();
        if (is_allocated(index) && is_programmed) return;
        lines.push_back(route_text(row) + formatted(" index 0x%x is not ", index) +
                        (is_programmed ? "allocated" : "programmed"));
    });
    for (const uint32_t index : programmed_indices()) {
        if (!is_allocated(index)) lines.push_back(formatted("index 0x%x is programmed but not allocated", index));
    }
    return lines;
}

void chip::reset() {
    for (const table each : {table::chip_routes, table::chip_indices, table::chip_ports, table::chip_allocations})
        tables_.erase_all(each);
}

std::string chip::destinations_text(uint32_t index) {
    const auto words = tables_.get(table::chip_indices, bytes_of(index));
    if (!words) return "ports -";

    const bool are_modules = load<uint32_t>(*words) != 0;
    std::string members;
    for (size_t at = sizeof(uint32_t); at < words->size(); at += sizeof(uint32_t)) {
        const auto member = load<uint32_t>(*words, at);
        if (!members.empty()) members += ',';
        members += are_modules ? std::to_string(member) : port_name(member);
    }
    return (are_modules ? "modules " : "ports ") + (members.empty() ? "-" : members);
}

std::string chip::route_text(const database::row& row) {
    const route_key key(row.key);
    const uint32_t vpn_id = load<route_attributes>(row.value).vpn_id;
    return formatted("context %u vlan %u ", key.context(), key.bd()) +
           (key.is_mac() ? "mac " + mac_text(key.mac())
                         : formatted("group %s source %s vpn %u", ipv4_text(key.group()).c_str(),
                                     key.source() == 0 ? "*" : ipv4_text(key.source()).c_str(), vpn_id));
}

std::string chip::listing() {
    std::string text;
    std::map<uint32_t, std::string> destinations_by_index;
    tables_.for_each(table::chip_routes, {}, [&](const database::row& row) {
        const uint32_t index = load<route_attributes>(row.value).index;
        std::string& destinations = destinations_by_index[index];
        if (destinations.empty()) destinations = destinations_text(index);
        text += route_text(row) + formatted(" index 0x%x ", index) + destinations + '\n';
    });
    return text + "router " + destinations_text(router_port_index) +
           formatted("\nindices in use %zu\n", programmed_indices().size());
}

}  // namespace standin
