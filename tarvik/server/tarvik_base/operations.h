// The operation table: everything tarvik asks of its card. This is the header to read first for a port.
//
// A slot's initialiser is its default. Most defaults do nothing and answer 0; a slot without one is null and must be
// filled in by `tarvik_platform_hw_init` unless it is marked optional. A uint32_t result is a status, 0 for success,
// unless the slot says otherwise.
#pragma once

#include <array>

#include "platform/bitfield.h"
#include "platform/card.h"
#include "platform/cmd.h"
#include "tarvik_base/xlink.h"
#include "tarvik_msg_handlers/di_programming.h"

struct tarvik_bd_g_entry_t;
struct tarvik_bd_group_entry_t;
struct tarvik_bd_gs_entry_t;
struct tarvik_di_next_hop_t;
struct tarvik_di_t;
struct tarvik_di_walk_ctx_t;
struct tarvik_entry_stat_t;
struct tarvik_vlan_entry_t;

// The value sizes of the platform's TLVs in a snooping record, by TLV type.
using tarvik_tlv_sizes_t = std::array<uint32_t, 2>;

// Converts to an operation of any signature that reads no argument and answers 0.
inline constexpr struct tarvik_default_t {
    template <class Result, class... Arguments>
    using operation_t = Result (*)(Arguments...);

    template <class Result, class... Arguments>
    constexpr operator operation_t<Result, Arguments...>() const {
        return [](Arguments...) { return Result(); };
    }
} tarvik_default;

bool tarvik_is_di_invalid(const tarvik_di_t* di);
bool tarvik_ip_route_di_on_mroute_enabled_vlan();

struct tarvik_platform_info_t {
    // 0-5: routes. A programming request is only accepted or refused here; its outcome comes later, through
    // tarvik_msg_handlers/answers.h. With `restart` the route is on the chip already and only needs its holder back.
    // A delete that takes a (*,G) off the chip leaves it without a valid handle.
    uint32_t (*pgm_bd_g_entry)(uint16_t vpn_id, tarvik_vlan_entry_t*, tarvik_bd_g_entry_t*, tarvik_entry_stat_t*,
                               bool restart, bytes restore_data, bool batching) = tarvik_default;
    uint32_t (*pgm_bd_gs_entry)(uint16_t vpn_id, tarvik_vlan_entry_t*, tarvik_bd_g_entry_t*, tarvik_bd_gs_entry_t*,
                                tarvik_entry_stat_t*, bool restart, bytes restore_data, bool batching) = tarvik_default;
    uint32_t (*delete_bd_g_entry)(uint16_t vpn_id, uint16_t bd, tarvik_bd_g_entry_t*, tarvik_entry_stat_t*,
                                  bool batching) = tarvik_default;
    uint32_t (*delete_bd_gs_entry)(uint16_t vpn_id, uint16_t bd, tarvik_bd_g_entry_t*, tarvik_bd_gs_entry_t*,
                                   tarvik_entry_stat_t*, bool batching) = tarvik_default;
    uint32_t (*pgm_bd_mac_entry)(tarvik_vlan_entry_t*, tarvik_bd_group_entry_t*, tarvik_entry_stat_t*,
                                 bool batching) = tarvik_default;
    uint32_t (*delete_bd_group_entry)(uint16_t bd, tarvik_bd_group_entry_t*, tarvik_entry_stat_t*,
                                      bool batching) = tarvik_default;
    // 6: gives a DI and its alternate their indices and leaves them in the two index words.
    uint32_t (*pgm_hw_dest_indices)(bool is_new, uint32_t* dest_index, tarvik_di_t*, bool alt_is_new,
                                    uint32_t* alt_dest_index, tarvik_di_t* alt_di,
                                    bool install_routes) = tarvik_pgm_hw_dest_indices;
    // 7: the DI is null for a record without a RID.
    uint32_t (*pgm_per_vlan_routerg)(uint16_t vlan, tarvik_di_t*) = tarvik_default;
    // 8-10: VXLAN state of the corvet family.
    uint32_t (*restore_vxlan_encap_db)() = tarvik_default;
    uint32_t (*restore_vxlan_vlan_db)() = tarvik_default;
    uint32_t (*vxlan_platform_init)(bool restart) = tarvik_default;
    // 11-14: the card's own stored data of a DI, corvet family only.
    bool (*can_vell_di_pd_info)(const tarvik_di_t*) = tarvik_default;
    void (*get_vell_di_pd_info)(const tarvik_di_t*, mutable_bytes value) = tarvik_default;
    uint32_t (*set_vell_di_pd_info)(tarvik_di_t*, bytes value) = tarvik_default;
    void (*get_vell_di_pd_info_sz)(uint32_t* size) = tarvik_default;
    // 15-18: programming of DIs on a line card, and of the router-port DI on every card. With `restart`, on every
    // card, a restored DI is on the chip already; non-zero when the chip lacks its index, which the DI's next route
    // then programs again.
    uint32_t (*pgm_dest_index)(tarvik_di_t*, uint32_t dest_index, uint16_t num_nhs, uint32_t dvp,
                               bool restart) = tarvik_default;
    uint32_t (*create_null_di_pd_info)() = tarvik_default;
    uint32_t (*repgm_vxlan_dest_index)(tarvik_di_t*, uint32_t dest_index, uint16_t num_nhs, uint32_t dvp) = nullptr;
    uint32_t (*pgm_vxlan_mrouter_idx)(tarvik_di_t*, uint16_t vlan, bool is_delete) = tarvik_default;
    // 19, 20: optional. VLAN 0 is every VLAN.
    void (*display_vxlan_vlan_info)(cmd_request_t*, uint16_t vlan) = tarvik_default;
    void (*pgm_routerg_port_to_svi)(const tarvik_di_next_hop_t*, uint16_t num_nhs) = tarvik_default;
    // 21: answers an index, or TARVIK_NO_DEST_INDEX. The DI is null for a shared one.
    uint32_t (*dest_index_alloc)(tarvik_di_t*) = tarvik_default;
    // 22-25: port-channel and region changes.
    bool (*is_di_invalid)(const tarvik_di_t*) = tarvik_is_di_invalid;
    uint32_t (*l2_pc_mem_update)(tarvik_di_t*, tarvik_di_next_hop_t*, uint32_t dest_index, bool is_fabric_port,
                                 uint32_t member, uint32_t port_channel, uint32_t dvp, bool is_add,
                                 uint32_t pd_info) = tarvik_default;
    uint32_t (*hw_pgm_update_dvif_in_nh)(tarvik_di_t*, tarvik_di_next_hop_t*, uint32_t dest_index, uint32_t dravo_id,
                                         uint32_t old_dvif) = tarvik_default;
    void (*l3_pc_mem_update)(uint32_t unit, tarvik_di_walk_ctx_t*) = tarvik_default;
    // 26: a DI is about to be freed.
    uint32_t (*egress_nh_cleanup_for_vp)(uint32_t dravo_id, tarvik_di_next_hop_t*,
                                         uint32_t dest_index) = tarvik_default;
    // 27: programs a DI on a fabric card, and may change its index.
    uint32_t (*fm_pgm_dest_index)(const bitfield_t* modules, uint32_t* dest_index, uint32_t vxlan_ipmc,
                                  uint32_t vxlan_remap, uint32_t vxlan_alt, uint32_t pd_info,
                                  tarvik_di_walk_ctx_t*) = tarvik_default;
    // 28-36: flooding routes, which are done when accepted, and the fixed indices. The getters answer their value.
    uint32_t (*delete_flodo_entry)(tarvik_vlan_entry_t*, tarvik_entry_stat_t*, bool batching) = tarvik_default;
    uint32_t (*get_routerg_dest_index)() = tarvik_default;
    uint32_t (*get_table_id_for_svi_vlan)(uint16_t vlan) = tarvik_default;
    uint32_t (*pgm_rsvd_dest_index)() = tarvik_default;
    uint32_t (*get_null_dest_index)() = tarvik_default;
    uint32_t (*pgm_flodo_entry)(tarvik_vlan_entry_t*, tarvik_entry_stat_t*) = tarvik_default;
    void (*init_higig_ipmc_info)() = tarvik_default;
    uint32_t (*dest_index_remap_set)(uint32_t dest_index, uint32_t alt_dest_index) = tarvik_default;
    uint32_t (*pgm_null_dest_index)() = tarvik_default;
    // 37-44: what kind of card this is, and what is local to it.
    bool (*is_mod_mymod)(uint16_t module) = tarvik_default;
    bool (*is_slot_myslot)(uint8_t slot) = nullptr;
    bool (*is_mfib_qel_mode)() = tarvik_default;
    uint32_t (*set_mfib_qel_mode)(uint8_t mode) = nullptr;
    bool (*is_card_fabric)() = tarvik_default;
    bool (*is_card_lc)() = tarvik_default;
    bool (*is_mod_num_local)(uint32_t module) = nullptr;
    bool (*ip_route_di_on_mroute_enabled_vlan)() = tarvik_ip_route_di_on_mroute_enabled_vlan;
    // 45: is also handed the null index and TARVIK_NO_DEST_INDEX.
    uint32_t (*dest_index_dealloc)(uint32_t dest_index, tarvik_di_t*, uint32_t pd_info,
                                   uint32_t oiflist_index) = tarvik_default;
    // 46-48: crossbar links. The print answers whether there is such a page.
    bool (*print_hg_ports)(std::span<char> text, uint32_t page) = tarvik_default;
    uint32_t (*handle_fabric_link_event)(uint16_t dravo_id, tarvik_xlink_info_t link, bool is_add) = tarvik_default;
    uint32_t (*pgm_mcast_higig_egress_add)(uint32_t dest_index, uint32_t vxlan_ipmc, uint32_t vxlan_remap,
                                           uint32_t vxlan_alt, const bitfield_t* modules) = tarvik_default;
    // 49-52: proxy next-hop ids, two per ASIC. The getters answer their value.
    uint8_t (*get_num_asic_inst)() = tarvik_default;
    uint32_t (*get_proxy_nh_encap_id)(uint8_t asic) = tarvik_default;
    uint32_t (*get_proxy_nh_egr_id)(uint8_t asic) = tarvik_default;
    uint32_t (*restore_proxy_nh_id)(uint8_t asic, uint32_t id, bool is_egress) = tarvik_default;
    // 53, 54: a DI came back from the store. 54 is optional.
    uint32_t (*recover_nh_gport)(tarvik_di_next_hop_t*, uint16_t num_nhs) = nullptr;
    void (*restore_vxlan_di)(tarvik_di_t*) = nullptr;
    // 55, 56: the card's own stored data of a route, a TLV array whose type 1 comes back as `restore_data`.
    void (*get_vell_snoop_pd_info)(uint32_t dravo_id, const tarvik_hw_ptr_t* holder, uint32_t pd_info,
                                   const tarvik_tlv_sizes_t&, mutable_bytes tlv_array) = nullptr;
    void (*get_vell_snoop_pd_info_sz)(uint32_t* extra_size, tarvik_tlv_sizes_t*) = nullptr;
    // 57-60: the card's global records, and each restored route, at a restart.
    void (*restore_global_vxlan_egr_id)(bytes value) = tarvik_default;
    void (*restore_global_vxlan_encap_id)(bytes value) = tarvik_default;
    void (*restore_global_bud_node)(bytes value) = tarvik_default;
    void (*restore_route_count)() = tarvik_default;
    // 61: a bundle, a replay or a crossbar event is complete. Only crossbar events require it.
    void (*end_update_batch)() = nullptr;
    // 62-64: corvet family only. 62 answers the DI's multicast index.
    uint32_t (*get_mc_idx_for_di)(const tarvik_di_t*) = nullptr;
    int32_t (*end_fabric_link_event)() = nullptr;
    bool (*is_fm_igmp_enabled)() = nullptr;
    // 65-68: 65, 66 and 68 are optional. 67 names the oiflist index of a VLAN's router-port DI.
    bool (*is_vxlan_vlan)(uint16_t vlan) = tarvik_default;
    uint32_t (*process_dsg_info)(bytes payload) = nullptr;
    uint32_t (*alloc_vxlan_vlan_rid_idx)(uint16_t vlan, uint32_t* oiflist_index) = tarvik_default;
    uint32_t (*process_igmp_snp_info)(bytes payload) = nullptr;
    // 69: answers whether this unit's success completes the route.
    bool (*mark_hw_ptr_unit)(tarvik_hw_ptr_t** holder, uint8_t unit, bool programmed) = nullptr;
    // 70-73: 71 is optional.
    uint32_t (*pgm_many_to_one_enhance)(uint32_t source, uint32_t group, uint16_t vlan,
                                        bool we_are_dr) = tarvik_default;
    void (*dest_index_pd_alloc)(tarvik_di_t*, bool route_type_macg, bool is_new) = tarvik_default;
    uint32_t (*update_hw_ptr)(tarvik_hw_ptr_t** holder, uint32_t* pd_info, uint32_t hw_handle) = tarvik_default;
    uint32_t (*process_tap_agg_config)() = tarvik_default;
};
static_assert(sizeof(tarvik_platform_info_t) == 74 * sizeof(void (*)()));

extern tarvik_platform_info_t tarvik_platform_info;

// The context that the card's process-wide objects belong to.
constexpr uint16_t TARVIK_DEFAULT_DRAVO = 1;

// The crossbar links learnt so far, by local unit and link. A remote slot of 0 is no link.
struct tarvik_hg_link_t {
    uint8_t rslot;
    uint8_t runit;
    uint8_t remote_is_ns;
};
static_assert(sizeof(tarvik_hg_link_t) == 3);
extern std::array<std::array<tarvik_hg_link_t, 32>, 8> tarvik_local_bcm_hg_info;
// The table's entry of a link, or null for a link outside the table.
inline tarvik_hg_link_t* tarvik_local_hg_entry(uint8_t unit, uint16_t link) {
    auto& table = tarvik_local_bcm_hg_info;
    return unit < table.size() && link < table[unit].size() ? &table[unit][link] : nullptr;
}

// Empties the table, fills in the defaults and lets the card layer override them.
void tarvik_platform_init(bool stateful);
// Puts back every default and leaves the slots without one as they are.
void tarvik_platform_api_default_init();

// The wrappers of slots and the card checks are defined out of line: the card layer links against them by name.
bool tarvik_is_card_fabric();
bool tarvik_is_card_lc();
bool tarvik_is_card_pelmo2();
bool tarvik_platform_is_corvet_family();
bool tarvik_platform_is_brix_family();
// True on every card this build runs on.
bool tarvik_is_halden_family();

// A pelmo2 fabric module has ports of its own and mostly behaves like a line card.
inline bool tarvik_is_plain_fabric() { return tarvik_is_card_fabric() && !tarvik_is_card_pelmo2(); }
inline bool tarvik_is_plain_lc() { return tarvik_is_card_lc() && !tarvik_is_card_pelmo2(); }

bool tarvik_is_mod_num_local(uint32_t module);
uint32_t tarvik_set_qel_mode(uint8_t mode);
bool tarvik_is_qel_mode();
uint32_t tarvik_get_null_dest_index();
uint32_t tarvik_dest_index_alloc(tarvik_di_t* di);
uint32_t tarvik_dest_index_dealloc(uint32_t dest_index, tarvik_di_t* di, uint32_t pd_info, uint32_t oiflist_index);
uint32_t tarvik_fm_hw_pgm_dest_index(const bitfield_t* modules, uint32_t* dest_index, uint32_t vxlan_ipmc,
                                     uint32_t vxlan_remap, uint32_t vxlan_alt, uint32_t pd_info,
                                     tarvik_di_walk_ctx_t* walk);
// False when the card layer has emptied the slot.
bool tarvik_is_vxlan_vlan(uint16_t vlan);
