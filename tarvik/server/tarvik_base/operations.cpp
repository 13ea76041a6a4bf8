#include "tarvik_base/operations.h"

#include <bit>

#include "tarvik_base/log.h"

tarvik_platform_info_t tarvik_platform_info;
std::array<std::array<tarvik_hg_link_t, 32>, 8> tarvik_local_bcm_hg_info;

bool tarvik_is_di_invalid(const tarvik_di_t* /*di*/) { return false; }
bool tarvik_ip_route_di_on_mroute_enabled_vlan() { return false; }

namespace {

// Every slot is a pointer to a function, so the table can be read as a row of them.
using slot_row_t = std::array<void (*)(), sizeof(tarvik_platform_info_t) / sizeof(void (*)())>;

}  // namespace

// A card layer may call this again after it has filled slots; those without a default stay its own.
void tarvik_platform_api_default_init() {
    const auto defaults = std::bit_cast<slot_row_t>(tarvik_platform_info_t{});
    auto table = std::bit_cast<slot_row_t>(tarvik_platform_info);
    for (size_t slot = 0; slot < table.size(); ++slot) {
        if (defaults[slot]) table[slot] = defaults[slot];
    }
    tarvik_platform_info = std::bit_cast<tarvik_platform_info_t>(table);
}

void tarvik_platform_init(bool stateful) {
    tarvik_platform_info = std::bit_cast<tarvik_platform_info_t>(slot_row_t{});
    tarvik_local_bcm_hg_info = {};
    tarvik_platform_api_default_init();
    tarvik_platform_hw_init(&tarvik_platform_info, stateful);

    constexpr uint32_t bud_node_key_length = 4;
    constexpr uint32_t bud_node_key_offset = 16;
    tarvik_vxlan_budnode_tree_init = ravl_init(&tarvik_vxlan_budnode_ipmc, bud_node_key_length, bud_node_key_offset, 0);
    TARVIK_TRACE("initialize tarvik_vxlan_budnode_ipmc\n");
}

bool tarvik_is_card_pelmo2() {
    uint16_t id = 0;
    if (get_sw_card_id(&id) < 0) {
        TARVIK_ERROR("get sw card id failed \n");
        return false;
    }
    return id == SW_CARD_ID_PELMO2;
}

bool tarvik_is_card_fabric() { return tarvik_platform_info.is_card_fabric(); }

bool tarvik_is_card_lc() { return tarvik_platform_info.is_card_lc(); }

bool tarvik_platform_is_corvet_family() { return libutils_is_card_corvet(); }

bool tarvik_platform_is_brix_family() { return libutils_is_card_brix(); }

bool tarvik_is_halden_family() { return true; }

bool tarvik_is_mod_num_local(uint32_t module) { return tarvik_platform_info.is_mod_num_local(module); }

uint32_t tarvik_set_qel_mode(uint8_t mode) { return tarvik_platform_info.set_mfib_qel_mode(mode); }

bool tarvik_is_qel_mode() { return tarvik_platform_info.is_mfib_qel_mode(); }

uint32_t tarvik_get_null_dest_index() { return tarvik_platform_info.get_null_dest_index(); }

uint32_t tarvik_dest_index_alloc(tarvik_di_t* di) { return tarvik_platform_info.dest_index_alloc(di); }

uint32_t tarvik_dest_index_dealloc(uint32_t dest_index, tarvik_di_t* di, uint32_t pd_info, uint32_t oiflist_index) {
    return tarvik_platform_info.dest_index_dealloc(dest_index, di, pd_info, oiflist_index);
}

uint32_t tarvik_fm_hw_pgm_dest_index(const bitfield_t* modules, uint32_t* dest_index, uint32_t vxlan_ipmc,
                                     uint32_t vxlan_remap, uint32_t vxlan_alt, uint32_t pd_info,
                                     tarvik_di_walk_ctx_t* walk) {
    return tarvik_platform_info.fm_pgm_dest_index(modules, dest_index, vxlan_ipmc, vxlan_remap, vxlan_alt, pd_info,
                                                  walk);
}

bool tarvik_is_vxlan_vlan(uint16_t vlan) {
    return tarvik_platform_info.is_vxlan_vlan && tarvik_platform_info.is_vxlan_vlan(vlan);
}
