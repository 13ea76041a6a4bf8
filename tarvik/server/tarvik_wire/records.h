// The values of bundle records, in host order. A reader gives nothing for a value that is too short or that names
// bytes outside itself, so whatever it does give can be used without further checks.
#pragma once

#include <optional>

#include "tarvik_base/address.h"
#include "tarvik_wire/next_hop.h"

// In a record's destination index: the distributor has not given the RID one yet.
constexpr uint32_t RONDEL_NO_DEST_INDEX = 0xffffffff;

// The record belongs to the download of all routes after a start.
constexpr uint8_t RONDEL_FLAG_DOWNLOAD = 0x01;
// The MAC-group route has a VXLAN block.
constexpr uint8_t RONDEL_FLAG_VXLAN = 0x10;
// The VLAN's router ports get a DI of their own.
constexpr uint8_t RONDEL_FLAG_PER_VLAN_ROUTERG = 0x20;
constexpr uint32_t SEVRA_ROUTE_FLAG_AGGR = 0x400000;

struct sevra_route_vxlan_info_t {
    uint32_t vxlan_vlan_id;  // 0 is no VXLAN VLAN
    uint32_t ipmc;
    uint32_t remap;
    uint32_t alt;
};

// What IGMP and MAC-group route records share. The next hops and the VXLAN block are read for adds only.
struct rondel_route_msg_t {
    uint32_t epoch;
    uint16_t vlan;
    uint8_t flags;
    bool mroute_en;  // PIM is enabled on the VLAN
    uint32_t rid;    // 0 is none, as for the next two
    uint32_t alt_rid;
    uint32_t old_rid;
    uint32_t dest_index;
    uint32_t alt_dest_index;
    rondel_nh_block_t nhs;
    rondel_nh_block_t alt_nhs;
    sevra_route_vxlan_info_t vxlan;
};

// A route, or with group and source 0 the router ports of a VLAN (of the card, for VLAN 0).
struct tarvik_igmp_msg_t : rondel_route_msg_t {
    uint32_t group;
    uint32_t source;
};

struct sevra_route_msg_t : rondel_route_msg_t {
    uint16_t ftag;
    uint32_t addr_type;
    tarvik_mac_t mac;
    uint32_t route_flags;
};

struct tarvik_rid_msg_t {
    uint32_t rid;
    uint32_t dest_index;
    uint16_t dvif;
    uint32_t addr_type;
};

struct tarvik_snoop_disable_msg_t {
    uint16_t vlan;  // 0 is every VLAN
};

struct tarvik_pc_mem_update_msg_t {
    uint32_t pc_ifidx;
    uint32_t layer;  // 0 is layer 2, anything else layer 3
    uint32_t mem_ifidx;
    uint32_t update_type;
};

struct tarvik_svi_state_chg_req_t {
    uint32_t old_vpn_id;
    uint32_t new_vpn_id;
    uint16_t vlan;
};

struct tarvik_dvif_region_change_msg_t {
    uint32_t role;
};

std::optional<tarvik_igmp_msg_t> read_igmp_add(bytes value);
std::optional<tarvik_igmp_msg_t> read_igmp_delete(bytes value);
std::optional<sevra_route_msg_t> read_route_add(bytes value);
std::optional<sevra_route_msg_t> read_route_delete(bytes value);
std::optional<tarvik_rid_msg_t> read_rid_msg(bytes value);
std::optional<tarvik_snoop_disable_msg_t> read_snoop_disable(bytes value);
std::optional<tarvik_pc_mem_update_msg_t> read_pc_mem_update(bytes value);
std::optional<tarvik_svi_state_chg_req_t> read_svi_state_chg(bytes value);
std::optional<tarvik_dvif_region_change_msg_t> read_dvif_region_change(bytes value);
