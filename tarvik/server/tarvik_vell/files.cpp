/*
 * Opens, names, sizes, limits and destroys the store files of a context, driven by one table with
 * a row per file type. Opening walks the table: each file is described, given its key and value
 * sizes and installed; then its handle is looked up and kept in the context's entry, and a size
 * limit is set where the row has one. The files of all contexts are installed under the default
 * context, so only the service id and the name tell them apart. Closing goes by service id in an
 * order of its own and then clears the kept handles. The size functions at the end ask the card
 * layer for what it adds.
 */
#include "tarvik_vell/files.h"

#include <syslog.h>

#include "platform/ezo.h"
#include "tarvik_base/log.h"
#include "tarvik_l2_db/contexts.h"

namespace {

using service_t = ezo_vell_service_t;
using files_t = tarvik_vell_files_t;

// All that differs between files is in its row. A new file needs a row in `files`, a place in
// `closing_order` and a handle member in `tarvik_vell_files_t`.
struct file_t {
    vell_type type;
    const char* name;
    const char* opener;  // the name that heads the opener's own lines
    // A pointer to member, so that one constant table serves the handles of every context.
    vell_handle_t files_t::*handle;
    // Runs at each install and not when the table is built, since some sizes are known only to the
    // card layer.
    void (*set_sizes)(service_t&);
    const char* open_error;
    const char* limit_error;  // null: the file has no size limit
};

// For layouts whose size is fixed at compile time, as the value size is a template argument.
template <class Key, uint32_t ValueSize>
void fixed_sizes(service_t& service) {
    service.key_size = sizeof(Key);
    service.value_size = ValueSize;
}

// For files whose key and value are both laid out by the card layer. The template arguments pick
// which pair of its size functions to ask.
template <auto KeySize, auto ValueSize>
void card_sizes(service_t& service) {
    (platform_info.*KeySize)(&service.key_size);
    (platform_info.*ValueSize)(&service.value_size);
}

// The size function also reports the sizes of the single TLVs; only the total is needed here, so
// those are dropped.
void snoop_sizes(service_t& service) {
    tarvik_tlv_sizes_t tlv_sizes{};
    service.key_size = sizeof(tarvik_vell_snoop_key);
    service.value_size = tarvik_vell_snoop_entries_vsize(&tlv_sizes);
}

// The key is the common DI key; only the value's size is up to the card layer.
void pd_info_sizes(service_t& service) {
    service.key_size = sizeof(tarvik_vell_di_key);
    tarvik_platform_info.get_vell_di_pd_info_sz(&service.value_size);
}

void global_sizes(service_t& service) {
    service.key_size = sizeof(tarvik_vell_global_key);
    service.value_size = tarvik_get_global_vell_info_sz();
}

// Shared by five rows, so this text alone does not tell which file failed. The row's `open_error`,
// logged next by `tarvik_vell_open_files`, does.
constexpr const char* di_limit_error = "Failed to set the MAX VELL2 DB size for di";

// In opening order.
constexpr file_t files[] = {
    {TARVIK_VELL_PROXY_NH_ID, "tarvik_proxy_nh_id", "tarvik_vell_open_proxy_nh_id_entries_file", &files_t::proxy_nh_id,
     fixed_sizes<tarvik_vell_proxy_nh_key, tarvik_get_proxy_nh_id_vell_info_sz()>,
     "%s: Error opening proxy nh id entries file\n", "Failed to set the MAX VELL2 DB size for proxy nh id"},
    {TARVIK_VELL_HG, "tarvik_hg", "tarvik_vell_open_hg_entries_file", &files_t::hg,
     fixed_sizes<tarvik_vell_hg_key, tarvik_get_hg_vell_info_sz()>, "%s: Error opening hg entries file\n",
     "Failed to set the MAX VELL2 DB size for hg"},
    {TARVIK_VELL_OIF, "tarvik_oif", "tarvik_vell_open_oif_entries_file", &files_t::oif,
     fixed_sizes<tarvik_vell_nh_key, TARVIK_VELL_NH_BASE_SIZE>, "%s: Error opening oif entries file\n", di_limit_error},
    {TARVIK_VELL_DI, "tarvik_oiflist_di", "tarvik_vell_open_di_entries_file", &files_t::oiflist_di,
     fixed_sizes<tarvik_vell_di_key, tarvik_get_di_vell_info_sz()>, "%s: Error opening di entries file\n",
     di_limit_error},
    {TARVIK_VELL_VXLAN_DI, "tarvik_oiflist_vxlan_di", "tarvik_vell_open_vxlan_di_entries_file",
     &files_t::oiflist_vxlan_di, fixed_sizes<tarvik_vell_di_key, tarvik_get_vxlan_di_vell_info_sz()>,
     "%s: Error opening vxlan di entries file\n", di_limit_error},
    {TARVIK_VELL_DI_PD_INFO, "tarvik_oiflist_di_pd_info", "tarvik_vell_open_di_pd_info_entries_file",
     &files_t::oiflist_di_pd_info, pd_info_sizes, "%s: Error opening di_pd_info entries file\n", di_limit_error},
    {TARVIK_VELL_MET, "tarvik_met", "tarvik_vell_open_met_ptr_entries_file", &files_t::met,
     card_sizes<&platform_info_t::get_met_vell_key_sz, &platform_info_t::get_met_vell_info_sz>,
     "%s: Error opening met_ptr entries file\n", di_limit_error},
    {TARVIK_VELL_VXLAN_ENCAP, "tarvik_vxlan_encap", "tarvik_vell_open_vxlan_encap_entries_file", &files_t::vxlan_encap,
     card_sizes<&platform_info_t::get_vxlan_encap_vell_key_sz, &platform_info_t::get_vxlan_encap_vell_info_sz>,
     "%s: Error opening vxlan encap file\n", "Failed to set the MAX VELL2 DB size for vxlan encap"},
    {TARVIK_VELL_VXLAN_VLAN_DB, "tarvik_vxlan_vlan_db", "tarvik_vell_open_vxlan_vlan_db_entries_file",
     &files_t::vxlan_vlan_db,
     card_sizes<&platform_info_t::get_vxlan_vlan_db_vell_key_sz, &platform_info_t::get_vxlan_vlan_db_vell_info_sz>,
     "%s: Error opening vxlan vlan db file\n", "Failed to set the MAX VELL2 DB size for vxlan vlan db"},
    {TARVIK_VELL_SNOOP, "snoop_entries", "tarvik_vell_open_snoop_entries_file", &files_t::snoop_entries, snoop_sizes,
     "%s: Error opening snoop entries file\n"},
    {TARVIK_VELL_PENDING, "pending", "tarvik_vell_open_pending_entries_file", &files_t::pending,
     fixed_sizes<tarvik_vell_pending_key, tarvik_vell_pending_entries_vsize()>,
     "%s: Error opening pending entries file\n"},
    {TARVIK_VELL_STATIC_MAC, "static_mac", "tarvik_vell_open_static_mac_entries_file", &files_t::static_mac,
     fixed_sizes<tarvik_vell_static_mac_key, tarvik_vell_static_mac_entries_vsize()>,
     "%s: Error opening static mac entries file\n"},
    {TARVIK_VELL_PENDING_MAC, "static_mac_pending", "tarvik_vell_open_pending_static_mac_entries_file",
     &files_t::static_mac_pending,
     fixed_sizes<tarvik_vell_pending_static_mac_key, tarvik_vell_pending_static_mac_entries_vsize()>,
     "%s: Error opening pending static mac entries file\n"},
    {TARVIK_VELL_GLOBAL, "tarvik_global", "tarvik_vell_open_global_entries_file", &files_t::global, global_sizes,
     "%s: Error opening tarvik global file\n", "Failed to set the MAX VELL2 DB size for global"},
};

// Every type in `files` must be listed here once: a type left out would keep its file after the
// context is closed.
constexpr vell_type closing_order[] = {
    TARVIK_VELL_SNOOP,       TARVIK_VELL_PENDING,       TARVIK_VELL_STATIC_MAC, TARVIK_VELL_PENDING_MAC,
    TARVIK_VELL_DI,          TARVIK_VELL_OIF,           TARVIK_VELL_HG,         TARVIK_VELL_PROXY_NH_ID,
    TARVIK_VELL_GLOBAL,      TARVIK_VELL_VXLAN_DI,      TARVIK_VELL_DI_PD_INFO, TARVIK_VELL_MET,
    TARVIK_VELL_VXLAN_ENCAP, TARVIK_VELL_VXLAN_VLAN_DB,
};
// Compares the counts only. A type listed twice in place of another would still compile.
static_assert(std::size(closing_order) == std::size(files));

// Null for a type without a row, such as TARVIK_VELL_DRAVO, whose file belongs to the process and
// not to a context.
const file_t* file_of(uint32_t type) {
    for (const file_t& file : files) {
        if (file.type == type) return &file;
    }
    return nullptr;
}

// For these three, the line of `tarvik_vell_open_files` is the only one.
bool installs_quietly(vell_type type) {
    return type == TARVIK_VELL_PENDING || type == TARVIK_VELL_STATIC_MAC || type == TARVIK_VELL_PENDING_MAC;
}

bool install(const file_t& file, tarvik_dravo_entry_t& dravo) {
    // The name lies in the static buffer of `tarvik_vell_file_name`, so nothing before the install
    // may call that function again. The ids of two contexts lie 78 apart: type 49 is 85 + 49 = 134
    // for context 1 and 212 for context 2. The types span less than 78, so ids do not collide.
    service_t service =
        describe_service(vell_service_id(file.type, dravo.dravo_id), tarvik_vell_file_name(file.type, dravo.dravo_id));
    file.set_sizes(service);
    if (ezo_vell_entry_install(&ezo_global, TARVIK_DEFAULT_DRAVO, service) != VELL_OK) {
        if (!installs_quietly(file.type))
            TARVIK_ERROR("%s: Entry Install failed for dravo %d\n", file.opener, dravo.dravo_id);
        return false;
    }
    vell_handle_t handle = 0;
    // The install gives no handle back, so it is looked up by service id. The context's entry is
    // written only when this succeeds; until then the handle keeps its old value.
    if (ezo_vell_service_get(service.service_id, &handle) != VELL_OK) {
        if (file.type == TARVIK_VELL_GLOBAL)
            TARVIK_ERROR("%s: ezo_vell_service_get failed for dravo %d\n", file.opener, dravo.dravo_id);
        return false;
    }
    dravo.files.*file.handle = handle;
    return true;
}

}  // namespace

// Leaves the key and value sizes to the caller, who has to set them before the install.
ezo_vell_service_t describe_service(uint32_t service_id, const char* name) {
    constexpr uint32_t service_kind = 4;
    service_t service{};
    // The defaults have to come first, as they would otherwise be free to overwrite the fields set
    // below.
    ezo_global_vell_service_default_arg(&service);
    service.service_id = service_id;
    service.kind = service_kind;
    service.name = name;
    return service;
}

// Type 49 of context 2 gives "snoop_entries_dravo_2". The buffer is shared by all callers, so a
// name that is to last must be copied.
const char* tarvik_vell_file_name(uint32_t type, uint16_t dravo_id) {
    static char name[255];
    const file_t* const file = file_of(type);
    if (!file) return nullptr;
    std::snprintf(name, sizeof name, "%s_dravo_%d", file->name, dravo_id);
    return name;
}

// Takes the context first and the type second, the reverse of `tarvik_vell_file_name`; both are
// integers, so swapped arguments compile. Type 49 of context 2 gives
// "volatile:/dev/shm/tarvik_snoop_entries_dravo_2". The buffer is separate from the name's,
// because the name is read while this one is written.
const char* tarvik_vell_uri(uint16_t dravo_id, uint32_t type) {
    static char uri[255];
    const char* const name = tarvik_vell_file_name(type, dravo_id);
    return name && std::snprintf(uri, sizeof uri, "volatile:/dev/shm/%s_%s", "tarvik", name) > 0 ? uri : nullptr;
}

vell_handle_t tarvik_vell_get_service(uint32_t type, uint16_t dravo_id) {
    const file_t* const file = file_of(type);
    const tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    // `->` binds tighter than `.*`, so this reads the member that `file->handle` selects in
    // `dravo->files`.
    return file && dravo ? dravo->files.*file->handle : TARVIK_VELL_NO_FILE;
}

bool tarvik_vell_has_size_limit(uint32_t type) {
    const file_t* const file = file_of(type);
    return file && file->limit_error;
}

bool tarvik_vell_open_file(vell_type type, uint16_t dravo_id) {
    const file_t* const file = file_of(type);
    tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    if (!file || !dravo || !install(*file, *dravo)) return false;
    if (type == TARVIK_VELL_GLOBAL) TARVIK_TRACE("Set up of vell_service_global_entries is ok \n");

    // The limit is set through the handle, so the install has to come first. If setting it fails,
    // the file stays installed and its handle stays in the entry although the result is false.
    if (file->limit_error && vell2_set_max_dbsize(dravo->files.*file->handle, TARVIK_VELL_MAX_DBSIZE) != VELL_OK) {
        TARVIK_ERROR("%s", file->limit_error);
        dakor_syslog(LOG_CRIT, file->limit_error);
        return false;
    }
    if (type == TARVIK_VELL_GLOBAL) TARVIK_TRACE("success\n");
    return true;
}

bool tarvik_vell_open_files(uint16_t dravo_id) {
    for (const file_t& file : files) {
        if (tarvik_vell_open_file(file.type, dravo_id)) continue;
        TARVIK_ERROR(file.open_error, __func__);
        return false;
    }
    return true;
}

// Goes by service id and leaves the handle in the context's entry alone. A caller that destroys a
// single file has to see to that handle.
bool tarvik_vell_destroy(uint16_t dravo_id, uint32_t type) {
    if (ezo_dravo_vell_close_and_destroy(TARVIK_DEFAULT_DRAVO, vell_service_id(type, dravo_id)) == VELL_OK) return true;
    TARVIK_ERROR("ERROR - failed to close VELL file for dravo %d\n", dravo_id);
    return false;
}

bool tarvik_vell_close_files(tarvik_dravo_entry_t* dravo) {
    if (!dravo) return false;
    // A file that fails to close is logged and the rest are still closed. The result stays true,
    // as it tells only whether there was a context.
    for (const vell_type type : closing_order) tarvik_vell_destroy(dravo->dravo_id, type);
    // Back to 0, which the readers take as "not open", so that no destroyed file is used through
    // an old handle.
    dravo->files = {};
    return true;
}

// Tries to open the snooping file by its URI and takes success as the sign that the context
// existed. `*handle` is written on failure too, so look at the result before using it.
bool tarvik_vell_was_dravo_known(uint16_t dravo_id, vell_handle_t* handle) {
    if (!handle) return false;
    vell_status_t error = VELL_OK;
    *handle = ezo_wrap_vell_open(tarvik_vell_uri(dravo_id, TARVIK_VELL_SNOOP), &error);
    return error == VELL_OK;
}

// The card layer adds its part to the fixed base; if it adds nothing, the base size stands.
uint32_t tarvik_vell_snoop_entries_vsize(tarvik_tlv_sizes_t* tlv_sizes) {
    uint32_t extra_size = 0;
    tarvik_platform_info.get_vell_snoop_pd_info_sz(&extra_size, tlv_sizes);
    return TARVIK_VELL_SNOOP_BASE_SIZE + extra_size;
}

// Used both to size a new record and to check a stored one, so the card layer must give the same
// answer each time, or the readers will skip the stored records.
uint32_t di_pd_info_size() {
    uint32_t size = 0;
    tarvik_platform_info.get_vell_di_pd_info_sz(&size);
    return size;
}

uint32_t tarvik_get_global_vell_info_sz() {
    // The file holds two kinds of value but has one value size, so the larger of the two is taken.
    constexpr uint32_t size = std::max(TARVIK_VELL_EGR_OR_ENCAP_SIZE, TARVIK_VELL_VXLAN_IPMC_SIZE);
    TARVIK_TRACE("selected vell_data_sz[%d] egr_or_encap_size[%d] tarvik_vell_vxlan_ipmc size[%d] \n", size,
                 TARVIK_VELL_EGR_OR_ENCAP_SIZE, TARVIK_VELL_VXLAN_IPMC_SIZE);
    return size;
}
