#include "tarvik_dest_index/interfaces.h"

#include "platform/ifindex.h"
#include "tarvik_base/log.h"
#include "tarvik_base/operations.h"

namespace {

bool is_inport_local(uint32_t ifindex) {
    const uint8_t slot = if_index_get_slot(ifindex);
    TARVIK_TRACE("@@@ checking if inport link/slot 0x%x/%d belongs to this FM/LC\n", ifindex, slot);
    if (!tarvik_platform_info.is_slot_myslot(slot)) {
        TARVIK_TRACE("0x%x doesn't belong to the LC/FM\n", ifindex);
        return false;
    }
    TARVIK_TRACE("0x%x belongs to the LC/FM\n", ifindex);
    return true;
}

bool is_port_local(uint32_t ifindex) {
    quenta_port_info_t port{};
    if (const int status = quenta_lib_dravo_mainintf_ifidx_info_get(PORTS_DRAVO, ifindex, &port)) {
        TARVIK_ERROR(
            "Failed to to get ifindex information from quenta. Skipping if_idx 0x%x in group update ret = %x.\n",
            ifindex, status);
        return false;
    }
    TARVIK_TRACE("checking if 0x%x belongs to the LC\n", ifindex);
    if (!tarvik_platform_info.is_mod_mymod(port.module)) return false;
    TARVIK_TRACE("0x%x belongs to the LC\n", ifindex);
    return true;
}

// A failure is reported under the interface that the caller asked about.
int query_l3_interface(uint32_t ifindex, uint32_t asked_about, olvan_if_info_t* info) {
    const int status = olvan_query_ifindex_info(PORTS_DRAVO, ifindex, info);
    if (status != 0) TARVIK_ERROR("Failed to get info for L3 int 0x%x.\n", asked_about);
    return status;
}

int no_mc_index(uint32_t ifindex) {
    TARVIK_ERROR("Failed to get mc_idx for L3 int 0x%x.\n", ifindex);
    return -1;
}

int get_parent_mc_index(uint32_t sub_interface, uint32_t* mc_index) {
    const uint32_t parent = if_index_get_mainintf_from_subintf(sub_interface);
    if (parent == 0) return no_mc_index(sub_interface);
    TARVIK_TRACE("\nReceived parent intf 0x%x for sub-intf 0x%x\n", parent, sub_interface);

    olvan_if_info_t info{};
    if (const int status = query_l3_interface(parent, sub_interface, &info)) return status;
    if (info.mc_index == 0) return no_mc_index(sub_interface);
    *mc_index = info.mc_index;
    TARVIK_TRACE("mc_index is 0x%x\n", *mc_index);
    return 0;
}

int hand_out_bd(const olvan_if_info_t& info, uint16_t* bd) {
    *bd = info.bd;
    TARVIK_TRACE("\nBD for intf is 0x%x\n", *bd);
    return 0;
}

}  // namespace

bool tarvik_get_is_mod_mymod_for_ifindex(uint32_t ifindex) {
    // A fabric module serves every module's ports.
    if (tarvik_is_plain_fabric() && !tarvik_is_qel_mode()) return true;

    const uint8_t type = if_index_get_type(ifindex);
    TARVIK_TRACE("Port (0x%x) Intf Type: %d", ifindex, type);
    if (type == IF_TYPE_NVE) TARVIK_TRACE("Port (0x%x) Intf Type is NVE Interface", ifindex);
    if (type == IF_TYPE_NVE || type == IF_TYPE_PORT_CHANNEL) return true;

    TARVIK_TRACE("ifindex in get mod 0x%x num_ports %d\n", ifindex, 1);
    TARVIK_TRACE("ifindex in get mod port %d mem_port 0x%x\n", 0, ifindex);
    return type == IF_TYPE_INPORT ? is_inport_local(ifindex) : is_port_local(ifindex);
}

int tarvik_olvan_mivo_get_mcidx_and_bd_info(uint32_t ifindex, uint32_t* mc_index, uint16_t* bd) {
    if (if_index_is_sub_intf(ifindex)) {
        const int status = get_parent_mc_index(ifindex, mc_index);
        return status != 0 ? status : tarvik_olvan_mivo_get_bd_info(ifindex, bd);
    }

    TARVIK_TRACE("%s, if_index 0x%x not a sub_intf\n", __func__, ifindex);
    olvan_if_info_t info{};
    if (const int status = query_l3_interface(ifindex, ifindex, &info)) return status;
    if (info.mc_index == 0 && ifindex != IF_INDEX_NVE) return no_mc_index(ifindex);
    *mc_index = info.mc_index;
    TARVIK_TRACE("mc_idx for regular intf 0x%x\n", *mc_index);
    return hand_out_bd(info, bd);
}

int tarvik_olvan_mivo_get_bd_info(uint32_t ifindex, uint16_t* bd) {
    olvan_if_info_t info{};
    const int status = query_l3_interface(ifindex, ifindex, &info);
    return status != 0 ? status : hand_out_bd(info, bd);
}

int query_port_channel(uint32_t pc, olvan_if_info_t* info) {
    const int status = olvan_query_ifindex_info(PORTS_DRAVO, pc, info);
    if (status != 0) TARVIK_ERROR("Failed to get info for PC 0x%x.\n", pc);
    return status;
}

int query_members(uint32_t pc, uint32_t queried, uint32_t layer, mardo_member_list_t* list) {
    if (layer != 2 && layer != 3) {
        TARVIK_TRACE("Unsupported layer %d.\n", layer);
        return -1;
    }
    const int status =
        (layer == 3 ? mardo_query_pc_mem_ports : mardo_query_l2_pc_mem_ports)(PORTS_DRAVO, queried, list);
    if (status != 0) TARVIK_ERROR("Failed to get member ports for PC 0x%x.\n", pc);
    return status;
}

int tarvik_get_port_channel_members(uint32_t pc, tarvik_port_array_t* pc_members, uint32_t* num_pc_members) {
    if (!pc_members) {
        TARVIK_ERROR("%s : invalid param pc_members \n", __func__);
        return -1;
    }
    if (!num_pc_members) {
        TARVIK_ERROR("%s : invalid param num_pc_members \n", __func__);
        return -1;
    }

    olvan_if_info_t info{};
    if (const int status = query_port_channel(pc, &info)) return status;
    if (info.state != IF_STATE_UP) {
        TARVIK_TRACE("PC (0x%x) is down.", pc);
        return -1;
    }
    mardo_member_list_t list{};
    if (const int status = query_members(pc, pc, info.layer, &list)) return status;

    *num_pc_members = static_cast<uint32_t>(list.members.size());
    TARVIK_TRACE("For PC (0x%x) there are %d member ports\n", list.pc_ifindex, *num_pc_members);
    if (!pc_members->assign(TARVIK_MEM_tarvik_port_array_t, list.members)) {
        TARVIK_ERROR("Failed to allocate memory for ports.\n");
    }
    return pc_members->empty() ? -1 : 0;
}
