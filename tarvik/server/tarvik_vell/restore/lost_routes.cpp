// Routes whose DI did not come back. Such a route cannot be served, and nothing reserves the index that it is on: the
// next list would get that index, and the route would forward to that list's ports. So it leaves the chip and its
// index is given back unless a DI holds it. Whatever the card refuses keeps the index reserved and the record for the
// next restart to try again.
//
// The restores only note them: a start that gives up must leave the chip as it found it, so they leave it once every
// context is back.

#include <functional>
#include <map>
#include <vector>

#include "platform/mfib.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_dest_index/index_release.h"
#include "tarvik_fm_dest_index/shared_di.h"
#include "tarvik_l2_db/groups.h"
#include "tarvik_vell/di_records.h"
#include "tarvik_vell/restore/unit.h"
#include "tarvik_vell/route_records.h"

namespace {

constexpr const char* snoop_restore_op = "tarvik_vell_restore_snoop_entries";
constexpr const char* mac_restore_op = "tarvik_vell_restore_static_mac_entries";

// Each takes one route off, with its context current.
struct lost_route_t {
    uint16_t dravo_id;
    std::function<void()> take_off;
};
std::vector<lost_route_t> lost_routes;

struct parent_t {
    uint16_t dravo_id;
    uint16_t bd;
    uint16_t vlan;
    uint32_t group;
};
// The groups of the sources that went. Each source stored its group's record too.
std::vector<parent_t> parents_of_lost_sources;

bool is_held(uint32_t dest_index) {
    if (tarvik_is_unreleased_index(dest_index)) return true;
    for (const tarvik_di_t* di = tarvik_di_index_db_first(); di; di = tarvik_di_index_db_next(di->oiflist_index)) {
        if (di->dest_index == dest_index) return true;
    }
    return tarvik_fm_find_shared_di(dest_index) != nullptr;
}

// The indices of the routes that went, by index, with a RID that used each. They go back once every lost route is
// off, since several lost routes may share one.
std::map<uint32_t, uint32_t> indices_of_lost_routes;

void reserve(uint32_t dest_index) {
    if (ipmc_index_is_in_range(dest_index - IPMC_INDEX_BASE)) ipmc_index_realloc(dest_index - IPMC_INDEX_BASE);
}

// Gives whether the record can go.
bool take_off_chip(tarvik_hw_state_t& route, tarvik_hw_ptr_t& holder, uint32_t rid, uint32_t dest_index,
                   const std::function<uint32_t(tarvik_entry_stat_t*)>& remove, const char* restore) {
    route.hw_ptr = &holder;
    // The route was never counted in this life. Until its index goes back, nothing else may get it.
    tarvik_entry_stat_t uncounted{};
    reserve(dest_index);
    if (remove(&uncounted) == 0) {
        indices_of_lost_routes.emplace(dest_index, rid);
        return true;
    }
    TARVIK_ERROR("%s: the card keeps index 0x%x of rid %d, which stays reserved\n", restore, dest_index, rid);
    return false;
}

// Through the one road by which an index goes back, so that one the card refuses is kept and offered again.
void release_indices_of_lost_routes() {
    for (const auto& [dest_index, rid] : std::exchange(indices_of_lost_routes, {})) {
        if (is_held(dest_index) || !ipmc_index_is_in_range(dest_index - IPMC_INDEX_BASE)) continue;
        tarvik_di_t bare{};
        bare.oiflist_index = rid;
        bare.dest_index = dest_index;
        tarvik_release_dest_index(bare, dest_index);
    }
}

void take_group_off_chip(uint16_t dravo_id, const tarvik_vell_snoop_key& key, const tarvik_vell_snoop_data& data) {
    tarvik_hw_ptr_t holder = data.hw_ptr;
    tarvik_bd_g_entry_t group{};
    group.group = key.group;
    group.ref_count = 1;  // joined itself
    tarvik_bd_gs_entry_t source{};
    source.source = key.source;
    const bool is_source = key.source != 0;
    const auto remove = [&](tarvik_entry_stat_t* stats) {
        auto& card = tarvik_platform_info;
        return is_source ? card.delete_bd_gs_entry(TARVIK_DEFAULT_VPN, key.bd, &group, &source, stats, false)
                         : card.delete_bd_g_entry(TARVIK_DEFAULT_VPN, key.bd, &group, stats, false);
    };
    tarvik_route_t& route = is_source ? static_cast<tarvik_route_t&>(source) : group;
    route.rid = data.rid;
    route.dest_index = data.dest_index;
    if (!take_off_chip(route, holder, data.rid, data.dest_index, remove, snoop_restore_op)) return;
    tarvik_vell_delete_snoop_entry(dravo_id, key.bd, key.group, key.source);
    if (is_source) parents_of_lost_sources.push_back({dravo_id, key.bd, data.vlan, key.group});
}

void take_flodo_off_chip(uint16_t dravo_id, const tarvik_vell_snoop_key& key, const tarvik_vell_snoop_data& data) {
    tarvik_hw_ptr_t holder = data.hw_ptr;
    tarvik_vlan_entry_t vlan{};
    vlan.vlan = data.vlan;
    vlan.bd = key.bd;
    vlan.rid = data.rid;
    vlan.flodo_dest_index = data.dest_index;
    const auto remove = [&](tarvik_entry_stat_t* stats) {
        return tarvik_platform_info.delete_flodo_entry(&vlan, stats, false);
    };
    if (take_off_chip(vlan, holder, data.rid, data.dest_index, remove, snoop_restore_op)) {
        tarvik_vell_delete_snoop_entry(dravo_id, key.bd, 0, 0);
    }
}

void take_mac_group_off_chip(uint16_t dravo_id, const tarvik_vell_static_mac_key& key,
                             const tarvik_vell_static_mac_data& data) {
    tarvik_hw_ptr_t holder = data.hw_ptr;
    tarvik_bd_group_entry_t entry{};
    entry.group = key.group;
    entry.rid = data.rid;
    entry.dest_index = data.dest_index;
    const auto remove = [&](tarvik_entry_stat_t* stats) {
        return tarvik_platform_info.delete_bd_group_entry(key.bd, &entry, stats, false);
    };
    if (take_off_chip(entry, holder, data.rid, data.dest_index, remove, mac_restore_op)) {
        tarvik_vell_delete_static_mac_entry(dravo_id, key.bd, key.group);
    }
}

// A parent's record goes with its last source, unless the group came back for a route of its own or another source.
void forget_parents_of_lost_sources() {
    for (const parent_t& parent : std::exchange(parents_of_lost_sources, {})) {
        if (!tarvik_lookup_bd_g_entry(parent.dravo_id, parent.vlan, parent.group)) {
            tarvik_vell_delete_snoop_entry(parent.dravo_id, parent.bd, parent.group, 0);
        }
    }
}

}  // namespace

void note_lost_route(uint16_t dravo_id, const tarvik_vell_snoop_key& key, const tarvik_vell_snoop_data& data) {
    const bool is_flodo = key.group == 0 && key.source == 0;
    lost_routes.push_back(
        {dravo_id, [=] { (is_flodo ? take_flodo_off_chip : take_group_off_chip)(dravo_id, key, data); }});
}

void note_lost_route(uint16_t dravo_id, const tarvik_vell_static_mac_key& key,
                     const tarvik_vell_static_mac_data& data) {
    lost_routes.push_back({dravo_id, [=] { take_mac_group_off_chip(dravo_id, key, data); }});
}

void keep_index_of_lost_di(uint32_t dest_index, uint32_t oiflist_index) {
    if (!ipmc_index_is_in_range(dest_index - IPMC_INDEX_BASE) || is_held(dest_index)) return;
    TARVIK_ERROR("hw index 0x%x of oiflist %d, whose di is lost, stays reserved until a rid or dravo delete\n",
                 dest_index, oiflist_index);
    ipmc_index_realloc(dest_index - IPMC_INDEX_BASE);
    tarvik_remember_unreleased_index(dest_index, oiflist_index, 0);
    tarvik_vell_insert_unreleased_index(dest_index, oiflist_index, 0);
}

void tarvik_vell_take_off_lost_routes() {
    {
        const tarvik_dravo_scope_t scope;
        for (const lost_route_t& route : std::exchange(lost_routes, {})) {
            current_dravo_context = tarvik_dravo_find(route.dravo_id);
            if (current_dravo_context) route.take_off();
        }
    }
    // After the take-offs, so that a shared DI that only lost routes named can give its index back.
    count_references_of_restored_shared_dis();
    forget_parents_of_lost_sources();
    release_indices_of_lost_routes();
}

void tarvik_vell_forget_lost_routes() {
    forget_restored_shared_dis();
    lost_routes.clear();
    indices_of_lost_routes.clear();
    parents_of_lost_sources.clear();
}
