#include "tarvik_l2_db/mac_groups.h"

#include "tarvik_l2_db/unit.h"
#include "tarvik_l2_db/vlans.h"

namespace {

// Puts a new MAC group into its VLAN.
tarvik_bd_group_entry_t* add_mac_group(tarvik_vlan_entry_t& vlan, tracked_ptr<tarvik_bd_group_entry_t> entry,
                                       const tarvik_mc_addr_t& address) {
    entry->group = address;
    entry->ref_count = 1;
    if (!tarvik_bd_group_insert(*vlan.group_tree, entry.get())) return no_entry(TARVIK_ERR_DATABASE);
    TARVIK_TRACE("num_bd_g_entries %d.\n", vlan.num_bd_g_entries);
    ++vlan.num_bd_g_entries;
    return entry.release();
}

}  // namespace

bool tarvik_bd_group_insert(tarvik_group_tree_t& tree, tarvik_bd_group_entry_t* entry) {
    return avl_insert(tree, entry) == 0;
}

tarvik_bd_group_entry_t* tarvik_bd_group_find(const tarvik_group_tree_t& tree, const tarvik_mc_addr_t& address) {
    return avl_find(tree, key_of(&tarvik_bd_group_entry_t::group, address));
}

bool tarvik_bd_group_delete(tarvik_group_tree_t& tree, const tarvik_mc_addr_t& address) {
    return delete_and_free(tree, key_of(&tarvik_bd_group_entry_t::group, address));
}

void set_mac_target(tarvik_bd_group_entry_t& entry, const tarvik_target_t& target) {
    set_target(entry, target);
    if (target.di) entry.vxlan_vlan_id = target.di->vxlan_vlan;
}

tarvik_bd_group_entry_t* tarvik_insert_bd_mac_entry(uint16_t dravo_id, const tarvik_route_key_t& key,
                                                    const tarvik_target_t& target, bool* is_new) {
    tarvik_l2db_clear_errnum();
    *is_new = false;
    tarvik_vlan_entry_t* const vlan =
        tarvik_find_or_alloc_dravo_vlan_entry(dravo_id, key.vlan, key.bd, TARVIK_LOOKUP_MAC, TARVIK_MAC_FLODO_GROUP);
    if (!vlan) return no_entry(TARVIK_ERR_NO_MEMORY);

    // Only the type and the MAC take part in comparisons; the bytes after the MAC stay as they are.
    vlan->lookup_mode = TARVIK_LOOKUP_MAC;
    vlan->flodo_group.type = TARVIK_MAC_FLODO_GROUP.type;
    vlan->flodo_group.mac = TARVIK_MAC_FLODO_GROUP.mac;
    TARVIK_TRACE("%s: set the flodo_group \n", __func__);
    if (!ensure_tree(vlan->group_tree)) return nullptr;

    tarvik_bd_group_entry_t* entry = tarvik_bd_group_find(*vlan->group_tree, key.mc_addr);
    tracked_ptr<tarvik_bd_group_entry_t> fresh;
    if (!entry) {
        fresh = tarvik_l2db_malloc<tarvik_bd_group_entry_t>(TARVIK_MEM_tarvik_bd_group_entry_t);
        if (!fresh) return no_entry(TARVIK_ERR_NO_MEMORY);
        *is_new = true;
        fresh->place = {dravo_id, key.vlan, 0, tarvik_route_kind_t::mac_group};
        entry = fresh.get();
    }

    TARVIK_TRACE("Updating rid %d dest_index 0x%x alt_rid %d alt_dest_index 0x%x vxlan_vlan_id:%d\n", target.rid,
                 target.dest_index, target.alt_rid, target.alt_dest_index, target.di ? target.di->vxlan_vlan : 0);
    set_mac_target(*entry, target);
    return fresh ? add_mac_group(*vlan, std::move(fresh), key.mc_addr) : entry;
}

bool tarvik_delete_bd_group_entry(uint16_t dravo_id, uint16_t vlan_id, const tarvik_mc_addr_t& address) {
    // A MAC group has one reference and no children, so the first delete removes it.
    tarvik_vlan_entry_t* const vlan = tarvik_lookup_dravo_vlan_entry(dravo_id, vlan_id);
    if (!vlan || !vlan->group_tree || !tarvik_bd_group_delete(*vlan->group_tree, address)) return false;
    TARVIK_TRACE("num_bd_g_entries %d.\n", vlan->num_bd_g_entries);
    --vlan->num_bd_g_entries;
    // With its last MAC group gone, a VLAN that still has groups is looked up by IP again, as a restart rebuilds it
    // from its IP routes alone: those are then shown, and the IP snooping disable takes them off the chip.
    if (entries_of(vlan->group_tree).empty() && vlan->num_bd_g_entries > 0) {
        vlan->lookup_mode = TARVIK_LOOKUP_IP;
        vlan->flodo_group = TARVIK_IP_FLODO_GROUP;
    }
    return drop_vlan_if_unused(dravo_id, *vlan);
}

tarvik_bd_group_entry_t* tarvik_lookup_bd_group_entry(uint16_t dravo_id, uint16_t vlan_id,
                                                      const tarvik_mc_addr_t& address) {
    const tarvik_vlan_entry_t* const vlan = tarvik_lookup_dravo_vlan_entry(dravo_id, vlan_id);
    if (vlan && vlan->group_tree) return tarvik_bd_group_find(*vlan->group_tree, address);
    TARVIK_ERROR(vlan ? "\n vlan_entry group tree is NULL" : "\n vlan_entry is NULL");
    return nullptr;
}
