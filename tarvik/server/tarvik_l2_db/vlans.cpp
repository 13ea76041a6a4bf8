/*
 * Keeps a context's VLAN entries in a tree keyed by VLAN number and spreads a VLAN's flooding
 * index over its groups. Lookups by context id give null when the context or its tree is missing;
 * the tree is made when the first VLAN is needed. A flooding route for an unknown VLAN creates the
 * entry first, then overwrites its default index and walks the groups of the route's lookup mode.
 * The tree owns its entries, so a deletion frees the entry and leaves pointers to it dangling.
 */
#include "tarvik_l2_db/vlans.h"

#include "platform/ports.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_l2_db/unit.h"

namespace {

tarvik_vlan_tree_t* vlan_tree_of(uint16_t dravo_id) {
    const tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    return dravo ? dravo->vlan_tree.get() : nullptr;
}

// Whether the group took the new flooding index.
template <class Group>
bool hand_on_flodo_index(Group& group, uint32_t children, uint32_t flodo_dest_index) {
    // Both flags are read before the write below, since has_flodo_index asks about the old index.
    const bool has_own_index = group.dest_index != 0;
    const bool has_flodo_index = group.flodo_dest_index != 0;
    // A group with its own index takes the new one only if it had a flooding index and has
    // children; a group without one needs just either of the two. With dest_index 0, no flooding
    // index and one child it takes it; with dest_index 0x20, no flooding index and three children
    // it does not.
    const bool takes_it = has_own_index ? has_flodo_index && children != 0 : has_flodo_index || children != 0;
    if (!takes_it) return false;
    group.flodo_dest_index = flodo_dest_index;
    // The flag is set even when the new index equals the old one.
    if (!has_own_index) group.flodo_di_changed = true;
    return true;
}

}  // namespace

tarvik_vlan_entry_t* tarvik_vlan_find(const tarvik_vlan_tree_t& tree, uint16_t vlan) {
    return avl_find(tree, key_of(&tarvik_vlan_entry_t::vlan, vlan));
}

tarvik_vlan_entry_t* tarvik_lookup_dravo_vlan_entry(uint16_t dravo_id, uint16_t vlan) {
    const tarvik_vlan_tree_t* const tree = vlan_tree_of(dravo_id);
    return tree ? tarvik_vlan_find(*tree, vlan) : nullptr;
}

bool tarvik_vlan_insert(tarvik_vlan_tree_t& tree, tarvik_vlan_entry_t* entry) {
    if (avl_insert(tree, entry) != 0) return false;
    TARVIK_TRACE("Inserted vlan %d.\n", entry->vlan);
    return true;
}

tarvik_vlan_entry_t* tarvik_find_or_alloc_dravo_vlan_entry(uint16_t dravo_id, uint16_t vlan, uint16_t bd,
                                                           tarvik_lookup_mode_t mode,
                                                           const tarvik_mc_addr_t& flodo_group) {
    tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    if (!dravo) {
        TARVIK_ERROR("%s: NULL dravo_entry\n", __func__);
        return nullptr;
    }
    // ensure_tree has already counted the error when it fails.
    if (!ensure_tree(dravo->vlan_tree)) return nullptr;
    if (tarvik_vlan_entry_t* const existing = tarvik_vlan_find(*dravo->vlan_tree, vlan)) return existing;

    auto entry = tarvik_l2db_malloc<tarvik_vlan_entry_t>(TARVIK_MEM_tarvik_vlan_entry_t);
    if (!entry) return no_entry(TARVIK_ERR_NO_MEMORY);
    entry->vlan = vlan;
    entry->bd = bd;
    entry->lookup_mode = mode;
    entry->flodo_group = flodo_group;

    // The query only shows whether the service knows the BD; a new VLAN floods on its BD number either way.
    uint32_t flood_index = 0;
    if (quenta_lib_bd_to_di(bd, &flood_index) != 0)
        TARVIK_ERROR("%s: Error in getting flood DI for bd %d\n", __func__, bd);
    entry->flodo_dest_index = bd;
    TARVIK_TRACE("VLAN entry created for VLAN %d for DRAVO %d with LKUP mode IP, and default di:0x%x", vlan, dravo_id,
                 entry->flodo_dest_index);

    entry->svi_up = mardo_query_is_svi_up_for_dravo_vlan(dravo_id, vlan);
    if (entry->svi_up) TARVIK_TRACE("%s: Svi enabled for dravo vlan %d, %d\n", __func__, dravo_id, vlan);

    // The smart pointer owns the entry until release() below, so a failed insert frees it and
    // leaves num_vlans as it was.
    if (!tarvik_vlan_insert(*dravo->vlan_tree, entry.get())) return nullptr;
    ++dravo->num_vlans;
    return entry.release();
}

bool tarvik_vlan_delete(tarvik_vlan_tree_t& tree, uint16_t vlan) {
    TARVIK_TRACE("Deleting vlan %d.\n", vlan);
    if (!delete_and_free(tree, key_of(&tarvik_vlan_entry_t::vlan, vlan))) return false;
    TARVIK_TRACE("Successfully deleted vlan %d.\n", vlan);
    return true;
}

bool tarvik_vlan_delete_from_avl_itr(tarvik_vlan_tree_t& tree, tarvik_vlan_tree_t::node_t* node) {
    const tarvik_vlan_entry_t* const entry = tarvik_l2db_node_data(node);
    // The entry serves as its own search key; that works because it is freed only after avl_delete
    // has unlinked it.
    return entry && delete_and_free(tree, *entry);
}

bool tarvik_delete_vlan_entry(uint16_t dravo_id, const tarvik_vlan_entry_t* entry) {
    if (entry->num_bd_g_entries != 0) {
        TARVIK_TRACE("Not deleting vlan %d entry as %d bd_g_entries present\n", entry->vlan, entry->num_bd_g_entries);
        return false;
    }
    tarvik_vlan_tree_t* const tree = vlan_tree_of(dravo_id);
    return tree && tarvik_vlan_delete(*tree, entry->vlan);
}

// True also covers a VLAN that stays, so the caller cannot tell from it whether `vlan` still
// exists and must not use the reference afterwards.
bool drop_vlan_if_unused(uint16_t dravo_id, tarvik_vlan_entry_t& vlan) {
    // A holder in hw_ptr stands for a flooding route on the chip, which keeps a VLAN that has no
    // groups.
    if (vlan.num_bd_g_entries != 0 || vlan.hw_ptr) return true;
    TARVIK_TRACE("Deleting vlan as last bd_g_entry deleted.\n");
    return tarvik_delete_vlan_entry(dravo_id, &vlan);
}

tarvik_vlan_entry_t* tarvik_update_flodo_entry(uint16_t dravo_id, const tarvik_flodo_route_t& route) {
    tarvik_l2db_clear_errnum();
    tarvik_vlan_entry_t* const vlan =
        tarvik_find_or_alloc_dravo_vlan_entry(dravo_id, route.vlan, route.bd, route.mode, route.group);
    if (!vlan) return no_entry(TARVIK_ERR_NO_MEMORY);

    // An entry that existed keeps its BD and lookup mode. The groups below are therefore picked by
    // the route's mode, not by the one stored in the entry.
    vlan->rid = route.rid;
    vlan->flodo_dest_index = route.dest_index;
    vlan->epoch = route.epoch;
    vlan->flodo_group = route.group;

    if (route.mode == TARVIK_LOOKUP_MAC) {
        for (tarvik_bd_group_entry_t* entry : entries_of(vlan->group_tree)) {
            // The call stands first in the condition because it must run for every group; the
            // dest_index test skips just the trace line.
            if (!hand_on_flodo_index(*entry, entry->child_count, route.dest_index) || entry->dest_index == 0) continue;
            TARVIK_TRACE("FLODO DI updated locally for bd %d MAC group %s with DI 0x%x\n", route.bd,
                         mac_text(entry->group).data(), route.dest_index);
        }
    } else {
        for (tarvik_bd_g_entry_t* entry : entries_of(vlan->g_tree)) {
            if (!hand_on_flodo_index(*entry, entry->num_bd_gs_entries, route.dest_index)) continue;
            TARVIK_TRACE("FLODO DI updated locally for bd %d group %s with DI 0x%x\n", route.bd,
                         ip_addr_str(entry->group), route.dest_index);
        }
    }
    return vlan;
}
