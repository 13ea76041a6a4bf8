#include "tarvik_vell/pending_records.h"

#include "tarvik_base/log.h"
#include "tarvik_l2_db/rids.h"
#include "tarvik_vell/batch.h"

void tarvik_vell_insert_pending_route(uint16_t dravo_id, const tarvik_route_key_t& route, const tarvik_wait_t& wait) {
    if (is_mac_route(route)) return tarvik_vell_insert_pending_static_mac_entry(dravo_id, route, wait);
    tarvik_vell_insert_pending_entry(dravo_id, route, wait);
}

void tarvik_vell_delete_pending_route(uint16_t dravo_id, uint32_t rid, const tarvik_route_key_t& route) {
    if (is_mac_route(route)) return tarvik_vell_delete_pending_static_mac_entry(dravo_id, rid, route.bd, route.mc_addr);
    tarvik_vell_delete_pending_entry(dravo_id, rid, route.bd, route.group, route.source);
}

void tarvik_vell_delete_noted_routes(uint16_t dravo_id, const tarvik_rid_entry_t& entry) {
    for (const auto& route : linked(entry.noted)) tarvik_vell_delete_pending_route(dravo_id, entry.rid, route);
}

void tarvik_vell_insert_pending_entry(uint16_t dravo_id, const tarvik_route_key_t& route, const tarvik_wait_t& wait) {
    const tarvik_vell_pending_key key{wait.rid, route.bd, route.group, route.source};
    const tarvik_vell_pending_data data{
        .vlan = route.vlan, .alt_rid = wait.alt_rid, .epoch = wait.epoch, .is_svi = wait.is_svi};
    TARVIK_TRACE("%s vell data bd:%d, group:%s, source %s\nvlan %d rid 0x%x alt rid 0x%x \n", __func__, route.bd,
                 ip_addr_str(route.group), ip_addr_str(route.source), route.vlan, wait.rid, wait.alt_rid);
    if (queue_record(TARVIK_VELL_PENDING, dravo_id, bytes_of(key), bytes_of(data))) {
        TARVIK_TRACE("%s: Successful\n", __func__);
    }
}

void tarvik_vell_delete_pending_entry(uint16_t dravo_id, uint32_t rid, uint16_t bd, uint32_t group, uint32_t source) {
    queue_delete(TARVIK_VELL_PENDING, dravo_id, bytes_of(tarvik_vell_pending_key{rid, bd, group, source}));
    TARVIK_TRACE("%s: Successful\n", __func__);
}

void tarvik_vell_insert_pending_static_mac_entry(uint16_t dravo_id, const tarvik_route_key_t& route,
                                                 const tarvik_wait_t& wait) {
    static constexpr vell_refusals_t refusals{
        "Failed to alloc mem for VELL datum key\n",
        "Failed to alloc mem for VELL datum value\n",
        "Failed to alloc mem for VELL smac pending key\n",
        "Failed to alloc mem for VELL smac snoop info\n",
    };
    const tarvik_vell_pending_static_mac_key key{wait.rid, route.bd, route.mc_addr};
    const tarvik_vell_pending_static_mac_data data{.vlan = route.vlan, .alt_rid = wait.alt_rid, .epoch = wait.epoch};
    TARVIK_TRACE("%s vell data bd:%d, group:%s, \nvlan %d rid 0x%x alt rid 0x%x \n", __func__, route.bd,
                 mac_text(route.mc_addr).data(), route.vlan, wait.rid, wait.alt_rid);
    if (queue_record(TARVIK_VELL_PENDING_MAC, dravo_id, bytes_of(key), bytes_of(data), refusals)) {
        TARVIK_TRACE("%s: Successful\n", __func__);
    }
}

void tarvik_vell_delete_pending_static_mac_entry(uint16_t dravo_id, uint32_t rid, uint16_t bd,
                                                 const tarvik_mc_addr_t& address) {
    queue_delete(TARVIK_VELL_PENDING_MAC, dravo_id, bytes_of(tarvik_vell_pending_static_mac_key{rid, bd, address}));
    TARVIK_TRACE("%s: Successful\n", __func__);
}
