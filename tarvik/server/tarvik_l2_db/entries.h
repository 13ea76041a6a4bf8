// The forwarding database. Each level owns the one below it; a tree is null until its first entry.
//
//   context -+- VLAN -+- (*,G) --- (S,G)
//            |        +- MAC group
//            +- RID --- routes that wait for the RID's destination index
//
// It is memory only: programming the chip and writing the store are the callers' work.
#pragma once

#include "platform/avl.h"
#include "platform/card.h"
#include "platform/vell.h"
#include "tarvik_base/address.h"
#include "tarvik_base/order.h"
#include "tarvik_dest_index/di.h"
#include "tarvik_l2_db/statistics.h"
#include "tarvik_wire/messages.h"

// In a holder: not programmed, or programming failed.
constexpr tarvik_hw_ptr_t TARVIK_HW_PTR_INVALID = 0xffffffff;
constexpr uint16_t TARVIK_DEFAULT_VPN = 1;

// What ties a route to the chip.
struct tarvik_hw_state_t {
    tarvik_hw_ptr_t* hw_ptr;  // null while nothing is programmed
    // A holder that is to go with the entry: tarvik's own after a restart, or one that the card layer leaves here.
    tracked_ptr<tarvik_hw_ptr_t> owned_holder;
};

inline bool has_valid_handle(const tarvik_hw_state_t& route) {
    return route.hw_ptr && *route.hw_ptr != TARVIK_HW_PTR_INVALID;
}

inline void adopt_holder(tarvik_hw_state_t& route, tracked_ptr<tarvik_hw_ptr_t> holder) {
    route.owned_holder = std::move(holder);
    route.hw_ptr = route.owned_holder.get();
}

// Where a route is to send its traffic.
struct tarvik_target_t {
    uint32_t epoch;
    uint32_t rid;
    uint32_t dest_index;
    tarvik_di_t* di;
    uint32_t alt_rid;
    uint32_t alt_dest_index;
    tarvik_di_t* alt_di;
};

enum class tarvik_route_kind_t : uint8_t { group, source, mac_group };

// Where an entry lies, so that it can be found from its DIs.
struct tarvik_route_place_t {
    uint16_t dravo_id;
    uint16_t vlan;
    uint32_t group;  // of an IP route
    tarvik_route_kind_t kind;
};

// What (*,G), (S,G) and MAC-group entries share.
struct tarvik_route_t : tarvik_hw_state_t {
    tarvik_route_place_t place;
    tarvik_di_ref_t di;
    tarvik_di_ref_t alt_di;
    uint32_t epoch;
    uint32_t rid;
    uint32_t dest_index;
    uint32_t alt_rid;
    uint32_t alt_dest_index;
    // The entry is known to be missing from the chip, so that even an identical join has to program it.
    bool is_off_chip;
};

void set_target(tarvik_route_t& route, const tarvik_target_t& target);
// Compares the RIDs and indices.
bool has_target(const tarvik_route_t& route, const tarvik_target_t& target);

struct tarvik_bd_gs_entry_t : tarvik_route_t {
    uint32_t source;
    uint16_t vpn_id;
};

inline int tarvik_bd_gs_compare_func(const tarvik_bd_gs_entry_t* a, const tarvik_bd_gs_entry_t* b) {
    return compare_by(a, b, &tarvik_bd_gs_entry_t::source);
}
inline void tarvik_bd_gs_entry_free_func(tarvik_bd_gs_entry_t* entry) { tarvik_free(entry); }
using tarvik_s_tree_t = avl_tree_t<tarvik_bd_gs_entry_t, tarvik_bd_gs_compare_func, tarvik_bd_gs_entry_free_func,
                                   &tarvik_bd_gs_entry_t::source>;

// A group that was joined itself, or the parent of the group's (S,G) routes, or both.
struct tarvik_bd_g_entry_t : tarvik_route_t {
    uint32_t group;
    uint32_t num_bd_gs_entries;
    uint32_t ref_count;
    uint32_t flodo_dest_index;
    uint32_t pd_info;  // the card layer's, for the sources too
    uint16_t vpn_id;
    // Kept for the card layer and the store; the database reads none of them.
    uint8_t flag;
    bool flodo_di_changed;
    bool existed;
    std::unique_ptr<tarvik_s_tree_t> s_tree;
};

// Each source holds one reference on its group; one more means the group was joined itself.
inline bool has_own_route(const tarvik_bd_g_entry_t& entry) { return entry.ref_count > entry.num_bd_gs_entries; }

inline int tarvik_bd_g_compare_func(const tarvik_bd_g_entry_t* a, const tarvik_bd_g_entry_t* b) {
    return compare_by(a, b, &tarvik_bd_g_entry_t::group);
}
inline void tarvik_bd_g_entry_free_func(tarvik_bd_g_entry_t* entry) { tarvik_free(entry); }
using tarvik_g_tree_t =
    avl_tree_t<tarvik_bd_g_entry_t, tarvik_bd_g_compare_func, tarvik_bd_g_entry_free_func, &tarvik_bd_g_entry_t::group>;

struct tarvik_bd_group_entry_t : tarvik_route_t {
    tarvik_mc_addr_t group;
    uint32_t child_count;  // always 0: a MAC group has no sources
    uint32_t ref_count;
    uint32_t vxlan_vlan_id;
    uint32_t flodo_dest_index;
    uint8_t flag;
    bool flodo_di_changed;
};

int tarvik_bd_group_compare_func(const tarvik_bd_group_entry_t* a, const tarvik_bd_group_entry_t* b);
inline void tarvik_bd_group_entry_free_func(tarvik_bd_group_entry_t* entry) { tarvik_free(entry); }
using tarvik_group_tree_t =
    avl_tree_t<tarvik_bd_group_entry_t, tarvik_bd_group_compare_func, tarvik_bd_group_entry_free_func>;

enum tarvik_lookup_mode_t : uint8_t { TARVIK_LOOKUP_IP = 0, TARVIK_LOOKUP_MAC = 1 };

// The container of a VLAN's routes, and the VLAN's flooding ("flodo") route.
struct tarvik_vlan_entry_t : tarvik_hw_state_t {
    uint16_t vlan;
    uint16_t bd;
    uint32_t num_bd_g_entries;  // (*,G) entries and MAC groups together
    uint32_t epoch;
    uint32_t rid;
    uint32_t flodo_dest_index;  // the BD number while there is no flooding route
    tarvik_mc_addr_t flodo_group;
    bool svi_up;
    tarvik_lookup_mode_t lookup_mode;
    std::unique_ptr<tarvik_g_tree_t> g_tree;
    std::unique_ptr<tarvik_group_tree_t> group_tree;
};

// The tree's own order, inline, as its searches are on every road; a card layer that compares VLAN entries calls
// `tarvik_vlan_compare_func`, which gives the same.
inline int tarvik_vlan_order(const tarvik_vlan_entry_t* a, const tarvik_vlan_entry_t* b) {
    return compare_by(a, b, &tarvik_vlan_entry_t::vlan);
}
int tarvik_vlan_compare_func(const tarvik_vlan_entry_t* a, const tarvik_vlan_entry_t* b);
inline void tarvik_vlan_entry_free_func(tarvik_vlan_entry_t* entry) { tarvik_free(entry); }
using tarvik_vlan_tree_t =
    avl_tree_t<tarvik_vlan_entry_t, tarvik_vlan_order, tarvik_vlan_entry_free_func, &tarvik_vlan_entry_t::vlan>;

// Names a route within a context: a MAC group by its address, any other by group and source. Source 0 is a (*,G),
// and with group 0 as well the flooding route.
struct tarvik_route_key_t {
    uint16_t bd;
    uint16_t vlan;
    uint32_t group;
    uint32_t source;
    tarvik_mc_addr_t mc_addr;
};

inline bool is_mac_route(const tarvik_route_key_t& key) { return tarvik_is_mac(key.mc_addr); }

// A route that waits for its RID's destination index.
struct tarvik_rid_bd_gs_entry_t : tarvik_route_key_t {
    tarvik_rid_bd_gs_entry_t* next;
    uint32_t rid;
    uint32_t alt_rid;
    uint32_t epoch;
};

struct tarvik_rid_entry_t {
    uint32_t rid;
    uint32_t alt_rid;  // of the route that was handed in last
    // The routes, queued or noted, that name `alt_rid`: the index of alternates counts them as the entry's own name,
    // so that a join that names its entry's alternate, as nearly every join does, leaves the index alone.
    uint32_t routes_on_alt_rid;
    uint32_t num_entries;
    tarvik_rid_bd_gs_entry_t* pending_q;  // owned; newest first
    // Routes handed to the RID without being queued, whose pending records name the RID until they leave. Owned;
    // counted nowhere.
    tarvik_rid_bd_gs_entry_t* noted;
};

inline int tarvik_rid_compare_func(const tarvik_rid_entry_t* a, const tarvik_rid_entry_t* b) {
    return compare_by(a, b, &tarvik_rid_entry_t::rid);
}
// Also deletes the pending records of the routes still queued, so the entry's context must be the current one.
void tarvik_rid_entry_free_func(tarvik_rid_entry_t* entry);
using tarvik_rid_tree_t =
    avl_tree_t<tarvik_rid_entry_t, tarvik_rid_compare_func, tarvik_rid_entry_free_func, &tarvik_rid_entry_t::rid>;

// The handles of a context's store files; 0 while a file is not open.
struct tarvik_vell_files_t {
    vell_handle_t snoop_entries;
    vell_handle_t pending;
    vell_handle_t static_mac;
    vell_handle_t static_mac_pending;
    vell_handle_t hg;
    vell_handle_t oif;
    vell_handle_t oiflist_di;
    vell_handle_t proxy_nh_id;
    vell_handle_t global;
    vell_handle_t oiflist_vxlan_di;
    vell_handle_t oiflist_di_pd_info;
    vell_handle_t met;
    vell_handle_t vxlan_encap;
    vell_handle_t vxlan_vlan_db;
};

// A virtual switch context ("dravo").
struct tarvik_dravo_entry_t {
    uint16_t dravo_id;
    tarvik_dravo_state state;
    uint32_t num_vlans;  // ever made, not live
    tarvik_vell_files_t files;
    tracked_ptr<tarvik_entry_stat_t> stats;
    std::unique_ptr<tarvik_vlan_tree_t> vlan_tree;
    std::unique_ptr<tarvik_rid_tree_t> rid_tree;
};

inline int tarvik_dravo_compare_func(const tarvik_dravo_entry_t* a, const tarvik_dravo_entry_t* b) {
    return compare_by(a, b, &tarvik_dravo_entry_t::dravo_id);
}
using tarvik_dravo_tree_t = avl_tree_t<tarvik_dravo_entry_t, tarvik_dravo_compare_func>;

template <class Tree, class Callback, class Argument>
void tarvik_db_tree_walk(const Tree& tree, Callback callback, Argument&& argument) {
    avl_walk(tree, callback, argument);
}
