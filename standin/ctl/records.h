// The distributor's side of the wire: bundle records from plain descriptions. It is written apart from tarvik's
// readers on purpose, so that a test of one checks the other.
#pragma once

#include "standin/common/frame.h"
#include "standin/common/text.h"
#include "tarvik_wire/bundle.h"

namespace standin {

struct record {
    uint16_t type;
    byte_buffer value;
};

struct hop {
    std::vector<uint32_t> ports;
    uint32_t fabric_port;
    uint32_t dvif;
};

// A MAC group when it has a MAC, else an IGMP route; without a group either, the router ports of its VLAN.
struct route {
    uint16_t vlan;
    uint32_t group;
    uint32_t source;
    std::optional<mac_address> mac;
    uint32_t rid;
    std::vector<uint32_t> ports;  // one hop, ahead of `hops`
    std::vector<hop> hops;
    uint32_t alt_rid;
    std::vector<uint32_t> alt_ports;
    std::vector<hop> alt_hops;
    uint32_t old_rid;
    uint32_t epoch;
    bool waits;  // the RID has no destination index yet
    bool pim;
    bool download;
    bool own_oiflist;     // for a VLAN's router ports
    uint32_t vxlan_vlan;  // for a MAC group
};

record join(const route& route);
record leave(const route& route);
record router_ports(const std::vector<uint32_t>& ports);
record rid_update(uint32_t rid, uint32_t dvif = 0);
record rid_delete(uint32_t rid, bool of_mac_groups = false);
// VLAN 0 is every VLAN.
record disable(uint16_t vlan);
record mac_disable(uint16_t vlan);
record member_change(uint32_t port_channel, uint32_t member, bool is_add, bool is_layer3 = false);
record svi_move(uint16_t vlan, uint32_t old_vpn, uint32_t new_vpn);
record region_change(uint32_t role);

byte_buffer next_hop_block(uint16_t vlan, const std::vector<hop>& hops);
byte_buffer bundle(uint32_t xid, std::span<const record> records);

}  // namespace standin
