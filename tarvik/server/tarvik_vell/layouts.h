// The stored records, in host order. A later version of tarvik reads what this one wrote: never move a field.
#pragma once

#include <span>

#include "tarvik_base/address.h"

// In a snooping record: whether the route had a holder when it was stored.
constexpr uint32_t TARVIK_VELL_HAD_HOLDER = 1;
constexpr uint16_t TARVIK_VELL_FLAG_SVI_UP = 0x01;

struct [[gnu::packed]] tarvik_vell_snoop_key {
    uint16_t bd;
    uint32_t group;
    uint32_t source;
};
static_assert(sizeof(tarvik_vell_snoop_key) == 10);

// Followed by a TLV array of the card layer's.
struct tarvik_vell_snoop_data {
    uint16_t vlan;
    uint16_t flag;
    uint32_t hw_ptr;
    uint32_t dest_index;
    uint32_t rid;
    uint32_t alt_dest_index;
    uint32_t alt_rid;
    uint32_t epoch;
};
static_assert(sizeof(tarvik_vell_snoop_data) == 28);
constexpr uint16_t TARVIK_VELL_TLV_ROUTE_DATA = 1;

struct [[gnu::packed]] tarvik_vell_static_mac_key {
    uint16_t bd;
    tarvik_mc_addr_t group;
    tarvik_mc_addr_t source;  // zero
};
static_assert(sizeof(tarvik_vell_static_mac_key) == 42);

struct tarvik_vell_static_mac_data {
    uint16_t vlan;
    uint16_t flag;
    uint32_t hw_ptr;  // the word in the holder
    uint32_t dest_index;
    uint32_t epoch;
    uint32_t rid;
    uint32_t alt_rid;
    uint32_t alt_dest_index;
};
static_assert(sizeof(tarvik_vell_static_mac_data) == 28);

struct [[gnu::packed]] tarvik_vell_pending_key {
    uint32_t rid;
    uint16_t bd;
    uint32_t group;
    uint32_t source;
};
static_assert(sizeof(tarvik_vell_pending_key) == 14);

struct tarvik_vell_pending_data {
    uint16_t vlan;
    uint16_t reserved;
    uint32_t alt_rid;
    uint32_t epoch;
    uint8_t is_svi;
    uint8_t padding[3];
};
static_assert(sizeof(tarvik_vell_pending_data) == 16);

struct [[gnu::packed]] tarvik_vell_pending_static_mac_key {
    uint32_t rid;
    uint16_t bd;
    tarvik_mc_addr_t address;
};
static_assert(sizeof(tarvik_vell_pending_static_mac_key) == 26);

struct tarvik_vell_pending_static_mac_data {
    uint16_t vlan;
    uint16_t reserved;
    uint32_t alt_rid;
    uint32_t epoch;
};
static_assert(sizeof(tarvik_vell_pending_static_mac_data) == 12);

// The types sort DI records ahead of the common-DI records that name them.
enum tarvik_vell_di_key_type : uint32_t {
    TARVIK_VELL_KEY_DI = 1,
    TARVIK_VELL_KEY_NEXT_HOP = 2,
    TARVIK_VELL_KEY_VXLAN_DI = 2,
    TARVIK_VELL_KEY_DI_PD_INFO = 3,
    TARVIK_VELL_KEY_COMMON_DI = 4,
    // A fabric module's shared DI, keyed by its hardware index: it has no oiflist index.
    TARVIK_VELL_KEY_SHARED_DI = 5,
    // A hardware index that the card refused to take back, keyed by the index: its DI is gone.
    TARVIK_VELL_KEY_UNRELEASED_INDEX = 6,
    // The index of a deleted RID's DI that routes on the chip still use, keyed by the index. Its value is that of an
    // index still to release.
    TARVIK_VELL_KEY_KEPT_DI = 7,
    // A route of a context that went, which the chip kept, keyed by a number of its own: nothing else names it.
    TARVIK_VELL_KEY_LEFT_ROUTE = 8,
};

struct tarvik_vell_di_key {
    uint32_t key_type;
    uint32_t oiflist_index;
};
static_assert(sizeof(tarvik_vell_di_key) == 8);

struct vell_di_info {
    uint16_t num_nhs;
    uint16_t reserved;
    uint32_t dest_index;
};
static_assert(sizeof(vell_di_info) == 8);

struct tarvik_vell_shared_di_data {
    uint32_t ref_count;
    uint8_t modules[32];  // module m is bit m % 8 of byte m / 8
};
static_assert(sizeof(tarvik_vell_shared_di_data) == 36);

struct tarvik_vell_unreleased_index_data {
    uint32_t oiflist_index;  // of the DI that held it
    uint32_t pd_info;        // the card layer's word of that DI
};
static_assert(sizeof(tarvik_vell_unreleased_index_data) == 8);

struct tarvik_vell_left_route_data {
    uint16_t dravo_id;
    uint16_t bd;
    uint16_t vlan;
    uint8_t is_mac;
    uint8_t reserved;
    uint32_t group;  // 0 with source 0: the VLAN's flooding route
    uint32_t source;
    tarvik_mac_t mac;
    uint16_t reserved2;
};
static_assert(sizeof(tarvik_vell_left_route_data) == 24);

struct tarvik_vell_common_di_data {
    uint32_t common_di;
};
static_assert(sizeof(tarvik_vell_common_di_data) == 4);

struct tarvik_vell_nh_key {
    tarvik_vell_di_key di;
    uint16_t vlan;
    uint16_t ordinal;
    uint32_t type;
    uint32_t fab_port;
};
static_assert(sizeof(tarvik_vell_nh_key) == 20);

// Followed by a TLV array with the ports.
struct [[gnu::packed]] tarvik_vell_nh_data {
    uint32_t type;
    uint16_t vlan;
    uint16_t dvif;
    uint32_t nh_word1;
    uint32_t fab_port;
    uint16_t num_ports;
    uint32_t nh_word2;
    uint8_t nh_flag;
};
static_assert(sizeof(tarvik_vell_nh_data) == 23);
constexpr uint16_t TARVIK_VELL_TLV_PORTS = 2;

struct tarvik_vell_vxlan_di_data {
    uint32_t oiflist_index;
    uint32_t dest_index;
    uint32_t vxlan_vlan;
    uint32_t ipmc;
    uint32_t remap;
    uint32_t alt;
    uint32_t reserved;
};
static_assert(sizeof(tarvik_vell_vxlan_di_data) == 28);

// The value of a DI's platform record belongs to the card layer, which gives its size and fills it.
using tarvik_vell_di_pd_info_data = std::span<uint8_t>;

struct tarvik_vell_hg_key {
    uint32_t key_type = 1;
    uint8_t unit;
    uint8_t port;
    uint16_t reserved;
};
static_assert(sizeof(tarvik_vell_hg_key) == 8);

struct tarvik_vell_hg_data {
    uint8_t rslot;
    uint8_t runit;
    uint8_t remote_is_ns;
};
static_assert(sizeof(tarvik_vell_hg_data) == 3);

enum tarvik_vell_proxy_key_type : uint32_t { TARVIK_VELL_KEY_PROXY_EGRESS = 1, TARVIK_VELL_KEY_PROXY_ENCAP = 2 };

struct tarvik_vell_proxy_nh_key {
    uint32_t key_type;
    uint8_t asic;
    uint8_t reserved[3];
};
static_assert(sizeof(tarvik_vell_proxy_nh_key) == 8);

struct tarvik_vell_proxy_nh_data {
    uint32_t id;
    uint8_t num_asics;
    uint8_t reserved[3];
};
static_assert(sizeof(tarvik_vell_proxy_nh_data) == 8);

// The card layer writes the global records, and only it knows their values.
enum tarvik_vell_global_key_type : uint8_t {
    TARVIK_VELL_KEY_VXLAN_EGRESS = 1,
    TARVIK_VELL_KEY_VXLAN_ENCAP = 2,
    TARVIK_VELL_KEY_BUD_NODE = 3,
};

struct tarvik_vell_global_key {
    uint8_t key_type;
    uint8_t slot;
    uint8_t card_bytes[4];
};
static_assert(sizeof(tarvik_vell_global_key) == 6);
constexpr uint32_t TARVIK_VELL_EGR_OR_ENCAP_SIZE = 16;
constexpr uint32_t TARVIK_VELL_VXLAN_IPMC_SIZE = 168;

// The value of a context's record; its key is the context id.
struct tarvik_vell_dravo_info {
    uint32_t state;
};
static_assert(sizeof(tarvik_vell_dravo_info) == 4);
