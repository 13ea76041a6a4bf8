#include "tarvik_l2_db/groups.h"

#include "platform/ifindex.h"
#include "platform/ports.h"
#include "tarvik_base/operations.h"
#include "tarvik_history/adders.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_l2_db/unit.h"
#include "tarvik_l2_db/vlans.h"

namespace {

constexpr uint32_t recovered_parent_marker = 1509;
constexpr uint32_t new_parent_marker = 1513;
constexpr uint32_t destroyed_parent_marker = 1752;

// The VLAN of an insert; null with the error counted.
tarvik_vlan_entry_t* vlan_for_insert(uint16_t dravo_id, const tarvik_route_key_t& key) {
    tarvik_l2db_clear_errnum();
    tarvik_vlan_entry_t* const vlan =
        tarvik_find_or_alloc_dravo_vlan_entry(dravo_id, key.vlan, key.bd, TARVIK_LOOKUP_IP, TARVIK_IP_FLODO_GROUP);
    return vlan ? vlan : no_entry(TARVIK_ERR_NO_MEMORY);
}

// The VLAN keeps the BD it was made with; another one is counted against the current context.
void check_bd(const tarvik_vlan_entry_t& vlan, const tarvik_route_key_t& key, const char* op) {
    if (vlan.bd == key.bd) return;
    TARVIK_ERROR("%s: BD mismatch between vlan_entry vlan %d bd %d and current bd %d\n", op, key.vlan, vlan.bd, key.bd);
    if (current_dravo_context) ++current_stats()->bd_mismatches;
}

// The VPN of the VLAN's SVI, or the default one when the SVI is not up. Nothing when the VLAN can have no SVI.
std::optional<uint16_t> vpn_of(const tarvik_route_key_t& key, bool for_source) {
    uint32_t svi = 0;
    if (if_index_vlan_port_init(&svi, PORTS_DRAVO, key.vlan) != 0) {
        TARVIK_ERROR("Unable to get the SVI index for vlan %d, returning without route insertion \n", key.vlan);
        return std::nullopt;
    }
    uint16_t state = 0;
    if (mardo_query_ifindex_to_lif_state(PORTS_DRAVO, svi, &state) != 0) {
        TARVIK_TRACE("ERROR: Unable to get the lif state for svi vlan %d ", key.vlan);
        return TARVIK_DEFAULT_VPN;
    }
    if (state != IF_STATE_UP) return TARVIK_DEFAULT_VPN;

    uint16_t vpn_id = 0;
    if (mardo_query_table_id_to_vpn_id(tarvik_platform_info.get_table_id_for_svi_vlan(key.vlan), &vpn_id) == 0) {
        return vpn_id;
    }
    TARVIK_TRACE(for_source ? "ERROR: Failed to get the VPN ID for VLAN ID %d \n"
                            : "ERROR: Failed to get the VPN ID for VLAN %d \n",
                 key.vlan);
    return TARVIK_DEFAULT_VPN;
}

// A group not yet in a tree; null with the error counted.
tracked_ptr<tarvik_bd_g_entry_t> alloc_group(uint16_t dravo_id, const tarvik_route_key_t& key) {
    auto entry = tarvik_l2db_malloc<tarvik_bd_g_entry_t>(TARVIK_MEM_tarvik_bd_g_entry_t);
    if (!entry) return no_entry(TARVIK_ERR_NO_MEMORY);
    entry->group = key.group;
    entry->place = {dravo_id, key.vlan, key.group, tarvik_route_kind_t::group};
    return entry;
}

// Gives a new group the VPN of its VLAN's SVI; false when the VLAN can have no SVI.
bool take_vpn(tarvik_bd_g_entry_t& entry, const tarvik_route_key_t& key) {
    const auto vpn_id = vpn_of(key, false);
    if (vpn_id) entry.vpn_id = *vpn_id;
    return vpn_id.has_value();
}

// Puts a new group into its VLAN.
tarvik_bd_g_entry_t* add_group(tarvik_vlan_entry_t& vlan, tracked_ptr<tarvik_bd_g_entry_t> entry) {
    entry->flodo_dest_index = vlan.flodo_dest_index;
    if (!tarvik_bd_g_insert(*vlan.g_tree, entry.get())) return no_entry(TARVIK_ERR_DATABASE);
    ++vlan.num_bd_g_entries;
    return entry.release();
}

tarvik_bd_g_entry_t* add_parent(uint16_t dravo_id, tarvik_vlan_entry_t& vlan, const tarvik_route_key_t& key,
                                tarvik_di_t* di, bool restart, const char* op) {
    tracked_ptr<tarvik_bd_g_entry_t> entry = alloc_group(dravo_id, key);
    if (!entry || !take_vpn(*entry, key)) return nullptr;
    // A parent floods for its sources, so its VLAN needs a flooding index; it is asked for once the parent can be made.
    if (vlan.flodo_dest_index == 0 && quenta_lib_bd_to_di(key.bd, &vlan.flodo_dest_index) != 0) {
        TARVIK_ERROR("%s: Error in getting flood DI for bd %d\n", op, key.bd);
    }
    tarvik_bd_g_entry_t* const parent = add_group(vlan, std::move(entry));
    if (!parent) return nullptr;
    parent->di.reset(di, parent);

    TARVIK_TRACE("newly_created g_entry for S, G route. num_bd_g_entries %d vpn_id %d group 0x%x source 0x%x\n",
                 vlan.num_bd_g_entries - 1, parent->vpn_id, key.group, key.source);
    TARVIK_VLAN_BT_ADD_REC(&vlan, parent, nullptr, restart ? TARVIK_BT_RECOVER_DUMMY_G : TARVIK_BT_CREATE_DUMMY_G,
                           TARVIK_BT_L2_RID, bt_xid, restart ? recovered_parent_marker : new_parent_marker);
    return parent;
}

tarvik_bd_gs_entry_t* add_source(uint16_t dravo_id, tarvik_bd_g_entry_t& parent, const tarvik_route_key_t& key) {
    auto entry = tarvik_l2db_malloc<tarvik_bd_gs_entry_t>(TARVIK_MEM_tarvik_bd_gs_entry_t);
    if (!entry) return no_entry(TARVIK_ERR_NO_MEMORY);
    const auto vpn_id =
        mardo_query_is_svi_up_for_dravo_vlan(dravo_id, key.vlan) ? vpn_of(key, true) : TARVIK_DEFAULT_VPN;
    if (!vpn_id) return nullptr;

    entry->source = key.source;
    entry->vpn_id = *vpn_id;
    entry->place = {dravo_id, key.vlan, key.group, tarvik_route_kind_t::source};
    if (!tarvik_bd_gs_insert(*parent.s_tree, entry.get())) return no_entry(TARVIK_ERR_DATABASE);
    ++parent.ref_count;
    ++parent.num_bd_gs_entries;
    return entry.release();
}

bool remove_group(uint16_t dravo_id, tarvik_vlan_entry_t& vlan, uint32_t group) {
    if (!tarvik_bd_g_delete(*vlan.g_tree, group)) return false;
    --vlan.num_bd_g_entries;
    TARVIK_TRACE("num_bd_g_entries %d.\n", vlan.num_bd_g_entries);
    return drop_vlan_if_unused(dravo_id, vlan);
}

tarvik_bd_g_entry_t* group_in(const tarvik_vlan_entry_t* vlan, uint32_t group) {
    return vlan && vlan->g_tree ? tarvik_bd_g_find(*vlan->g_tree, group) : nullptr;
}

}  // namespace

bool tarvik_bd_g_insert(tarvik_g_tree_t& tree, tarvik_bd_g_entry_t* entry) { return avl_insert(tree, entry) == 0; }
bool tarvik_bd_gs_insert(tarvik_s_tree_t& tree, tarvik_bd_gs_entry_t* entry) { return avl_insert(tree, entry) == 0; }

tarvik_bd_g_entry_t* tarvik_bd_g_find(const tarvik_g_tree_t& tree, uint32_t group) {
    return avl_find(tree, key_of(&tarvik_bd_g_entry_t::group, group));
}

tarvik_bd_gs_entry_t* tarvik_bd_gs_find(const tarvik_s_tree_t& tree, uint32_t source) {
    return avl_find(tree, key_of(&tarvik_bd_gs_entry_t::source, source));
}

bool tarvik_bd_g_delete(tarvik_g_tree_t& tree, uint32_t group) {
    return delete_and_free(tree, key_of(&tarvik_bd_g_entry_t::group, group));
}

bool tarvik_bd_gs_delete(tarvik_s_tree_t& tree, uint32_t source) {
    return delete_and_free(tree, key_of(&tarvik_bd_gs_entry_t::source, source));
}

tarvik_bd_g_entry_t* tarvik_insert_bd_g_entry(uint16_t dravo_id, const tarvik_route_key_t& key,
                                              const tarvik_target_t& target, bool* is_new) {
    *is_new = false;
    tarvik_vlan_entry_t* const vlan = vlan_for_insert(dravo_id, key);
    if (!vlan) return nullptr;
    check_bd(*vlan, key, __func__);
    if (!ensure_tree(vlan->g_tree)) return nullptr;

    tarvik_bd_g_entry_t* entry = tarvik_bd_g_find(*vlan->g_tree, key.group);
    tracked_ptr<tarvik_bd_g_entry_t> fresh;
    if (entry) {
        entry->existed = true;
        if (!has_own_route(*entry)) ++entry->ref_count;
    } else {
        fresh = alloc_group(dravo_id, key);
        if (!fresh) return nullptr;
        entry = fresh.get();
    }

    TARVIK_TRACE("Updating rid %d dest_index 0x%x alt_rid %d dest_index 0x%x group 0x%x\n", target.rid,
                 target.dest_index, target.alt_rid, target.alt_dest_index, key.group);
    set_target(*entry, target);
    if (fresh) {
        if (!take_vpn(*fresh, key)) return nullptr;
        fresh->ref_count = 1;
        entry = add_group(*vlan, std::move(fresh));
        if (!entry) return nullptr;
        *is_new = true;
    }
    TARVIK_TRACE("ref_count = %d num_bd_g_entries %d newly_allocated %d vpn_id %d\n", entry->ref_count,
                 vlan->num_bd_g_entries, *is_new, entry->vpn_id);
    return entry;
}

void release_own_route(tarvik_bd_g_entry_t& entry) {
    --entry.ref_count;
    set_target(entry, {});
}

bool tarvik_delete_bd_g_entry(uint16_t dravo_id, uint16_t vlan_id, uint32_t group) {
    tarvik_vlan_entry_t* const vlan = tarvik_lookup_dravo_vlan_entry(dravo_id, vlan_id);
    tarvik_bd_g_entry_t* const entry = group_in(vlan, group);
    if (!entry || !has_own_route(*entry)) return false;

    release_own_route(*entry);
    if (entry->ref_count == 0) return remove_group(dravo_id, *vlan, group);
    TARVIK_TRACE("Skipping delete of group as num_bd_gs_entries = %d, ref_count = %d", entry->num_bd_gs_entries,
                 entry->ref_count);
    TARVIK_TRACE("num_bd_g_entries %d.\n", vlan->num_bd_g_entries);
    return true;
}

tarvik_bd_g_entry_t* tarvik_lookup_bd_g_entry(uint16_t dravo_id, uint16_t vlan_id, uint32_t group) {
    const tarvik_vlan_entry_t* const vlan = tarvik_lookup_dravo_vlan_entry(dravo_id, vlan_id);
    if (!vlan) {
        TARVIK_ERROR("\n vlan_entry is NULL");
    } else if (!vlan->g_tree) {
        TARVIK_ERROR("\n vlan_entry g tree is NULL");
    }
    return group_in(vlan, group);
}

tarvik_bd_gs_entry_t* tarvik_insert_bd_gs_entry(uint16_t dravo_id, const tarvik_route_key_t& key,
                                                const tarvik_target_t& target, bool* is_new, bool restart) {
    *is_new = false;
    tarvik_vlan_entry_t* const vlan = vlan_for_insert(dravo_id, key);
    if (!vlan || !ensure_tree(vlan->g_tree)) return nullptr;
    check_bd(*vlan, key, __func__);

    tarvik_bd_g_entry_t* parent = tarvik_bd_g_find(*vlan->g_tree, key.group);
    if (parent) {
        parent->existed = true;
    } else {
        parent = add_parent(dravo_id, *vlan, key, target.di, restart, __func__);
    }
    if (!parent || !ensure_tree(parent->s_tree)) return nullptr;

    tarvik_bd_gs_entry_t* entry = tarvik_bd_gs_find(*parent->s_tree, key.source);
    if (entry) {
        TARVIK_TRACE("rid 0x%x dest_index 0x%x alt_rid 0x%x alt_dest_index 0x%x\n", target.rid, target.dest_index,
                     target.alt_rid, target.alt_dest_index);
    } else {
        entry = add_source(dravo_id, *parent, key);
        if (!entry) return nullptr;
        *is_new = true;
        TARVIK_TRACE("newly created entry. num_bd_gs_entries %d, ref_count %d, num_bd_g_entries %d source 0x%x.\n",
                     parent->num_bd_gs_entries, parent->ref_count, vlan->num_bd_g_entries, key.source);
    }
    set_target(*entry, target);
    return entry;
}

bool tarvik_delete_bd_gs_entry(uint16_t dravo_id, uint16_t vlan_id, uint32_t group, uint32_t source) {
    tarvik_vlan_entry_t* const vlan = tarvik_lookup_dravo_vlan_entry(dravo_id, vlan_id);
    if (!vlan || !vlan->g_tree) return false;
    tarvik_bd_g_entry_t* const parent = group_in(vlan, group);
    if (!parent || !parent->s_tree) {
        TARVIK_ERROR(parent ? "\n NULL bd_g_entry s tree" : "\n NULL bd_g_entry");
        return false;
    }
    if (!tarvik_bd_gs_delete(*parent->s_tree, source)) {
        TARVIK_ERROR("\n Error deleting tarvik_bd_gs_delete");
        return false;
    }

    TARVIK_TRACE("num_bd_gs_entries %d, ref_count %d, num_bd_g_entries %d.\n", parent->num_bd_gs_entries,
                 parent->ref_count, vlan->num_bd_g_entries);
    --parent->num_bd_gs_entries;
    if (--parent->ref_count != 0) return true;

    TARVIK_VLAN_BT_ADD_REC(vlan, parent, nullptr, TARVIK_BT_DESTROY, TARVIK_BT_L2_RID, bt_xid, destroyed_parent_marker);
    return remove_group(dravo_id, *vlan, group);
}

tarvik_bd_gs_entry_t* tarvik_lookup_bd_gs_entry(uint16_t dravo_id, uint16_t vlan, uint32_t group, uint32_t source) {
    const tarvik_bd_g_entry_t* const parent = group_in(tarvik_lookup_dravo_vlan_entry(dravo_id, vlan), group);
    return parent && parent->s_tree ? tarvik_bd_gs_find(*parent->s_tree, source) : nullptr;
}
