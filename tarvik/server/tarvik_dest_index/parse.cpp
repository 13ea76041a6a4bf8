#include "tarvik_dest_index/parse.h"

#include "platform/ifindex.h"
#include "platform/ports.h"
#include "tarvik_base/errors.h"
#include "tarvik_base/log.h"
#include "tarvik_base/operations.h"
#include "tarvik_dest_index/interfaces.h"

namespace {

// Asks about each port of the record, in order, and gives how many the card keeps; they go to the front of `kept`
// unless it is empty. The first record's VLAN decides the pruning for the whole block.
size_t keep_local_ports(const rondel_msg_next_hop_t& record, const rondel_msg_next_hop_t& first,
                        std::span<uint32_t> kept) {
    size_t count = 0;
    for (size_t i = 0; i < record.num_ports; ++i) {
        const uint32_t port = port_at(record, i);
        TARVIK_TRACE("ifindex in parse nh block SUP 0x%x LC 0x%x\n", htonl(port), port);
        if (tarvik_halden_prune_plink_ifindex(port, &first) || !tarvik_get_is_mod_mymod_for_ifindex(port)) continue;
        TARVIK_TRACE("Physical port tarvik_parse_nh_block 0x%x\n", port);
        if (!kept.empty()) kept[count] = port;
        ++count;
    }
    return count;
}

// Adds the record's hop to `hops` if the card keeps it; without `hops` it only asks what the parse would ask. False
// when there is no memory.
bool parse_hop(const rondel_msg_next_hop_t& record, const rondel_msg_next_hop_t& first, nh_list_builder* hops) {
    TARVIK_TRACE("Parsing next hop nh_size %d fab_port 0x%x dvif %dnum_ports %d vlan_id %d\n", record.nh_size,
                 record.fab_port, record.dvif, record.num_ports, record.vlan_id);
    tarvik_di_next_hop_port_array_t scratch;
    if (hops && !scratch.allocate(TARVIK_MEM_tarvik_di_next_hop_port_array_t, record.num_ports)) {
        TARVIK_ERROR("Failed to allocate memory for phy_ports.\n");
        return false;
    }

    const size_t num_kept = keep_local_ports(record, first, scratch.span());
    const bool is_kept = record.num_ports != 0
                             ? num_kept != 0
                             : record.fab_port == 0 || tarvik_get_is_mod_mymod_for_ifindex(record.fab_port);
    if (!is_kept || !hops) return true;

    const std::span<uint32_t> ports = scratch.span().first(num_kept);
    tarvik_di_sort(ports);
    tarvik_nh_list_t hop = tarvik_di_create_next_hop(
        {static_cast<uint8_t>(record.type), record.vlan_id, record.dvif, record.fab_port, ports});
    if (!hop) {
        TARVIK_ERROR("Failed to allocate memory for next hop whenparsing the rondel_msg_next_hop_t.\n");
        return false;
    }
    if (hops->empty()) TARVIK_TRACE("Creating the first next hop. %p.\n", static_cast<void*>(hop.get()));
    hops->append(std::move(hop));
    return true;
}

bool parse_hops(const rondel_nh_block_t& block, nh_list_builder* hops) {
    bytes rest = block.data;
    rondel_msg_next_hop_t first{};
    for (uint16_t i = 0; i < block.num_nhs; ++i) {
        const auto record = take_next_hop(rest);
        if (!record) {
            TARVIK_ERROR("Next hop %d of %d does not fit its block of %zu bytes\n", i, block.num_nhs,
                         block.data.size());
            return false;
        }
        if (i == 0) first = *record;
        if (!parse_hop(*record, first, hops)) return false;
    }
    return true;
}

// `hops` null reads the block without keeping anything.
bool read_nh_block(const rondel_nh_block_t& block, nh_list_builder* hops, uint32_t* error) {
    // No block at all is not a damaged one: the caller's word stays as it was, and its DI gets no hops.
    if (!block.data.data() && block.num_nhs != 0) {
        TARVIK_ERROR("Received incorrect next hop information from RONDEL.next hops = NULL but num_nhs = %d\n",
                     block.num_nhs);
        return false;
    }
    *error = parse_hops(block, hops) ? 0 : tarvik_count_warning(TARVIK_ERR_DI_RESOURCE);
    return *error == 0;
}

}  // namespace

tarvik_nh_list_t tarvik_parse_nh_block(const rondel_nh_block_t& block, uint32_t* error) {
    nh_list_builder hops;
    return read_nh_block(block, &hops, error) ? hops.take() : nullptr;
}

void tarvik_check_nh_block(const rondel_nh_block_t& block, uint32_t* error) { read_nh_block(block, nullptr, error); }

bool tarvik_halden_prune_plink_ifindex(uint32_t ifindex, const rondel_msg_next_hop_t* hop) {
    if (!tarvik_platform_is_corvet_family()) return false;
    const uint8_t type = if_index_get_type(ifindex);
    TARVIK_TRACE("Port (0x%x) Intf Type: %d", ifindex, type);
    if (type != IF_TYPE_PORT_CHANNEL || !hop) return false;

    const bool is_peer_link = olvan_query_is_ifindex_plink(PORTS_DRAVO, ifindex);
    const bool is_vxlan = tarvik_is_vxlan_vlan(hop->vlan_id);
    TARVIK_TRACE("Halden Vxlan-Vlan:%d(%d), Check Is PLINK:0x%x(%d)\n", hop->vlan_id, is_vxlan, ifindex, is_peer_link);
    if (!is_peer_link || !is_vxlan) return false;
    TARVIK_TRACE("Halden Vxlan-Vlan, skip adding PLINK:0x%x to WBX.\n", ifindex);
    return true;
}
