// The fix-up after a recovery: holders for the (*,G) entries that the card layer left without one.

#include "tarvik_vell/restore/unit.h"

// Only entries without a holder are touched, so running the walk again changes nothing for those
// already filled. The stored pointer is read into a fresh holder that reaches the entry only after
// both checks pass; on a failure the entry's hw_ptr stays null.
void tarvik_vell_restore_null_hw_ptr_g_entries(tarvik_bd_g_entry_t* entry, const tarvik_vell_holder_walk_t& walk) {
    if (entry->hw_ptr) return;
    auto holder = tarvik_vell_malloc<tarvik_hw_ptr_t>(TARVIK_MEM_tarvik_hw_ptr_t);
    if (!holder) return TARVIK_ERROR("Malloc failed\n");

    // The order matters: *holder is filled only when the lookup succeeds. A record can be found
    // and still hold the invalid marker, which counts as a failure too.
    if (!tarvik_vell_get_bd_g_entry_hw_ptr(walk.dravo->dravo_id, walk.vlan->bd, entry->group, holder.get()) ||
        *holder == TARVIK_HW_PTR_INVALID) {
        TARVIK_ERROR("VELL get for bd_g hw ptr failed bd:%d group:%s\n", walk.vlan->bd, ip_addr_str(entry->group));
        ++walk.dravo->stats->null_g_recover_failures;
        return;
    }
    adopt_holder(*entry, std::move(holder));
    TARVIK_TRACE("p_bd_g_entry for vlan %d group %s is recovered\n", walk.vlan->vlan, ip_addr_str(entry->group));
}

// Sets walk.vlan before the inner walk, because the group callback takes the bd of its lookup from
// there.
void tarvik_vell_restore_null_hw_ptr_vlan_entries(const tarvik_vlan_entry_t* vlan, tarvik_vell_holder_walk_t& walk) {
    walk.vlan = vlan;
    tarvik_db_tree_walk(entries_of(vlan->g_tree), tarvik_vell_restore_null_hw_ptr_g_entries, walk);
}

// On false, *marker is left as the caller had it.
bool tarvik_vell_get_bd_g_entry_hw_ptr(uint16_t dravo_id, uint16_t bd, uint32_t group, uint32_t* marker) {
    const tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    if (!dravo || dravo->files.snoop_entries == 0) {
        TARVIK_ERROR(dravo ? "%s: vell snoop service is not initialised for dravo:%d\n"
                           : "%s: Null dravo entry for dravo_id: %d\n",
                     __func__, dravo_id);
        return false;
    }

    // No source is named, so it is zero, which selects the group's own record rather than one of
    // its sources'.
    const tarvik_vell_snoop_key key{.bd = bd, .group = group};
    const vell_datum_t key_datum = vell_datum(bytes_of(key));
    vell_status_t status = VELL_OK;
    const vell_datum_t* const value = vell2_fetch(dravo->files.snoop_entries, &key_datum, &status);
    // A longer value is accepted.
    if (status != VELL_OK || value->length < sizeof(tarvik_vell_snoop_data)) {
        TARVIK_ERROR(" VELL fetch failed for bd %d group %s\n", bd, ip_addr_str(group));
        return false;
    }
    *marker = load<tarvik_vell_snoop_data>(vell_bytes(*value)).hw_ptr;
    TARVIK_TRACE("%s: returning hwptr 0x%x", __func__, *marker);
    return true;
}

// Visits only the VLANs and groups already in the trees, so these must be restored first.
void tarvik_vell_restore_null_hw_ptr_entries(uint16_t dravo_id) {
    if (tarvik_platform_is_brix_family()) return;
    tarvik_vell_holder_walk_t walk{.dravo = tarvik_dravo_find(dravo_id)};
    if (!walk.dravo) return TARVIK_ERROR("Unable to find dravo entry for dravo %d at the end of recovery\n", dravo_id);
    tarvik_db_tree_walk(entries_of(walk.dravo->vlan_tree), tarvik_vell_restore_null_hw_ptr_vlan_entries, walk);
}
