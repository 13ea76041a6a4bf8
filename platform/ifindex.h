// Interface indices.
#pragma once

#include <cstdint>

// Any other type is a port on some module.
enum if_type_t : uint8_t {
    IF_TYPE_PORT_CHANNEL = 0x16,
    IF_TYPE_NVE = 0x49,
    IF_TYPE_INPORT = 0x4a,
};

constexpr uint32_t IF_INDEX_NVE = 0x49000001;

uint8_t if_index_get_type(uint32_t ifindex);
// The slot of an inport link.
uint8_t if_index_get_slot(uint32_t ifindex);
bool if_index_is_sub_intf(uint32_t ifindex);
// 0 when there is none.
uint32_t if_index_get_mainintf_from_subintf(uint32_t ifindex);
// Forms the ifindex of a VLAN's SVI; 0 on success.
int if_index_vlan_port_init(uint32_t* ifindex, uint16_t dravo_id, uint16_t vlan);
