// The port services. They know eth<module>/<port>, lag<n> and nve1, and whatever a test adds to the inventory.

#include "platform/ports.h"

#include "platform/ifindex.h"
#include "standin/common/text.h"
#include "standin/controls.h"

using namespace standin;

namespace {

constexpr int unknown = 0x40290001;
// An SVI's index is this base plus its VLAN: VLAN 100 gives 0x09000064, whose top byte, 9, is the
// type.
constexpr uint32_t svi_base = 0x09000000;

// The inventory's answer for the interface, or else the shipped one.
template <class Answer>
int answer_from(const std::map<uint32_t, Answer>& listed, uint32_t ifindex, std::optional<Answer> shipped,
                Answer* answer) {
    const auto found = listed.find(ifindex);
    // A planned fault beats even a listed answer, and a listed answer beats the shipped one. On
    // failure `*answer` keeps what the caller had in it.
    if (fails(fault::port_query) || (found == listed.end() && !shipped)) return unknown;
    *answer = found != listed.end() ? found->second : std::move(*shipped);
    return 0;
}

}  // namespace

port_inventory& standin::inventory() {
    static port_inventory instance;
    return instance;
}

uint8_t if_index_get_type(uint32_t ifindex) { return static_cast<uint8_t>(ifindex >> 24); }
uint8_t if_index_get_slot(uint32_t ifindex) { return static_cast<uint8_t>(ifindex >> 8); }
bool if_index_is_sub_intf(uint32_t ifindex) { return inventory().parents.contains(ifindex); }

uint32_t if_index_get_mainintf_from_subintf(uint32_t ifindex) {
    // 0 means that the interface has no parent; `quenta_lib_dravo_mainintf_ifidx_info_get` relies
    // on that.
    return if_index_is_sub_intf(ifindex) ? inventory().parents.at(ifindex) : 0;
}

// The index is written even when the planned fault makes the call return `unknown`.
int if_index_vlan_port_init(uint32_t* ifindex, uint16_t /*dravo_id*/, uint16_t vlan) {
    *ifindex = svi_base + vlan;
    return fails(fault::port_query) ? unknown : 0;
}

int olvan_query_ifindex_info(uint16_t /*dravo_id*/, uint32_t ifindex, olvan_if_info_t* info) {
    const uint8_t type = if_index_get_type(ifindex);
    std::optional<olvan_if_info_t> shipped;
    // Ethernet ports and port channels match by type, whatever their number, but the NVE interface
    // by its whole index. Anything else, an SVI for one, is unknown unless the inventory lists it.
    if (type == eth_type || type == IF_TYPE_PORT_CHANNEL || ifindex == IF_INDEX_NVE)
        shipped = {.layer = 2, .state = IF_STATE_UP};
    return answer_from(inventory().interfaces, ifindex, shipped, info);
}

bool olvan_query_is_ifindex_plink(uint16_t /*dravo_id*/, uint32_t ifindex) {
    return inventory().peer_links.contains(ifindex);
}
bool olvan_query_is_ifindex_twinport(uint16_t /*dravo_id*/, uint32_t ifindex) {
    return inventory().twin_ports.contains(ifindex);
}

int mardo_query_l2_pc_mem_ports(uint16_t /*dravo_id*/, uint32_t l2_pc, mardo_member_list_t* list) {
    const uint32_t n = number_of(l2_pc);
    std::optional<mardo_member_list_t> shipped;
    if (if_index_get_type(l2_pc) == IF_TYPE_PORT_CHANNEL) shipped = {l2_pc};
    // lag7 gets eth1/7 and eth2/7. A port number has to fit in 8 bits, so a port channel above 255
    // still gets an answer, but without these two members.
    if (shipped && n <= UINT8_MAX) shipped->members = {eth(1, n), eth(2, n)};
    return answer_from(inventory().members, l2_pc, shipped, list);
}

int mardo_query_pc_mem_ports(uint16_t /*dravo_id*/, uint32_t l3_pc, mardo_member_list_t* list) {
    // Nothing is shipped here, so a port channel is unknown until the inventory lists its members,
    // in the same map that the layer 2 query reads.
    return answer_from(inventory().members, l3_pc, {}, list);
}

bool mardo_query_is_svi_up_for_dravo_vlan(uint16_t /*dravo_id*/, uint16_t vlan) {
    // An SVI is up exactly when it has a VPN entry, so adding one both raises the SVI and lets
    // `mardo_query_table_id_to_vpn_id` find its VPN.
    return inventory().svi_vpns.contains(vlan);
}

// Taking the base off undoes `if_index_vlan_port_init`: 0x09000064 is VLAN 100 again. An SVI that
// is down is a state of 0, not an error.
int mardo_query_ifindex_to_lif_state(uint16_t dravo_id, uint32_t svi, uint16_t* state) {
    *state = mardo_query_is_svi_up_for_dravo_vlan(dravo_id, static_cast<uint16_t>(svi - svi_base)) ? IF_STATE_UP : 0;
    return fails(fault::port_query) ? unknown : 0;
}

// The card layer names an SVI's table by its VLAN.
int mardo_query_table_id_to_vpn_id(uint32_t table_id, uint16_t* vpn_id) {
    const auto found = inventory().svi_vpns.find(static_cast<uint16_t>(table_id));
    if (found == inventory().svi_vpns.end() || fails(fault::port_query)) return unknown;
    *vpn_id = found->second;
    return 0;
}

int quenta_lib_dravo_ifidx_info_get(uint16_t /*dravo_id*/, uint32_t ifindex, quenta_port_info_t* info) {
    std::optional<quenta_port_info_t> shipped;
    // The port is the low 8 bits of the number, so 0x0207 divided by 256 gives module 2.
    if (if_index_get_type(ifindex) == eth_type) shipped = {.module = static_cast<uint16_t>(number_of(ifindex) / 256)};
    return answer_from(inventory().ports, ifindex, shipped, info);
}

int quenta_lib_dravo_mainintf_ifidx_info_get(uint16_t dravo_id, uint32_t ifindex, quenta_port_info_t* info) {
    const uint32_t parent = if_index_get_mainintf_from_subintf(ifindex);
    // A subinterface is answered with its parent's entry, even if it has one of its own in the
    // inventory.
    return quenta_lib_dravo_ifidx_info_get(dravo_id, parent != 0 ? parent : ifindex, info);
}

int quenta_lib_bd_to_di(uint16_t bd, uint32_t* flood_index) {
    if (fails(fault::port_query)) return unknown;
    *flood_index = bd;
    return 0;
}

// The inventory is in the process, so there is no feed to subscribe to and no table to close.
int pelko_mivo_subscriber_init(const pelko_subscriber_t& /*subscriber*/) { return 0; }
void vlan_close_bd_mivo(uint16_t /*dravo_id*/) {}
