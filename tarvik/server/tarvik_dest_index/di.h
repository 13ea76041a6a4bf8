// Destination indices (DIs): one per outgoing-interface list, with its next hops and its hardware index.
// Nothing here programs the chip.
#pragma once

#include <memory>
#include <span>

#include "platform/bitfield.h"
#include "tarvik_base/linked.h"
#include "tarvik_base/memory.h"

constexpr uint32_t TARVIK_NO_DEST_INDEX = 0x2000;
// Set in the oiflist index of a RID's alternate DI.
constexpr uint32_t TARVIK_ALT_RID_BIT = 0x80000000;
constexpr uint32_t TARVIK_ROUTERG_OIFLIST = 0x1fffc;

using tarvik_port_array_t = tracked_array<uint32_t>;
using tarvik_di_next_hop_port_array_t = tracked_array<uint32_t>;

struct tarvik_di_next_hop_t {
    tarvik_di_next_hop_t* next;
    uint32_t type;  // 0 or 1
    uint16_t vlan;
    uint16_t dvif;
    // How many earlier hops of the DI have the same VLAN, type and fabric port. It keeps their store keys apart.
    uint16_t ordinal;
    uint32_t fab_port;                          // not 0: the hop stands for a fabric-extender port
    tarvik_di_next_hop_port_array_t phy_ports;  // ascending
    // The card layer's; stored with the hop.
    uint32_t nh_word1;
    uint32_t nh_word2;
    uint8_t nh_flag;
};

inline uint16_t num_ports(const tarvik_di_next_hop_t& hop) { return static_cast<uint16_t>(hop.phy_ports.size()); }

// Frees a hop and all that follow it.
void tarvik_di_nh_free(tarvik_di_next_hop_t* hops);

struct nh_list_deleter {
    void operator()(tarvik_di_next_hop_t* hops) const { tarvik_di_nh_free(hops); }
};
using tarvik_nh_list_t = std::unique_ptr<tarvik_di_next_hop_t, nh_list_deleter>;

// Builds a hop list from front to back.
class nh_list_builder {
public:
    void append(tarvik_nh_list_t hop);
    bool empty() const { return !list_; }
    tarvik_nh_list_t take() { return std::move(list_); }

private:
    tarvik_nh_list_t list_;
    tarvik_di_next_hop_t* last_ = nullptr;
};

struct tarvik_route_t;
struct tarvik_di_t;

// A route's pointer to a DI. The DI lists the pointers that name it, so that a RID delete reaches the routes on its
// DIs without a walk, and a freed DI is named by none.
class tarvik_di_ref_t {
public:
    tarvik_di_ref_t() = default;
    tarvik_di_ref_t(const tarvik_di_ref_t&) = delete;
    tarvik_di_ref_t& operator=(const tarvik_di_ref_t&) = delete;
    ~tarvik_di_ref_t() { reset(nullptr); }

    // `route` is the one that holds this pointer.
    void reset(tarvik_di_t* di, tarvik_route_t* route = nullptr);
    tarvik_di_t* get() const { return di_; }
    tarvik_route_t* route() const { return route_; }
    // The DI's next user.
    const tarvik_di_ref_t* next() const { return next_; }

private:
    tarvik_di_t* di_ = nullptr;
    tarvik_route_t* route_ = nullptr;
    tarvik_di_ref_t* next_ = nullptr;
    tarvik_di_ref_t** link_ = nullptr;  // the one that points here
};

// The pointers that name a DI; they are cleared when it goes.
class tarvik_di_users_t {
public:
    tarvik_di_users_t() = default;
    tarvik_di_users_t(const tarvik_di_users_t&) = delete;
    tarvik_di_users_t& operator=(const tarvik_di_users_t&) = delete;
    ~tarvik_di_users_t() {
        while (first) first->reset(nullptr);
    }

    tarvik_di_ref_t* first = nullptr;
};

struct tarvik_di_t {
    // A shared fabric-module DI lies in a hash node's bucket; all three are null otherwise.
    tarvik_di_t* next;
    tarvik_di_t* prev;
    struct tarvik_fm_di_hash_node_t* hash_node;

    uint32_t oiflist_index;
    uint32_t dest_index;
    uint32_t ref_count;      // shared DIs only
    bitfield_ptr dmod_list;  // fabric cards only: the modules that the ports lie behind
    uint16_t num_nhs;
    uint32_t dvp;
    tarvik_nh_list_t nh_list;
    uint32_t pd_info;  // the card layer's

    uint32_t vxlan_vlan;  // 0: not a VXLAN DI
    uint32_t vxlan_ipmc;
    uint32_t vxlan_remap;
    uint32_t vxlan_alt;
    uint32_t retry;  // the card layer sets 1 to have a VXLAN DI programmed again
    uint32_t retry_count;
    uint32_t common_di;  // the oiflist that a VLAN's router-port DI is linked to
    // Restored on an index that the chip no longer programs, as when a life ended between the chip's write and the
    // store's: the next route on the DI programs it again first.
    bool is_off_chip;

    tarvik_di_users_t users;
};

inline auto hops_of(const tarvik_di_t& di) { return linked(di.nh_list.get()); }
inline bool is_shared(const tarvik_di_t& di) { return di.hash_node != nullptr; }

// How a VXLAN hardware word is shown.
constexpr uint32_t vxlan_index(uint32_t word) { return 0x0c002000 - word; }

// The routes that name the DI, as primary or as alternate DI; a route that names it twice comes twice.
template <class Visit>
void for_each_user(const tarvik_di_t& di, Visit visit) {
    for (const tarvik_di_ref_t* user = di.users.first; user; user = user->next()) {
        if (user->route()) visit(*user->route());
    }
}

// Has the card clean up the DI's egress state and frees it. The hardware index is the caller's to release first.
void tarvik_di_free(tarvik_di_t* di);

struct di_deleter {
    void operator()(tarvik_di_t* di) const { tarvik_di_free(di); }
};
using tarvik_di_ptr = std::unique_ptr<tarvik_di_t, di_deleter>;

// A DI without a hardware index, with copies of the hops. Null when it cannot be made whole.
tarvik_di_ptr tarvik_di_alloc(uint32_t oiflist_index, const tarvik_di_next_hop_t* hops);

struct tarvik_nh_params_t {
    uint8_t type;  // anything but 1 becomes 0
    uint16_t vlan;
    uint16_t dvif;
    uint32_t fab_port;
    std::span<const uint32_t> ports;
};

// A list of one hop with its own copy of the ports; null when there is no memory.
tarvik_nh_list_t tarvik_di_create_next_hop(const tarvik_nh_params_t& params);
// Gives the DI copies of the hops and returns their number; 0, and no hops, when a copy fails.
uint16_t tarvik_di_populate_next_hops(tarvik_di_t& di, const tarvik_di_next_hop_t* hops);
void tarvik_di_replace_nh_ports(tarvik_di_next_hop_t* hop, tarvik_di_next_hop_port_array_t ports);

// Merges two ascending arrays; a port that is in both appears once. Empty when there is no memory.
tarvik_port_array_t tarvik_di_phy_ports_union(std::span<const uint32_t> a, std::span<const uint32_t> b);
void tarvik_di_sort(std::span<uint32_t> ports);
int tarvik_oif_cmp(const uint32_t* a, const uint32_t* b);
