#include "tarvik_msg_handlers/di_programming.h"

#include "platform/mfib.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_dest_index/index_release.h"
#include "tarvik_dest_index/parse.h"
#include "tarvik_history/adders.h"
#include "tarvik_l2_db/rids.h"
#include "tarvik_msg_handlers/kept_dis.h"
#include "tarvik_msg_handlers/rid_routes.h"
#include "tarvik_msg_handlers/timers.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/di_records.h"
#include "tarvik_vell/pending_records.h"

namespace {

constexpr uint32_t retired_di_marker = 1348;
constexpr uint32_t retired_alt_di_marker = 1374;

bool holds_index(const tarvik_di_t& di) { return di.dest_index != TARVIK_NO_DEST_INDEX; }

uint32_t index_to_program(tarvik_di_t* di, bool alloc) {
    // A DI keeps the index it has: its routes and its record name that one. A shared DI has no hops, but it took an
    // index of its own when it was made.
    if (!alloc || holds_index(*di) || is_shared(*di)) return di->dest_index;
    return di->num_nhs == 0 ? tarvik_get_null_dest_index() : tarvik_dest_index_alloc(di);
}

bool program(tarvik_di_t* di) {
    TARVIK_TRACE("Oiflist Index %d dest_index %x\n", di->oiflist_index, di->dest_index);
    if (tarvik_is_card_lc() &&
        tarvik_platform_info.pgm_dest_index(di, di->dest_index, di->num_nhs, di->dvp, false) != 0) {
        return false;
    }
    return !tarvik_is_card_fabric() || tarvik_fm_hw_pgm_dest_index(di->dmod_list.get(), &di->dest_index, di->vxlan_ipmc,
                                                                   di->vxlan_remap, di->vxlan_alt, 0, nullptr) == 0;
}

void update_k5z_refcount(const tarvik_di_t& di, bool alloc) {
    if (!libutils_is_card_k5z()) return;
    if (!alloc) {
        mfib_pi_incr_oiflist_index_refcount(current_dravo_id(), di.oiflist_index);
    } else if (di.num_nhs == 0) {
        mfib_pi_set_oiflist_index_refcount(current_dravo_id(), di.oiflist_index, 1);
    }
}

// An index that the chip refused to program goes back at once: the next route on the RID would otherwise be
// installed on it, and no record would ever name it. One that the card will not take back stays reserved.
void release_unprogrammed(tarvik_di_t* di) {
    tarvik_release_dest_index(*di, di->dest_index);
    di->dest_index = TARVIK_NO_DEST_INDEX;
}

// For an index that a DI took in a call that failed later: its record is written only after success. The DI then
// counts as new again, and the next route on its RID programs it whole.
void give_back(tarvik_di_t* di) {
    if (di && holds_index(*di)) release_unprogrammed(di);
}

// The DI when it can take an index in this call; the others keep theirs whatever happens. A new DI is always given.
tarvik_di_t* taker_of(bool is_new, tarvik_di_t* di) { return is_new && !holds_index(*di) ? di : nullptr; }

bool is_off_chip(const tarvik_di_t* di) { return di && di->is_off_chip; }

// Leaves the DI's index in `*dest_index`; false when a new DI got none, or one that the chip lost could not be
// programmed again.
bool settle_index(bool is_new, uint32_t* dest_index, tarvik_di_t* di) {
    if (!is_new) {
        *dest_index = di ? di->dest_index : TARVIK_NO_DEST_INDEX;
        return !is_off_chip(di) || tarvik_pgm_hw_dest_index(di, false) != TARVIK_NO_DEST_INDEX;
    }
    *dest_index = tarvik_pgm_hw_dest_index(di, true);
    if (*dest_index != TARVIK_NO_DEST_INDEX) return true;
    TARVIK_ERROR("Failed to allocated dest index for DI. oiflist index %d.\n", di->oiflist_index);
    return false;
}

// In the current context.
void drop_waiting_routes_here(uint32_t rid) {
    const uint16_t dravo_id = current_dravo_id();
    tarvik_rid_entry_t* const entry = tarvik_lookup_dravo_rid_entry(dravo_id, rid);
    if (!entry) return;

    TARVIK_TRACE("Deleting all bd_gs_entry for rid  %d from rid_entry_tree.\n", rid);
    for (const auto& route : linked(entry->pending_q)) tarvik_vell_delete_pending_route(dravo_id, rid, route);
    tarvik_vell_delete_noted_routes(dravo_id, *entry);
    tarvik_rid_delete_all_bd_gs_entry(entry);
}

// The DIs are the card's, so the routes that wait on the RID in any context could only ever be installed on a later
// list of that RID.
void drop_waiting_routes(uint32_t rid) {
    TARVIK_TRACE("Trying to delete routes waiting for update for %d .\n", rid);
    const tarvik_dravo_scope_t scope;
    for (tarvik_dravo_entry_t* const dravo : *tarvik_dravo_tree) {
        current_dravo_context = dravo;
        drop_waiting_routes_here(rid);
    }
}

}  // namespace

tarvik_di_t* tarvik_create_di_from_igmp_nhs(uint32_t rid, const rondel_nh_block_t& block, bool* is_new,
                                            bool route_type_macg) {
    TARVIK_TRACE("Parsing next hop for rid %d, route_type_macg %d\n", rid, route_type_macg);
    uint32_t error = 0;
    // A DI that exists keeps its hops, so the block is only read for what reading it reports. The parse's trace
    // shows the hops it makes, so with tracing on it makes them.
    tarvik_nh_list_t hops;
    if (!tarvik_is_tracing() && tarvik_di_index_db_find(rid)) {
        tarvik_check_nh_block(block, &error);
    } else {
        hops = tarvik_parse_nh_block(block, &error);
    }
    if (error != 0) {
        TARVIK_ERROR("Failed to parse the next hops from igmp.\n");
        return nullptr;
    }
    return tarvik_di_find_or_alloc(hops.get(), rid, is_new, route_type_macg);
}

uint32_t tarvik_pgm_hw_dest_index(tarvik_di_t* di, bool alloc) {
    const uint32_t index = index_to_program(di, alloc);
    if (index == TARVIK_NO_DEST_INDEX) {
        TARVIK_TRACE("Ignore di reprogram for oiflist %d dest_index 0x%x alloc_di %d.\n", di->oiflist_index,
                     di->dest_index, alloc);
        update_k5z_refcount(*di, alloc);
        return index;
    }

    const bool is_taken_now = std::exchange(di->dest_index, index) == TARVIK_NO_DEST_INDEX;
    if (program(di)) {
        di->is_off_chip = false;
        update_k5z_refcount(*di, alloc);
        return di->dest_index;
    }

    TARVIK_ERROR("Failed to program di %d to hardware.\n", index);
    di->dest_index = index;
    // An index that the DI held already was programmed before, and its routes still use it. A VXLAN DI that the card
    // will retry takes an index again for the attempt.
    if (is_taken_now) release_unprogrammed(di);
    return TARVIK_NO_DEST_INDEX;
}

bool tarvik_repgm_vxlan_dest_index(tarvik_di_t* di) {
    const bool takes = !holds_index(*di);
    if (takes) di->dest_index = index_to_program(di, true);
    if (!holds_index(*di)) {
        // The card never saw this attempt, so it is the one to mark the DI again.
        di->retry = 1;
        tarvik_vxlan_di_retry_timer_start();
        return false;
    }
    if (tarvik_platform_info.repgm_vxlan_dest_index(di, di->dest_index, di->num_nhs, di->dvp) != 0) {
        if (takes) release_unprogrammed(di);
        return false;
    }
    // Its first index: the DI's record, if it has one yet, names none.
    if (takes) tarvik_vell_insert_di_with_nh(di, di->dest_index);
    return true;
}

uint32_t tarvik_pgm_hw_dest_indices(bool is_new, uint32_t* dest_index, tarvik_di_t* di, bool alt_is_new,
                                    uint32_t* alt_dest_index, tarvik_di_t* alt_di, bool /*install_routes*/) {
    tarvik_di_t* const taker = taker_of(is_new, di);
    tarvik_di_t* const alt_taker = taker_of(alt_is_new, alt_di);
    // The chip lost the remap of an index that it lost.
    const bool is_programmed_again = is_off_chip(di) || is_off_chip(alt_di);
    if (!settle_index(is_new, dest_index, di) || !settle_index(alt_is_new, alt_dest_index, alt_di)) {
        give_back(taker);
        return tarvik_msgh_count_warning(TARVIK_ERR_DEST_INDEX);
    }

    const bool needs_remap = (is_new || alt_is_new || is_programmed_again) && di->vxlan_vlan == 0;
    // Every list without ports of this card shares the null index: remapped to one list's alternate, it would send
    // the routes of all the others to that list's ports. It stays remapped to itself.
    const bool is_null = *dest_index == tarvik_get_null_dest_index();
    const uint32_t remap_to = *alt_dest_index != TARVIK_NO_DEST_INDEX && !is_null ? *alt_dest_index : *dest_index;
    if (needs_remap && tarvik_platform_info.dest_index_remap_set(*dest_index, remap_to) != 0) {
        TARVIK_ERROR("Failed to program the remap index %d for index %d.\n", *alt_dest_index, *dest_index);
        give_back(taker);
        give_back(alt_taker);
        return tarvik_msgh_count_warning(TARVIK_ERR_DEST_INDEX);
    }
    TARVIK_TRACE("Successfully programmed remap index %d index %d.\n", *alt_dest_index, *dest_index);
    return 0;
}

bool tarvik_unmap_index_of(const tarvik_di_t& primary) {
    if (!holds_index(primary) || primary.vxlan_vlan != 0) return true;
    if (tarvik_platform_info.dest_index_remap_set(primary.dest_index, primary.dest_index) == 0) return true;
    TARVIK_ERROR("Failed to program the remap index %d for index %d.\n", primary.dest_index, primary.dest_index);
    return false;
}

bool tarvik_unmap_primary_of(uint32_t alt_rid) {
    const tarvik_di_t* const primary = tarvik_di_index_db_find(alt_rid & ~TARVIK_ALT_RID_BIT);
    return !primary || tarvik_unmap_index_of(*primary);
}

std::optional<uint32_t> tarvik_retire_di(uint32_t oiflist_index, uint32_t history_marker) {
    tarvik_di_t* const di = tarvik_di_index_db_find(oiflist_index);
    if (!di) return std::nullopt;
    end_alternate_use(*di);
    // The card does not give back an alternate's index while the primary's remap names it.
    if ((oiflist_index & TARVIK_ALT_RID_BIT) != 0) {
        tarvik_unmap_primary_of(oiflist_index);
    } else if (tarvik_di_index_db_find(oiflist_index | TARVIK_ALT_RID_BIT)) {
        tarvik_unmap_index_of(*di);
    }
    TARVIK_TRACE("Deleting dest index %d from hw.\n", di->dest_index);
    TARVIK_L2_OIFLIST_BT_ADD_REC(di, TARVIK_BT_OIFLIST_DELETE, history_marker);

    // A refused index stays reserved until a later delete releases it, so the DI can go whatever the answer.
    std::optional<uint32_t> answer;
    if (di->dest_index != 0) answer = tarvik_release_dest_index(*di, di->dest_index);
    tarvik_vell_delete_di(di);
    tarvik_di_index_db_delete(oiflist_index).reset();
    return answer;
}

bool tarvik_drop_di(uint32_t oiflist_index) {
    drop_waiting_routes(oiflist_index);
    if (!take_off_routes_on(tarvik_di_index_db_find(oiflist_index), nullptr)) {
        TARVIK_ERROR("Routes on oiflist %d are still on the chip; its dest index stays.\n", oiflist_index);
        return false;
    }
    tarvik_retire_di(oiflist_index, retired_di_marker);
    return true;
}

uint32_t tarvik_delete_old_rid(uint32_t rid) {
    tarvik_retry_some_kept_dis();
    tarvik_retry_some_dest_index_releases();
    TARVIK_TRACE("Finding rid %d.\n", rid);
    if (!tarvik_di_index_db_find(rid)) {
        TARVIK_TRACE("Unable to find the old oiflist %d.\n", rid);
        // A brix card comes back without the DIs that were on its chip, yet with the routes that wait on their RIDs:
        // they go with the RID all the same, or a later list of the number would install them.
        drop_waiting_routes(rid);
        drop_waiting_routes(rid | TARVIK_ALT_RID_BIT);
        return tarvik_is_card_lc() ? tarvik_msgh_count_warning(TARVIK_ERR_DEST_INDEX) : 0;
    }
    if (!has_usable_context(__func__)) return TARVIK_NO_CONTEXT;

    const uint32_t alt_rid = rid | TARVIK_ALT_RID_BIT;
    drop_waiting_routes(rid);
    drop_waiting_routes(alt_rid);
    // The DIs and their indices stay while a route that the chip kept still uses them, but the number is free for
    // another list.
    if (!take_off_routes_on(tarvik_di_index_db_find(rid), tarvik_di_index_db_find(alt_rid))) {
        TARVIK_ERROR("Routes on oiflist %d are still on the chip; its dest indices stay.\n", rid);
        tarvik_keep_retired_dis(rid);
        return tarvik_msgh_count_warning(TARVIK_ERR_DEST_INDEX);
    }
    // Deleting a primary RID takes its alternate along; an alternate may also go alone.
    if ((rid & TARVIK_ALT_RID_BIT) != 0 && !tarvik_unmap_primary_of(rid)) {
        TARVIK_ERROR("The primary of oiflist 0x%x still names it; its dest index stays.\n", rid);
        return tarvik_msgh_count_warning(TARVIK_ERR_DEST_INDEX);
    }
    const uint32_t result = tarvik_retire_di(rid, retired_di_marker).value_or(0);
    return tarvik_retire_di(alt_rid, retired_alt_di_marker).value_or(result);
}
