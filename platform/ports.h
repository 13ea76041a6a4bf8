// The port services: interface information (olvan), Ethernet state (mardo), port indices (quenta) and the shared
// database (mivo). A status of 0 is success.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/quib.h"

// The context in which interfaces are looked up.
constexpr uint16_t PORTS_DRAVO = 1;
constexpr uint16_t IF_STATE_UP = 1;

struct olvan_if_info_t {
    uint16_t bd;
    uint32_t layer;  // 2 or 3
    uint16_t state;
    uint32_t mc_index;  // 0 is none
};

int olvan_query_ifindex_info(uint16_t dravo_id, uint32_t ifindex, olvan_if_info_t* info);
bool olvan_query_is_ifindex_plink(uint16_t dravo_id, uint32_t ifindex);
// Whether a port-channel spans the dual-switch pair.
bool olvan_query_is_ifindex_twinport(uint16_t dravo_id, uint32_t ifindex);

struct mardo_member_list_t {
    uint32_t pc_ifindex;
    std::vector<uint32_t> members;
};

int mardo_query_pc_mem_ports(uint16_t dravo_id, uint32_t l3_pc, mardo_member_list_t* list);
int mardo_query_l2_pc_mem_ports(uint16_t dravo_id, uint32_t l2_pc, mardo_member_list_t* list);
bool mardo_query_is_svi_up_for_dravo_vlan(uint16_t dravo_id, uint16_t vlan);
int mardo_query_ifindex_to_lif_state(uint16_t dravo_id, uint32_t svi, uint16_t* state);
int mardo_query_table_id_to_vpn_id(uint32_t table_id, uint16_t* vpn_id);

struct quenta_port_info_t {
    uint16_t module;
    uint16_t strider_module;
    bool strider_attached;
};

int quenta_lib_dravo_ifidx_info_get(uint16_t dravo_id, uint32_t ifindex, quenta_port_info_t* info);
// For a sub-interface, answers for its main interface.
int quenta_lib_dravo_mainintf_ifidx_info_get(uint16_t dravo_id, uint32_t ifindex, quenta_port_info_t* info);
inline bool quenta_lib_is_tgtx_ifindex_strider_attached(const quenta_port_info_t& info) {
    return info.strider_attached;
}
int quenta_lib_bd_to_di(uint16_t bd, uint32_t* flood_index);

struct pelko_subscriber_t {
    uint32_t version;
    const char* name;
    uint32_t owner;
    uint32_t dravo_id;
    quib_queue_t* queue_object;
    quib_queue_t queue;
};

int pelko_mivo_subscriber_init(const pelko_subscriber_t& subscriber);
// Closes a context's VLAN-to-BD table.
void vlan_close_bd_mivo(uint16_t dravo_id);
