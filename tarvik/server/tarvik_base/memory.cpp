#include "tarvik_base/memory.h"

#include <strings.h>

#include <cstring>

#include "tarvik_base/log.h"

namespace {

struct memory_type_t {
    uint32_t id;
    const char* name;
};

// The ids in between belong to the other members of the multicast family.
constexpr memory_type_t memory_types[] = {
    {TARVIK_MEM_tarvik_di_t, "TARVIK_MEM_tarvik_di_t"},
    {TARVIK_MEM_tarvik_di_next_hop_t, "TARVIK_MEM_tarvik_di_next_hop_t"},
    {TARVIK_MEM_tarvik_di_next_hop_port_array_t, "TARVIK_MEM_tarvik_di_next_hop_port_array_t"},
    {TARVIK_MEM_tarvik_port_array_t, "TARVIK_MEM_tarvik_port_array_t"},
    {TARVIK_MEM_tarvik_igmp_msg_t, "TARVIK_MEM_tarvik_igmp_msg_t"},
    {TARVIK_MEM_sevra_route_msg_t, "TARVIK_MEM_sevra_route_msg_t"},
    {TARVIK_MEM_tarvik_vlan_entry_t, "TARVIK_MEM_tarvik_vlan_entry_t"},
    {TARVIK_MEM_tarvik_dravo_entry_t, "TARVIK_MEM_tarvik_dravo_entry_t"},
    {TARVIK_MEM_tarvik_entry_stat_t, "TARVIK_MEM_tarvik_entry_stat_t"},
    {TARVIK_MEM_tarvik_bd_group_entry_t, "TARVIK_MEM_tarvik_bd_group_entry_t"},
    {TARVIK_MEM_tarvik_bd_g_entry_t, "TARVIK_MEM_tarvik_bd_g_entry_t"},
    {TARVIK_MEM_tarvik_bd_gs_entry_t, "TARVIK_MEM_tarvik_bd_gs_entry_t"},
    {TARVIK_MEM_tarvik_rid_entry_t, "TARVIK_MEM_tarvik_rid_entry_t"},
    {TARVIK_MEM_tarvik_rid_bd_gs_entry_t, "TARVIK_MEM_tarvik_rid_bd_gs_entry_t"},
    {TARVIK_MEM_tarvik_hw_ptr_t, "TARVIK_MEM_tarvik_hw_ptr_t"},
    {TARVIK_MEM_tarvik_show_static_mac_param_t, "TARVIK_MEM_tarvik_show_static_mac_param_t"},
    {TARVIK_MEM_tarvik_show_ip_igmp_param_t, "TARVIK_MEM_tarvik_show_ip_igmp_param_t"},
    {TARVIK_MEM_tarvik_fm_di_hash_node_t, "TARVIK_MEM_tarvik_fm_di_hash_node_t"},
    {TARVIK_MEM_rondel_msg_next_hop_t, "TARVIK_MEM_rondel_msg_next_hop_t"},
    {TARVIK_MEM_tarvik_info_t, "TARVIK_MEM_tarvik_info_t"},
    {IPFIB_MEM_MAX, "IPFIB_MEM_MAX"},
};

}  // namespace

const char* __ipfib_mem_type_t_find(uint32_t id) {  // NOLINT(bugprone-reserved-identifier)
    for (const memory_type_t& type : memory_types) {
        if (type.id == id) return type.name;
    }
    return nullptr;
}

uint32_t __ipfib_mem_type_t_str2enum(const char* name) {  // NOLINT(bugprone-reserved-identifier)
    for (const memory_type_t& type : memory_types) {
        if (name && strcasecmp(type.name, name) == 0) return type.id;
    }
    return 0;
}

namespace {

uint32_t failed_allocations;

}  // namespace

void tarvik_note_failed_allocation() { ++failed_allocations; }
uint32_t tarvik_failed_allocations() { return failed_allocations; }

void* tarvik_malloc(const call_site_t& site, tarvik_mem_type_t type, size_t size) {
    if (void* block = mtrack_alloc(TARVIK_OWNER_ID, type, size)) return std::memset(block, 0, size);

    tarvik_note_failed_allocation();
    std::printf("Warning! Malloc Failure in %s[%d] for size %d\n", site.file, site.line, static_cast<int>(size));
    TARVIK_HISTORY(TARVIK_LOG_WARNING, "%s: Malloc error.\n", site.function);
    return nullptr;
}
