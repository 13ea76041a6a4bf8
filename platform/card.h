// The card: who it is, and what its layer supplies beside the operation table (tarvik_base/operations.h).
#pragma once

#include <cstdint>
#include <span>

#include "platform/avl.h"
#include "platform/bytes.h"

extern uint8_t my_slot;
extern uint8_t SW_CARD_ID_IS_CORVET_FAMILY;

// The software card id; negative on failure. tarvik tells only a pelmo2 fabric module apart by it.
int get_sw_card_id(uint16_t* id);
constexpr uint16_t SW_CARD_ID_PELMO2 = 330;
bool libutils_is_card_corvet();
bool libutils_is_card_brix();
bool libutils_is_card_k5z();
bool libutils_is_switch_opmode_k5z();

// Called once at start-up with the table of defaults: the layer fills in the operations of its card.
void tarvik_platform_hw_init(struct tarvik_platform_info_t* operations, bool stateful);

// Holds the hardware handle of one route.
using tarvik_hw_ptr_t = uint32_t;
// The holder of every programmed MAC group.
extern tarvik_hw_ptr_t hw_ptr_valid;

// The layer's tree of VXLAN bud nodes; tarvik sets it up and says so.
extern ravl_tree_t tarvik_vxlan_budnode_ipmc;
extern uint32_t tarvik_vxlan_budnode_tree_init;

// Key and value sizes of the three store files that only the layer writes.
struct platform_info_t {
    void (*get_met_vell_key_sz)(uint32_t* size);
    void (*get_met_vell_info_sz)(uint32_t* size);
    void (*get_vxlan_encap_vell_key_sz)(uint32_t* size);
    void (*get_vxlan_encap_vell_info_sz)(uint32_t* size);
    void (*get_vxlan_vlan_db_vell_key_sz)(uint32_t* size);
    void (*get_vxlan_vlan_db_vell_info_sz)(uint32_t* size);
};
extern const platform_info_t platform_info;

struct tarvik_port_place_t {
    uint32_t module;
    uint32_t port;
    uint32_t unit;
};
// 0 when the interface was resolved.
int tarvik_get_ifidx_mod_port_unit(uint32_t ifindex, tarvik_port_place_t* place);
void tarvik_hw_pgm_dest_index_for_pc(uint32_t unit, struct tarvik_di_next_hop_t* hop, uint32_t dest_index,
                                     bool is_fabric_port, uint32_t member, uint32_t port_channel, uint32_t dvp,
                                     bool is_add);

// Whether the shared port of a destination virtual port exists, and its making (0 on success).
bool tarvik_vifx_port_get(uint16_t dvp);
int tarvik_shared_vifx_port_add(uint32_t unit, uint32_t port, uint16_t dvp);

// Each writes a NUL-terminated text for the globals display.
void tarvik_show_get_buf_proxy_egr_id(std::span<char> text);
void tarvik_show_get_buf_proxy_egr_id_1(std::span<char> text);
void tarvik_show_get_buf_proxy_encap_id(std::span<char> text);
void tarvik_show_get_buf_proxy_encap_id_1(std::span<char> text);
void tarvik_show_get_buf_sdtag_vxlan_egr_id(std::span<char> text);
void tarvik_show_get_buf_sdtag_vxlan_encap_id(std::span<char> text);

// What tarvik needs of the policy manager's configuration.
struct pltfm_config_t {
    bool tap_aggregation_enabled;
};
// 0 when the payload was converted.
int pltfm_config_acl_to_struct(pltfm_config_t* config, bytes payload);
