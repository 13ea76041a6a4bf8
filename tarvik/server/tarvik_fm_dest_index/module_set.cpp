#include "tarvik_fm_dest_index/module_set.h"

#include "platform/ifindex.h"
#include "tarvik_base/log.h"
#include "tarvik_base/memory.h"
#include "tarvik_base/operations.h"
#include "tarvik_dest_index/interfaces.h"
#include "tarvik_fm_dest_index/members.h"
#include "tarvik_wire/next_hop.h"

std::array<uint32_t, 1000> g_cumulative_phy_ports;

namespace {

// The mapping that the port-channel lines speak for.
constexpr const char* mapping_op = "tarvik_get_dmod_from_phy_ports";

// How far gatherings have filled g_cumulative_phy_ports since it was last cleared; the entries beyond are zero.
size_t filled_extent = 0;

// Fills g_cumulative_phy_ports. Once it is full, further ports are dropped and the caller gives up.
class gathering {
public:
    // Nothing of an earlier gathering shows past the new one's end. Every route's history record gathers, so only
    // what was filled is cleared.
    gathering() { std::fill_n(g_cumulative_phy_ports.begin(), std::exchange(filled_extent, 0), 0); }
    tarvik_ports_t ports() const { return {g_cumulative_phy_ports.data(), count_}; }
    bool holds(uint32_t port) const { return std::find(ports().begin(), ports().end(), port) != ports().end(); }
    bool is_full() const { return count_ == g_cumulative_phy_ports.size(); }
    int count() const { return static_cast<int>(count_); }
    void add(uint32_t port) {
        if (is_full()) return;
        g_cumulative_phy_ports[count_++] = port;
        filled_extent = std::max(filled_extent, count_);
    }

private:
    size_t count_ = 0;
};

void add_inport_id(uint32_t port, uint8_t type, bitfield_t* modules) {
    if (type != IF_TYPE_INPORT) {
        return TARVIK_TRACE("Port 0x%x is not inport_port so skipping from inport_list calculation\n", port);
    }
    const auto id = static_cast<uint8_t>(port + 1);
    TARVIK_TRACE("inport_id for inport_idx 0x%x is: %d. Setting in dmod/inport_list\n", port, id);
    bitfield_set(modules, id);
}

// A port-channel that cannot be read adds nothing; only a member that cannot be placed fails.
bool add_port_channel(uint32_t pc, bitfield_t* modules) {
    TARVIK_TRACE("%s: PC ifindex is 0x%x\n", mapping_op, pc);
    olvan_if_info_t info{};
    if (query_port_channel(pc, &info) != 0) return true;
    if (info.state != IF_STATE_UP) {
        TARVIK_ERROR("PC (0x%x) is down.", pc);
        return true;
    }

    uint32_t queried = pc;
    if (info.layer == 3 && if_index_is_sub_intf(pc)) {
        queried = if_index_get_mainintf_from_subintf(pc);
        TARVIK_TRACE("%s, Got Parent po-interface 0x%x for po-sub interface 0x%x", mapping_op, queried, pc);
    }
    for (const uint32_t member : listed_members(pc, queried, info.layer)) {
        TARVIK_TRACE("%s: PC member ifindex is 0x%x\n", mapping_op, member);
        quenta_port_info_t port{};
        if (quenta_lib_dravo_mainintf_ifidx_info_get(PORTS_DRAVO, member, &port) != 0) {
            TARVIK_ERROR("quenta_lib_dravo_mainintf_ifidx_info_get() failed for 0x%x, Returning\n", pc);
            return false;
        }
        bitfield_set(modules, port.module);
    }
    return true;
}

bool add_ordinary_port(uint32_t ifindex, bitfield_t* modules) {
    quenta_port_info_t port{};
    if (const int status = quenta_lib_dravo_mainintf_ifidx_info_get(PORTS_DRAVO, ifindex, &port)) {
        TARVIK_ERROR("quenta_lib_dravo_ifidx_info_get() failed. Returned %d.\n", status);
        return false;
    }
    const bool is_strider = quenta_lib_is_tgtx_ifindex_strider_attached(port);
    if (is_strider) TARVIK_TRACE("This was a strider port. dmod = %d\n", port.strider_module);
    bitfield_set(modules, is_strider ? port.strider_module : port.module);
    return true;
}

bool add_port(uint32_t port, bitfield_t* modules) {
    const uint8_t type = if_index_get_type(port);
    if (type == IF_TYPE_NVE) {
        TARVIK_TRACE("Skipping for NVE interface:0x%x\n", port);
    } else if (tarvik_is_qel_mode()) {
        add_inport_id(port, type, modules);
    } else if (type == IF_TYPE_INPORT) {
        TARVIK_TRACE("Port 0x%x is inport_port so skipping in dmod_list calculation\n", port);
    } else {
        return type == IF_TYPE_PORT_CHANNEL ? add_port_channel(port, modules) : add_ordinary_port(port, modules);
    }
    return true;
}

}  // namespace

std::vector<uint32_t> listed_members(uint32_t pc, uint32_t queried, uint32_t layer) {
    mardo_member_list_t list{};
    if (query_members(pc, queried, layer, &list) != 0) return {};
    if (queried == pc && list.pc_ifindex != pc) {
        TARVIK_ERROR("Failed to get correct information from MARDO. PC (0x%x) num_mem_ports (0x%x).\n", list.pc_ifindex,
                     static_cast<uint32_t>(list.members.size()));
        return {};
    }
    return std::move(list.members);
}

std::optional<tarvik_ports_t> tarvik_get_phy_port_from_nh_list(const tarvik_di_next_hop_t* hops) {
    if (!hops) {
        TARVIK_TRACE("%s : NULL Next Hop List \n", __func__);
        return std::nullopt;
    }
    gathering gathered;
    for (const tarvik_di_next_hop_t& hop : linked(hops)) {
        for (const uint32_t port : hop.phy_ports) {
            if (gathered.is_full()) break;
            TARVIK_TRACE("%s: ifindex 0x%x in nh\n", __func__, port);
            if (gathered.holds(port)) continue;
            TARVIK_TRACE("%s: ifindex 0x%x populated in array cnt %d\n", __func__, port, gathered.count());
            gathered.add(port);
        }
        if (hop.fab_port != 0 && !gathered.is_full()) {
            TARVIK_TRACE("%s: Fab Port ifindex 0x%x in nh\n", __func__, hop.fab_port);
            gathered.add(hop.fab_port);
        }
        if (gathered.is_full()) {
            TARVIK_ERROR("%s :  More number of ports than expected \n", __func__);
            return std::nullopt;
        }
    }
    TARVIK_TRACE("%s: cummulative port cnt %d\n", __func__, gathered.count());
    return gathered.ports();
}

std::optional<tarvik_ports_t> tarvik_fm_get_port_list_from_rondel_nh_info(const rondel_nh_block_t& block) {
    if (!block.data.data()) {
        TARVIK_ERROR("NULL Next hop, num_nhs = %d\n", block.num_nhs);
        return std::nullopt;
    }
    if (block.num_nhs == 0 || !is_whole(block)) {
        TARVIK_ERROR("Received incorrect next hop information.next hops is valid but num_nhs is invalid\n");
        return std::nullopt;
    }

    gathering gathered;
    bytes rest = block.data;
    for (uint16_t hop_number = 0; hop_number < block.num_nhs; ++hop_number) {
        const rondel_msg_next_hop_t hop = *take_next_hop(rest);
        TARVIK_TRACE("%s: Parsing next hop nh_size %d num_ports %d vlan_id %d\n", __func__, hop.nh_size, hop.num_ports,
                     hop.vlan_id);
        for (size_t i = 0; i < hop.num_ports; ++i) {
            const uint32_t port = port_at(hop, i);
            TARVIK_TRACE("%s : ifindex in parse nh block SUP 0x%x LC 0x%x\n", __func__, htonl(port), port);
            if (!gathered.holds(port)) gathered.add(port);
            if (gathered.is_full()) {
                TARVIK_ERROR("%s : More number of ports than expected \n", __func__);
                return std::nullopt;
            }
        }
    }
    return gathered.ports();
}

bitfield_t* tarvik_create_module_set() {
    bitfield_t* const set = bitfield_create(0, 255);
    if (!set) tarvik_note_failed_allocation();
    return set;
}

tarvik_module_bits_t tarvik_module_bits(const bitfield_t* modules) {
    tarvik_module_bits_t bits;
    for (size_t module = 0; module < bits.size(); ++module) {
        bits[module] = bitfield_test(modules, static_cast<uint16_t>(module));
    }
    return bits;
}

void tarvik_set_module_bits(bitfield_t* modules, const tarvik_module_bits_t& bits) {
    if (!modules) return;
    bitfield_clear_all(modules);
    for (size_t module = 0; module < bits.size(); ++module) {
        if (bits[module]) bitfield_set(modules, static_cast<uint16_t>(module));
    }
}

int tarvik_get_dmod_from_phy_ports(tarvik_ports_t ports, bitfield_t* modules) {
    TARVIK_TRACE("Cummulative ports:%d\n", static_cast<int>(ports.size()));
    if (!ports.data()) {
        TARVIK_ERROR("Invalid parameter: cumulative_phy_ports is NULL.\n");
        return -1;
    }
    if (!modules) {
        TARVIK_ERROR("Invalid parameter: ret_dmod_list is NULL.\n");
        return -1;
    }
    bitfield_clear_all(modules);
    for (const uint32_t port : ports) {
        if (!add_port(port, modules)) return -1;
    }
    return 0;
}

int tarvik_create_mod_list_from_nh(const tarvik_di_next_hop_t* hops, bitfield_t* modules) {
    if (!modules) {
        TARVIK_ERROR("%s: dmod_list NULL next_hop = %p, \n", __func__, static_cast<const void*>(hops));
        return -1;
    }
    const auto ports = tarvik_get_phy_port_from_nh_list(hops);
    if (!ports) {
        TARVIK_ERROR("%s: get phy port from nh list failed \n", __func__);
        return -1;
    }
    if (ports->empty()) {
        TARVIK_TRACE("%s: port_cnt %d port_array %p", __func__, 0, static_cast<const void*>(ports->data()));
        bitfield_clear_all(modules);
        return 0;
    }

    const int result = tarvik_get_dmod_from_phy_ports(*ports, modules);
    if (result != 0) {
        bitfield_clear_all(modules);
        TARVIK_ERROR("%s: get dmod failed , num port %d ", __func__, static_cast<int>(ports->size()));
    }
    return result;
}
