// The store ("vell") files: fourteen per context, and the context-info file of the process.
#pragma once

#include "platform/tlv.h"
#include "tarvik_base/operations.h"
#include "tarvik_l2_db/entries.h"
#include "tarvik_vell/layouts.h"

enum vell_type : uint32_t {
    TARVIK_VELL_DRAVO = 48,
    TARVIK_VELL_SNOOP = 49,
    TARVIK_VELL_PENDING = 50,
    TARVIK_VELL_STATIC_MAC = 51,
    TARVIK_VELL_PENDING_MAC = 52,
    TARVIK_VELL_HG = 53,
    TARVIK_VELL_OIF = 54,
    TARVIK_VELL_DI = 55,
    TARVIK_VELL_PROXY_NH_ID = 59,
    TARVIK_VELL_GLOBAL = 63,
    TARVIK_VELL_VXLAN_DI = 68,
    TARVIK_VELL_MET = 70,
    TARVIK_VELL_DI_PD_INFO = 71,
    TARVIK_VELL_VXLAN_ENCAP = 72,
    TARVIK_VELL_VXLAN_VLAN_DB = 73,
};

constexpr uint32_t TARVIK_VELL_SERVICE_BASE = 85;
constexpr uint32_t TARVIK_VELL_SERVICES_PER_DRAVO = 78;
constexpr uint32_t TARVIK_VELL_MAX_DBSIZE = 0xa00000;
constexpr vell_handle_t TARVIK_VELL_NO_FILE = 0xffffffff;

constexpr uint32_t vell_service_id(uint32_t type, uint16_t dravo_id) {
    return TARVIK_VELL_SERVICE_BASE + type + TARVIK_VELL_SERVICES_PER_DRAVO * (dravo_id - 1U);
}

// A descriptor with the framework's defaults for all that tarvik does not decide.
ezo_vell_service_t describe_service(uint32_t service_id, const char* name);

// Both are valid until their next call, and null for a type without a per-context file.
const char* tarvik_vell_file_name(uint32_t type, uint16_t dravo_id);
const char* tarvik_vell_uri(uint16_t dravo_id, uint32_t type);

// The file's handle, which is 0 while it is not open; TARVIK_VELL_NO_FILE when there is no such file or context.
vell_handle_t tarvik_vell_get_service(uint32_t type, uint16_t dravo_id);

// Whether the file is opened with a size limit, past which the store refuses to let it grow.
bool tarvik_vell_has_size_limit(uint32_t type);

// Opening stops at the first failure and leaves the earlier files open.
bool tarvik_vell_open_files(uint16_t dravo_id);
bool tarvik_vell_open_file(vell_type type, uint16_t dravo_id);
// Closing destroys the records.
bool tarvik_vell_close_files(tarvik_dravo_entry_t* dravo);
bool tarvik_vell_destroy(uint16_t dravo_id, uint32_t type);

// Whether an earlier run left a snooping file for the context. The handle is the caller's.
bool tarvik_vell_was_dravo_known(uint16_t dravo_id, vell_handle_t* handle);

// Value sizes. A snooping value is at least TARVIK_VELL_SNOOP_BASE_SIZE; the card layer adds to it and fills
// `tlv_sizes`.
constexpr uint32_t TARVIK_VELL_SNOOP_BASE_SIZE = sizeof(tarvik_vell_snoop_data) + TLV_ARRAY_HEADER_SIZE;
constexpr uint32_t TARVIK_VELL_NH_BASE_SIZE = sizeof(tarvik_vell_nh_data) + TLV_ARRAY_HEADER_SIZE;
uint32_t tarvik_vell_snoop_entries_vsize(tarvik_tlv_sizes_t* tlv_sizes);
uint32_t tarvik_get_global_vell_info_sz();
uint32_t di_pd_info_size();
constexpr uint32_t tarvik_vell_pending_entries_vsize() { return sizeof(tarvik_vell_pending_data); }
constexpr uint32_t tarvik_vell_static_mac_entries_vsize() { return sizeof(tarvik_vell_static_mac_data); }
constexpr uint32_t tarvik_vell_pending_static_mac_entries_vsize() {
    return sizeof(tarvik_vell_pending_static_mac_data);
}
constexpr uint32_t tarvik_get_hg_vell_info_sz() { return sizeof(tarvik_vell_hg_data); }
constexpr uint32_t tarvik_get_proxy_nh_id_vell_info_sz() { return sizeof(tarvik_vell_proxy_nh_data); }
constexpr uint32_t tarvik_get_di_vell_info_sz() { return sizeof(vell_di_info); }
constexpr uint32_t tarvik_get_vxlan_di_vell_info_sz() { return sizeof(tarvik_vell_vxlan_di_data); }
constexpr uint32_t tarvik_vell_dravo_info_vsize() { return sizeof(tarvik_vell_dravo_info); }

// The opener of one file, called with the context id.
template <vell_type Type>
bool vell_opener(uint16_t dravo_id) {
    return tarvik_vell_open_file(Type, dravo_id);
}
inline constexpr auto tarvik_vell_open_snoop_entries_file = vell_opener<TARVIK_VELL_SNOOP>;
inline constexpr auto tarvik_vell_open_pending_entries_file = vell_opener<TARVIK_VELL_PENDING>;
inline constexpr auto tarvik_vell_open_static_mac_entries_file = vell_opener<TARVIK_VELL_STATIC_MAC>;
inline constexpr auto tarvik_vell_open_pending_static_mac_entries_file = vell_opener<TARVIK_VELL_PENDING_MAC>;
inline constexpr auto tarvik_vell_open_hg_entries_file = vell_opener<TARVIK_VELL_HG>;
inline constexpr auto tarvik_vell_open_oif_entries_file = vell_opener<TARVIK_VELL_OIF>;
inline constexpr auto tarvik_vell_open_di_entries_file = vell_opener<TARVIK_VELL_DI>;
inline constexpr auto tarvik_vell_open_proxy_nh_id_entries_file = vell_opener<TARVIK_VELL_PROXY_NH_ID>;
inline constexpr auto tarvik_vell_open_global_entries_file = vell_opener<TARVIK_VELL_GLOBAL>;
inline constexpr auto tarvik_vell_open_vxlan_di_entries_file = vell_opener<TARVIK_VELL_VXLAN_DI>;
inline constexpr auto tarvik_vell_open_met_ptr_entries_file = vell_opener<TARVIK_VELL_MET>;
inline constexpr auto tarvik_vell_open_di_pd_info_entries_file = vell_opener<TARVIK_VELL_DI_PD_INFO>;
inline constexpr auto tarvik_vell_open_vxlan_encap_entries_file = vell_opener<TARVIK_VELL_VXLAN_ENCAP>;
inline constexpr auto tarvik_vell_open_vxlan_vlan_db_entries_file = vell_opener<TARVIK_VELL_VXLAN_VLAN_DB>;
