// Crossbar links and proxy next-hop ids. The layer keeps them in memory, so after a restart it has only what tarvik
// hands back; the statistics and globals displays show what that is.

#include "standin/card/card.h"

using namespace standin;

namespace {

constexpr uint8_t asic_count = 2;
constexpr size_t links_per_page = 128;

// By local unit and link number.
std::map<std::pair<uint8_t, uint16_t>, tarvik_hg_link_t> links;

// By ASIC; 0 until it is asked for or restored.
std::array<uint32_t, asic_count> egress_ids;
std::array<uint32_t, asic_count> encap_ids;

uint32_t handle_link(uint16_t /*dravo_id*/, tarvik_xlink_info_t link, bool is_add) {
    if (chip_refuses()) return chip_failure;
    const std::pair<uint8_t, uint16_t> place{link.lunit, +link.hglink};
    links.erase(place);
    if (is_add) links[place] = {link.rslot, link.runit, link.remote_is_ns};
    return 0;
}

bool print_links(std::span<char> text, uint32_t page) {
    if (page * links_per_page >= links.size()) return false;
    std::string lines;
    auto link = std::next(links.begin(), static_cast<ptrdiff_t>(page * links_per_page));
    for (size_t shown = 0; shown < links_per_page && link != links.end(); ++shown, ++link) {
        lines += formatted("crossbar unit %u link %u to slot %u unit %u\n", link->first.first, link->first.second,
                           link->second.rslot + 1, link->second.runit);
    }
    std::snprintf(text.data(), text.size(), "%s", lines.c_str());
    return true;
}

uint32_t proxy_id(uint32_t& id) {
    static uint32_t last_id = 100000;
    return id != 0 ? id : id = ++last_id;
}

void print_id(std::span<char> text, const char* owner, uint32_t id) {
    std::snprintf(text.data(), text.size(), "\t\t%s%s\n", owner, id != 0 ? std::to_string(id).c_str() : "none");
}

}  // namespace

void standin::install_fabric_operations(tarvik_platform_info_t& table) {
    table.handle_fabric_link_event = handle_link;
    table.print_hg_ports = print_links;
    table.end_fabric_link_event = [] { return chip_refuses() ? -1 : 0; };
    table.pgm_mcast_higig_egress_add = [](uint32_t index, uint32_t, uint32_t, uint32_t, const bitfield_t*) {
        note_call("fabric egress of index 0x%x", index);
        return 0U;
    };

    table.get_num_asic_inst = [] { return asic_count; };
    table.get_proxy_nh_egr_id = [](uint8_t asic) { return proxy_id(egress_ids.at(asic)); };
    table.get_proxy_nh_encap_id = [](uint8_t asic) { return proxy_id(encap_ids.at(asic)); };
    table.restore_proxy_nh_id = [](uint8_t asic, uint32_t id, bool is_egress) {
        if (asic >= asic_count) return chip_failure;
        (is_egress ? egress_ids : encap_ids)[asic] = id;
        return 0U;
    };
}

void tarvik_show_get_buf_proxy_egr_id(std::span<char> text) { print_id(text, "asic 0: ", egress_ids[0]); }
void tarvik_show_get_buf_proxy_egr_id_1(std::span<char> text) { print_id(text, "asic 1: ", egress_ids[1]); }
void tarvik_show_get_buf_proxy_encap_id(std::span<char> text) { print_id(text, "asic 0: ", encap_ids[0]); }
void tarvik_show_get_buf_proxy_encap_id_1(std::span<char> text) { print_id(text, "asic 1: ", encap_ids[1]); }

// The simulated chip has no tunnels, and so no ids for them.
void tarvik_show_get_buf_sdtag_vxlan_egr_id(std::span<char> text) { print_id(text, "", 0); }
void tarvik_show_get_buf_sdtag_vxlan_encap_id(std::span<char> text) { print_id(text, "", 0); }
