#include "tarvik_l2_db/rids.h"

#include "tarvik_l2_db/alt_rids.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_l2_db/unit.h"
#include "tarvik_vell/pending_records.h"

namespace {

using link_t = tarvik_rid_bd_gs_entry_t*;

bool is_same_route(const tarvik_route_key_t& a, const tarvik_route_key_t& b) {
    if (a.bd != b.bd || is_mac_route(a) != is_mac_route(b)) return false;
    return is_mac_route(a) ? tarvik_mc_addr_cmp(a.mc_addr, b.mc_addr) == 0 : a.group == b.group && a.source == b.source;
}

// The link of the list that points at the route; it holds null when the route is not in the list.
link_t& link_to(link_t& list, const tarvik_route_key_t& key) {
    link_t* link = &list;
    while (*link && !is_same_route(**link, key)) link = &(*link)->next;
    return *link;
}

void free_link(link_t& link) { tarvik_free(std::exchange(link, link->next)); }

// The route leaves the list of its entry, which is in that context.
void unlink_and_free(uint16_t dravo_id, tarvik_rid_entry_t& entry, link_t& link) {
    unname_alt_rid(dravo_id, entry, link->alt_rid);
    free_link(link);
}

bool is_empty(const tarvik_rid_entry_t& entry) { return entry.num_entries == 0 && !entry.pending_q && !entry.noted; }

// The entry goes with its last route, and so do its names of alternates.
bool drop_if_empty(uint16_t dravo_id, tarvik_rid_tree_t& tree, const tarvik_rid_entry_t& entry) {
    if (!is_empty(entry)) return false;
    unname_entry_alt_rid(dravo_id, entry);
    return tarvik_rid_delete(tree, entry.rid);
}

void count_dropped_route(tarvik_dravo_entry_t& dravo, tarvik_rid_entry_t& entry) {
    lower_gauge(entry.num_entries);
    lower_gauge(dravo.stats->pending_entries);
}

void forget_with_record(tarvik_rid_entry_t& entry, link_t& link) {
    tarvik_vell_delete_pending_route(current_dravo_context->dravo_id, entry.rid, *link);
    unlink_and_free(current_dravo_context->dravo_id, entry, link);
}

void drop_with_record(tarvik_rid_entry_t& entry, link_t& link) {
    forget_with_record(entry, link);
    count_dropped_route(*current_dravo_context, entry);
}

// The entry keeps the newest RIDs and epoch of a route that it notes again.
uint32_t note(uint16_t dravo_id, tarvik_rid_entry_t& entry, const tarvik_route_key_t& key, const tarvik_wait_t& wait) {
    if (tarvik_rid_bd_gs_entry_t* const noted = link_to(entry.noted, key)) {
        rename_alt_rid(dravo_id, entry, noted->alt_rid, wait.alt_rid);
        *noted = {key, noted->next, wait.rid, wait.alt_rid, wait.epoch};
        return 0;
    }
    auto route = tarvik_l2db_malloc<tarvik_rid_bd_gs_entry_t>(TARVIK_MEM_tarvik_rid_bd_gs_entry_t);
    if (!route) return tarvik_l2db_count_error(TARVIK_ERR_NO_MEMORY);
    *route = {key, entry.noted, wait.rid, wait.alt_rid, wait.epoch};
    name_alt_rid(dravo_id, entry, wait.alt_rid);
    entry.noted = route.release();
    return 0;
}

// `op` is the insert that logs it.
void log_already_queued(const char* op, const tarvik_route_key_t& key, uint32_t rid) {
    if (is_mac_route(key)) {
        TARVIK_ERROR("\n%s: BD_G %d:%s already found in rid %d pending Q", op, key.bd, mac_text(key.mc_addr).data(),
                     rid);
    } else {
        TARVIK_ERROR("\n%s: BD_G_S %d:%s:%s already found in rid %d pending Q", op, key.bd, ip_addr_str(key.group),
                     ip_addr_str(key.source), rid);
    }
}

void trace_queued(const char* op, const tarvik_rid_entry_t& entry, const tarvik_rid_bd_gs_entry_t& route) {
    const void* const entry_at = &entry;
    const void* const route_at = &route;
    if (is_mac_route(route)) {
        TARVIK_TRACE(
            "\n%s: BD_G %d:%s Inserted into RID (rid_entry ptr %p, rid 0x%x) Pending Q (bd_gs_entry %p) Successfully",
            op, route.bd, mac_text(route.mc_addr).data(), entry_at, entry.rid, route_at);
    } else {
        TARVIK_TRACE(
            "\n%s: BD_G_S %d:%s:%s Inserted into RID (rid_entry ptr %p, rid 0x%x) Pending Q (bd_gs_entry %p) Successfully",
            op, route.bd, ip_addr_str(route.group), ip_addr_str(route.source), entry_at, entry.rid, route_at);
    }
}

void forget_alternate(uint16_t dravo_id, tarvik_rid_entry_t& entry, tarvik_rid_bd_gs_entry_t* routes, uint32_t alt_rid,
                      bool are_noted) {
    for (tarvik_rid_bd_gs_entry_t& route : linked(routes)) {
        if (route.alt_rid != alt_rid) continue;
        rename_alt_rid(dravo_id, entry, route.alt_rid, 0);
        const tarvik_wait_t wait{.rid = entry.rid, .epoch = route.epoch, .is_svi = are_noted};
        tarvik_vell_insert_pending_route(dravo_id, route, wait);
    }
}

}  // namespace

tarvik_rid_entry_t* tarvik_rid_find(const tarvik_rid_tree_t& tree, uint32_t rid) {
    return avl_find(tree, {.rid = rid});
}
bool tarvik_rid_insert(tarvik_rid_tree_t& tree, tarvik_rid_entry_t* entry) { return avl_insert(tree, entry) == 0; }
bool tarvik_rid_delete(tarvik_rid_tree_t& tree, uint32_t rid) { return delete_and_free(tree, {.rid = rid}); }

bool tarvik_rid_delete_if_empty(tarvik_rid_tree_t& tree, const tarvik_rid_entry_t* entry) {
    return is_empty(*entry) && tarvik_rid_delete(tree, entry->rid);
}

void tarvik_rid_entry_free_func(tarvik_rid_entry_t* entry) {
    if (!entry) return;
    while (entry->pending_q) drop_with_record(*entry, entry->pending_q);
    while (entry->noted) forget_with_record(*entry, entry->noted);
    unname_entry_alt_rid(current_dravo_id(), *entry);
    tarvik_free(entry);
}

tarvik_rid_entry_t* tarvik_lookup_dravo_rid_entry(uint16_t dravo_id, uint32_t rid) {
    const tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    return dravo && dravo->rid_tree ? tarvik_rid_find(*dravo->rid_tree, rid) : nullptr;
}

tarvik_rid_entry_t* tarvik_find_or_alloc_dravo_rid_entry(uint16_t dravo_id, uint32_t rid) {
    tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    if (!dravo) {
        TARVIK_ERROR("%s: NULL dravo entry for dravo %d\n", __func__, dravo_id);
        return nullptr;
    }
    if (!ensure_tree(dravo->rid_tree)) return nullptr;
    if (tarvik_rid_entry_t* const existing = tarvik_rid_find(*dravo->rid_tree, rid)) return existing;

    auto entry = tarvik_l2db_malloc<tarvik_rid_entry_t>(TARVIK_MEM_tarvik_rid_entry_t);
    if (!entry) return nullptr;
    entry->rid = rid;
    return tarvik_rid_insert(*dravo->rid_tree, entry.get()) ? entry.release() : nullptr;
}

bool tarvik_rid_bd_gs_insert(tarvik_rid_entry_t* entry, tarvik_rid_bd_gs_entry_t* route) {
    if (!entry || !route) return false;
    route->next = std::exchange(entry->pending_q, route);
    return true;
}

bool tarvik_rid_bd_gs_delete_cmn(tarvik_rid_entry_t* entry, const tarvik_route_key_t& key) {
    link_t& link = link_to(entry->pending_q, key);
    if (!link) return false;
    free_link(link);
    return true;
}

uint32_t tarvik_rid_insert_bd_gs_entry_cmn(uint16_t dravo_id, const tarvik_route_key_t& key,
                                           const tarvik_wait_t& wait) {
    tarvik_l2db_clear_errnum();
    tarvik_rid_entry_t* const entry =
        tarvik_find_or_alloc_dravo_rid_entry(dravo_id, wait.use_alt ? wait.alt_rid : wait.rid);
    if (!entry) return tarvik_l2db_count_error(TARVIK_ERR_NO_MEMORY);
    set_entry_alt_rid(dravo_id, *entry, wait.alt_rid);
    // The newest join says how the route waits, as its record, which the caller writes again, will say after a
    // restart; the entry holds it once.
    if (wait.is_svi) {
        if (link_t& queued = link_to(entry->pending_q, key)) {
            unlink_and_free(dravo_id, *entry, queued);
            count_dropped_route(*tarvik_dravo_find(dravo_id), *entry);
        }
        return note(dravo_id, *entry, key, wait);
    }
    if (link_t& noted = link_to(entry->noted, key)) unlink_and_free(dravo_id, *entry, noted);

    if (tarvik_rid_bd_gs_entry_t* const queued = link_to(entry->pending_q, key)) {
        log_already_queued(__func__, key, entry->rid);
        queued->rid = wait.rid;
        rename_alt_rid(dravo_id, *entry, queued->alt_rid, wait.alt_rid);
        return tarvik_l2db_count_warning(TARVIK_ERR_ALREADY_QUEUED);
    }

    auto route = tarvik_l2db_malloc<tarvik_rid_bd_gs_entry_t>(TARVIK_MEM_tarvik_rid_bd_gs_entry_t);
    if (!route) return tarvik_l2db_count_error(TARVIK_ERR_NO_MEMORY);
    *route = {key, nullptr, wait.rid, wait.alt_rid, wait.epoch};
    name_alt_rid(dravo_id, *entry, wait.alt_rid);
    tarvik_rid_bd_gs_insert(entry, route.release());
    ++entry->num_entries;
    ++tarvik_dravo_find(dravo_id)->stats->pending_entries;
    trace_queued(__func__, *entry, *entry->pending_q);
    return 0;
}

tarvik_rid_bd_gs_entry_t* tarvik_rid_find_bd_gs_entry_cmn(uint16_t dravo_id, const tarvik_route_key_t& key,
                                                          uint32_t rid) {
    tarvik_rid_entry_t* const entry = tarvik_lookup_dravo_rid_entry(dravo_id, rid);
    if (!entry) return nullptr;
    tarvik_rid_bd_gs_entry_t* const queued = link_to(entry->pending_q, key);
    return queued ? queued : link_to(entry->noted, key);
}

bool tarvik_rid_delete_bd_gs_entry_cmn(uint16_t dravo_id, const tarvik_route_key_t& key, uint32_t rid) {
    tarvik_rid_entry_t* const entry = tarvik_lookup_dravo_rid_entry(dravo_id, rid);
    if (!entry) return false;
    tarvik_dravo_entry_t& dravo = *tarvik_dravo_find(dravo_id);
    if (link_t& queued = link_to(entry->pending_q, key)) {
        unlink_and_free(dravo_id, *entry, queued);
        count_dropped_route(dravo, *entry);
    } else if (link_t& noted = link_to(entry->noted, key)) {
        unlink_and_free(dravo_id, *entry, noted);
    } else {
        return false;
    }
    drop_if_empty(dravo_id, *dravo.rid_tree, *entry);
    return true;
}

void tarvik_rid_forget_alt_rid(uint32_t alt_rid) {
    if (!current_dravo_context->rid_tree || alt_rid == 0) return;
    const uint16_t dravo_id = current_dravo_context->dravo_id;
    for (const uint32_t rid : rids_naming_alt_rid(dravo_id, alt_rid)) {
        tarvik_rid_entry_t* const entry = tarvik_rid_find(*current_dravo_context->rid_tree, rid);
        if (!entry) continue;
        if (entry->alt_rid == alt_rid) set_entry_alt_rid(dravo_id, *entry, 0);
        forget_alternate(dravo_id, *entry, entry->pending_q, alt_rid, false);
        forget_alternate(dravo_id, *entry, entry->noted, alt_rid, true);
    }
}

bool tarvik_rid_delete_all_matching_vlan_entry(tarvik_rid_entry_t* entry, uint16_t vlan, bool mac_groups) {
    if (!entry) return false;
    for (link_t* link = &entry->pending_q; *link;) {
        if ((vlan == TARVIK_ALL_VLANS || (*link)->vlan == vlan) && is_mac_route(**link) == mac_groups) {
            drop_with_record(*entry, *link);
        } else {
            link = &(*link)->next;
        }
    }
    for (link_t* link = &entry->noted; *link && !mac_groups;) {
        if (vlan == TARVIK_ALL_VLANS || (*link)->vlan == vlan) {
            forget_with_record(*entry, *link);
        } else {
            link = &(*link)->next;
        }
    }
    return true;
}

bool tarvik_rid_delete_all_bd_gs_entry(tarvik_rid_entry_t* entry) {
    if (!entry) return false;
    const uint16_t dravo_id = current_dravo_context->dravo_id;
    while (entry->pending_q) {
        unlink_and_free(dravo_id, *entry, entry->pending_q);
        count_dropped_route(*current_dravo_context, *entry);
    }
    while (entry->noted) unlink_and_free(dravo_id, *entry, entry->noted);
    return drop_if_empty(dravo_id, *current_dravo_context->rid_tree, *entry);
}
