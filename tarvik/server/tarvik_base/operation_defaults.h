// The defaults of the operation table by name, for a card layer that overrides a slot and still wants what the slot
// did before. Each is what `tarvik_platform_api_default_init` puts in its slot: it reads no argument and answers 0, or
// nothing where the slot has no result.
// Slots 6, 22 and 44 keep their own names (tarvik_pgm_hw_dest_indices, tarvik_is_di_invalid and
// tarvik_ip_route_di_on_mroute_enabled_vlan); the fifteen slots without a default have no name here.
#pragma once

#include "tarvik_base/operations.h"

inline constexpr tarvik_platform_info_t tarvik_defaults{};

inline constexpr auto tarvik_default_pgm_bd_g_entry = tarvik_defaults.pgm_bd_g_entry;
inline constexpr auto tarvik_default_pgm_bd_gs_entry = tarvik_defaults.pgm_bd_gs_entry;
inline constexpr auto tarvik_default_delete_bd_g_entry = tarvik_defaults.delete_bd_g_entry;
inline constexpr auto tarvik_default_delete_bd_gs_entry = tarvik_defaults.delete_bd_gs_entry;
inline constexpr auto tarvik_default_pgm_bd_mac_entry = tarvik_defaults.pgm_bd_mac_entry;
inline constexpr auto tarvik_default_delete_bd_group_entry = tarvik_defaults.delete_bd_group_entry;
inline constexpr auto tarvik_default_pgm_per_vlan_routerg = tarvik_defaults.pgm_per_vlan_routerg;
inline constexpr auto tarvik_default_restore_vxlan_encap_db = tarvik_defaults.restore_vxlan_encap_db;
inline constexpr auto tarvik_default_restore_vxlan_vlan_db = tarvik_defaults.restore_vxlan_vlan_db;
inline constexpr auto tarvik_default_vxlan_platform_init = tarvik_defaults.vxlan_platform_init;
inline constexpr auto tarvik_default_can_vell_di_pd_info = tarvik_defaults.can_vell_di_pd_info;
inline constexpr auto tarvik_default_get_vell_di_pd_info = tarvik_defaults.get_vell_di_pd_info;
inline constexpr auto tarvik_default_set_vell_di_pd_info = tarvik_defaults.set_vell_di_pd_info;
inline constexpr auto tarvik_default_get_vell_di_pd_info_sz = tarvik_defaults.get_vell_di_pd_info_sz;
inline constexpr auto tarvik_default_pgm_dest_index = tarvik_defaults.pgm_dest_index;
inline constexpr auto tarvik_default_create_null_di_pd_info = tarvik_defaults.create_null_di_pd_info;
inline constexpr auto tarvik_default_pgm_vxlan_mrouter_idx = tarvik_defaults.pgm_vxlan_mrouter_idx;
inline constexpr auto tarvik_default_display_vxlan_vlan_info = tarvik_defaults.display_vxlan_vlan_info;
inline constexpr auto tarvik_default_pgm_routerg_port_to_svi = tarvik_defaults.pgm_routerg_port_to_svi;
inline constexpr auto tarvik_default_dest_index_alloc = tarvik_defaults.dest_index_alloc;
inline constexpr auto tarvik_default_l2_pc_mem_update = tarvik_defaults.l2_pc_mem_update;
inline constexpr auto tarvik_default_hw_pgm_update_dvif_in_nh = tarvik_defaults.hw_pgm_update_dvif_in_nh;
inline constexpr auto tarvik_default_l3_pc_mem_update = tarvik_defaults.l3_pc_mem_update;
inline constexpr auto tarvik_default_egress_nh_cleanup_for_vp = tarvik_defaults.egress_nh_cleanup_for_vp;
inline constexpr auto tarvik_default_fm_pgm_dest_index = tarvik_defaults.fm_pgm_dest_index;
inline constexpr auto tarvik_default_delete_flodo_entry = tarvik_defaults.delete_flodo_entry;
inline constexpr auto tarvik_default_get_routerg_dest_index = tarvik_defaults.get_routerg_dest_index;
inline constexpr auto tarvik_default_get_table_id_for_svi_vlan = tarvik_defaults.get_table_id_for_svi_vlan;
inline constexpr auto tarvik_default_pgm_rsvd_dest_index = tarvik_defaults.pgm_rsvd_dest_index;
inline constexpr auto tarvik_default_get_null_dest_index = tarvik_defaults.get_null_dest_index;
inline constexpr auto tarvik_default_pgm_flodo_entry = tarvik_defaults.pgm_flodo_entry;
inline constexpr auto tarvik_default_init_higig_ipmc_info = tarvik_defaults.init_higig_ipmc_info;
inline constexpr auto tarvik_default_dest_index_remap_set = tarvik_defaults.dest_index_remap_set;
inline constexpr auto tarvik_default_pgm_null_dest_index = tarvik_defaults.pgm_null_dest_index;
inline constexpr auto tarvik_default_is_mod_mymod = tarvik_defaults.is_mod_mymod;
inline constexpr auto tarvik_default_is_mfib_qel_mode = tarvik_defaults.is_mfib_qel_mode;
inline constexpr auto tarvik_default_is_card_fabric = tarvik_defaults.is_card_fabric;
inline constexpr auto tarvik_default_is_card_lc = tarvik_defaults.is_card_lc;
inline constexpr auto tarvik_default_dest_index_dealloc = tarvik_defaults.dest_index_dealloc;
inline constexpr auto tarvik_default_print_hg_ports = tarvik_defaults.print_hg_ports;
inline constexpr auto tarvik_default_handle_fabric_link_event = tarvik_defaults.handle_fabric_link_event;
inline constexpr auto tarvik_default_pgm_mcast_higig_egress_add = tarvik_defaults.pgm_mcast_higig_egress_add;
inline constexpr auto tarvik_default_get_num_asic_inst = tarvik_defaults.get_num_asic_inst;
inline constexpr auto tarvik_default_get_proxy_nh_encap_id = tarvik_defaults.get_proxy_nh_encap_id;
inline constexpr auto tarvik_default_get_proxy_nh_egr_id = tarvik_defaults.get_proxy_nh_egr_id;
inline constexpr auto tarvik_default_restore_proxy_nh_id = tarvik_defaults.restore_proxy_nh_id;
inline constexpr auto tarvik_default_restore_global_vxlan_egr_id = tarvik_defaults.restore_global_vxlan_egr_id;
inline constexpr auto tarvik_default_restore_global_vxlan_encap_id = tarvik_defaults.restore_global_vxlan_encap_id;
inline constexpr auto tarvik_default_restore_global_bud_node = tarvik_defaults.restore_global_bud_node;
inline constexpr auto tarvik_default_restore_route_count = tarvik_defaults.restore_route_count;
inline constexpr auto tarvik_default_is_vxlan_vlan = tarvik_defaults.is_vxlan_vlan;
inline constexpr auto tarvik_default_alloc_vxlan_vlan_rid_idx = tarvik_defaults.alloc_vxlan_vlan_rid_idx;
inline constexpr auto tarvik_default_pgm_many_to_one_enhance = tarvik_defaults.pgm_many_to_one_enhance;
inline constexpr auto tarvik_default_dest_index_pd_alloc = tarvik_defaults.dest_index_pd_alloc;
inline constexpr auto tarvik_default_update_hw_ptr = tarvik_defaults.update_hw_ptr;
inline constexpr auto tarvik_default_process_tap_agg_config = tarvik_defaults.process_tap_agg_config;
