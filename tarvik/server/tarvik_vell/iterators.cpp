/*
 * Walks the store files record by record, through a pair of first and next functions per file.
 * Each call runs a step that moves the file's position and reads the key and value there; records
 * whose lengths do not fit the expected types are logged and passed over. The result is 1 with the
 * out-values filled, or 0 when nothing more can be read. The position belongs to the open file and
 * not to the caller, so a walk starts with the first function, and two walks over one handle
 * disturb each other.
 */
#include "tarvik_vell/iterators.h"

#include "tarvik_base/log.h"
#include "tarvik_vell/context_info.h"
#include "tarvik_vell/files.h"

namespace {

// A null pointer and a handle of 0, which marks a file that is not open, both read as an empty
// file.
const vell_datum_t* move_to_key(const vell_handle_t* file, vell_location_t location) {
    if (!file || *file == 0) return nullptr;
    const bool is_first = location == VELL_FIRST;
    // Failing to move is also how a walk ends after the last record, hence a trace and not an
    // error.
    if (vell2_move2location(*file, location) != VELL_OK) {
        TARVIK_TRACE(is_first ? "first key missing \n" : " m2l failed while getting next key ");
        return nullptr;
    }
    vell_status_t status = VELL_OK;
    // Reads the key at the position just set, so the move has to come first.
    const vell_datum_t* const key = vell2_getkey(*file, &status);
    if (status == VELL_OK) return key;
    TARVIK_TRACE(is_first ? "getkey failed for service %d error %s\n" : " getkey failed for service %d error %s", *file,
                 faultx2str(status));
    return nullptr;
}

// Only tells why a step gave no record; it changes nothing. Unreadable contexts are logged as
// errors and the rest as traces, and the plain files stay silent on a first step.
void log_unreadable_value(const vell_step_t& step, vell_handle_t file, bytes key) {
    if (step.kind == vell_step_t::CONTEXTS) return TARVIK_ERROR(" VELL getv failed for dravo srv %x\n", file);
    if (step.kind == vell_step_t::GLOBAL) {
        return TARVIK_TRACE(
            step.first_name ? "no global value on first key[%d] \n" : "no global value on next key[%d] \n",
            key.empty() ? 0 : key[0]);
    }
    // `first_name` is set on the steps that start a walk and null on those that go on.
    if (step.first_name) return;
    switch (step.kind) {
        case vell_step_t::ROUTES_OR_DIS: return TARVIK_TRACE(" VELL getv failed for prefix srv %x", file);
        case vell_step_t::DI_DATA_OR_PENDING: return TARVIK_TRACE("VELL getv failed for prefix srv %x", file);
        default: return TARVIK_TRACE("ERROR: VELL getv failed for prefix srv %x", file);
    }
}

}  // namespace

const vell_datum_t* tarvik_vell_get_first_key(const vell_handle_t* file) { return move_to_key(file, VELL_FIRST); }
const vell_datum_t* tarvik_vell_get_next_key(const vell_handle_t* file) { return move_to_key(file, VELL_NEXT); }

// One step of a walk: a set `first_name` goes to the start of the file, a null one goes on from
// the current position. A value that cannot be read gives the same empty result as the end of the
// file, so the walk stops there and later records are not reached.
std::optional<vell_record_t> vell_step_t::operator()(const vell_handle_t* file) const {
    if (!file) return std::nullopt;
    if (first_name && kind != GLOBAL && kind != CONTEXTS) TARVIK_TRACE("In %s\n", first_name);

    const vell_datum_t* const key = first_name ? tarvik_vell_get_first_key(file) : tarvik_vell_get_next_key(file);
    if (!key) {
        if (first_name && kind == GLOBAL) TARVIK_TRACE("no global first key \n");
        return std::nullopt;
    }
    vell_status_t status = VELL_OK;
    // Belongs to the key found above, as both are read at the same position; no move may come
    // between them.
    const vell_datum_t* const value = vell2_getvalue(*file, &status);
    if (status != VELL_OK || !value) {
        log_unreadable_value(*this, *file, vell_bytes(*key));
        return std::nullopt;
    }
    return vell_record_t{vell_bytes(*key), vell_bytes(*value)};
}

// The counter is optional. The readers in this file pass null and only log.
void skip_misfit(const vell_record_t& record, uint32_t* error_counter, const char* reader) {
    TARVIK_ERROR("%s: skipping a stored record of impossible length: key %zu, value %zu bytes\n", reader,
                 record.key.size(), record.value.size());
    if (error_counter) ++*error_counter;
}

namespace {

// The sizes that a record of a file has; no value size for a file whose values differ in size.
struct fit_t {
    // The key length has to match exactly in every file read through this.
    size_t key;
    std::optional<size_t> value;
};

// The record that the step finds, or the first after it that fits. `next` is the file's step to the next record.
std::optional<vell_record_t> fitting_record(const vell_handle_t* file, const vell_step_t& step, const vell_step_t& next,
                                            const fit_t& fit, const char* reader) {
    // Goes on with `next` and not with `step`: repeating a first step would return to the same
    // misfit for ever. If the second of three records has the wrong length, the first call gives
    // record 1 and the next call logs record 2 and gives record 3.
    for (auto record = step(file); record; record = next(file)) {
        // Compares lengths only. A record of another key type whose lengths are the same passes,
        // so a caller reading a file of mixed records has to look at the type in the key.
        if (record->key.size() == fit.key && (!fit.value || record->value.size() == *fit.value)) return record;
        skip_misfit(*record, nullptr, reader);
    }
    return std::nullopt;
}

// For files with fixed layouts: fills the caller's own structs. On 0 both are left untouched.
template <class Key, class Value>
uint32_t copy_record(const vell_handle_t* file, const vell_step_t& step, const vell_step_t& next, Key* key,
                     Value* value, const char* reader) {
    // Tested before the step, so a call with a missing argument does not move the position and
    // lose a record.
    if (!key || !value) return 0;
    // The lengths must equal the two struct sizes, as the loads below read that many bytes.
    const auto record = fitting_record(file, step, next, {sizeof(Key), sizeof(Value)}, reader);
    if (!record) return 0;
    *key = load<Key>(record->key);
    *value = load<Value>(record->value);
    return 1;
}

// As `copy_record`, but the value is handed out as a pointer to its bytes, for the caller to
// decode. An empty `value_size` accepts any length, and the caller then needs `value_length` to
// know where the value ends.
template <class Key>
uint32_t point_at_record(const vell_handle_t* file, const vell_step_t& step, const vell_step_t& next, Key* key,
                         const uint8_t** value, uint32_t* value_length, std::optional<size_t> value_size,
                         const char* reader) {
    if (!key || !value) return 0;
    const auto record = fitting_record(file, step, next, {sizeof(Key), value_size}, reader);
    if (!record) return 0;
    *key = load<Key>(record->key);
    *value = record->value.data();
    // The length is left out for files whose value size is checked anyway.
    if (value_length) *value_length = static_cast<uint32_t>(record->value.size());
    return 1;
}

// Makes no length check, because the keys differ in length here; the caller has to judge both
// lengths before decoding. The key's length is given in 8 bits, so it holds for keys of up to 255
// bytes.
uint32_t point_at_global(const vell_handle_t* file, const vell_step_t& step, const uint8_t** key, uint8_t* key_length,
                         const uint8_t** value, uint32_t* value_length) {
    if (!key || !key_length || !value || !value_length) return 0;
    const auto record = step(file);
    if (!record) return 0;
    *key = record->key.data();
    *key_length = static_cast<uint8_t>(record->key.size());
    *value = record->value.data();
    *value_length = static_cast<uint32_t>(record->value.size());
    return 1;
}

}  // namespace

// Snooping values grow with the card layer's TLVs, so no value size is asked for and the length is
// handed out.
uint32_t tarvik_vell_get_first_snoop_entry(const vell_handle_t* file, tarvik_vell_snoop_key* key, const uint8_t** value,
                                           uint32_t* value_length) {
    return point_at_record(file, vell_first_snoop_entry, vell_next_snoop_entry, key, value, value_length, {}, __func__);
}
uint32_t tarvik_vell_get_next_snoop_entry(const vell_handle_t* file, tarvik_vell_snoop_key* key, const uint8_t** value,
                                          uint32_t* value_length) {
    return point_at_record(file, vell_next_snoop_entry, vell_next_snoop_entry, key, value, value_length, {}, __func__);
}

// The DI file also holds shared, kept, unreleased, common-DI and left-route records. Those with
// values of another length are passed over here; the rest come out and are told apart by the key's
// type.
uint32_t tarvik_vell_get_first_di_entry(const vell_handle_t* file, tarvik_vell_di_key* key, const uint8_t** value) {
    return point_at_record(file, vell_first_di_entry, vell_next_di_entry, key, value, nullptr, sizeof(vell_di_info),
                           __func__);
}
uint32_t tarvik_vell_get_next_di_entry(const vell_handle_t* file, tarvik_vell_di_key* key, const uint8_t** value) {
    return point_at_record(file, vell_next_di_entry, vell_next_di_entry, key, value, nullptr, sizeof(vell_di_info),
                           __func__);
}

uint32_t tarvik_vell_get_first_vxlan_di_entry(const vell_handle_t* file, tarvik_vell_di_key* key,
                                              const uint8_t** value) {
    return point_at_record(file, vell_first_vxlan_di_entry, vell_next_vxlan_di_entry, key, value, nullptr,
                           sizeof(tarvik_vell_vxlan_di_data), __func__);
}
uint32_t tarvik_vell_get_next_vxlan_di_entry(const vell_handle_t* file, tarvik_vell_di_key* key,
                                             const uint8_t** value) {
    return point_at_record(file, vell_next_vxlan_di_entry, vell_next_vxlan_di_entry, key, value, nullptr,
                           sizeof(tarvik_vell_vxlan_di_data), __func__);
}

// The expected size is asked of the card layer at every call. Stored values of any other size are
// skipped.
uint32_t tarvik_vell_get_first_di_pd_info_entry(const vell_handle_t* file, tarvik_vell_di_key* key,
                                                const uint8_t** value) {
    return point_at_record(file, vell_first_di_pd_info_entry, vell_next_di_pd_info_entry, key, value, nullptr,
                           di_pd_info_size(), __func__);
}
uint32_t tarvik_vell_get_next_di_pd_info_entry(const vell_handle_t* file, tarvik_vell_di_key* key,
                                               const uint8_t** value) {
    return point_at_record(file, vell_next_di_pd_info_entry, vell_next_di_pd_info_entry, key, value, nullptr,
                           di_pd_info_size(), __func__);
}

uint32_t tarvik_vell_get_first_pending_entry(const vell_handle_t* file, tarvik_vell_pending_key* key,
                                             tarvik_vell_pending_data* value) {
    return copy_record(file, vell_first_pending_entry, vell_next_pending_entry, key, value, __func__);
}
// Passes the next step twice, since a misfit is passed over in the same way as the walk goes on.
// The other next functions that check lengths do the same.
uint32_t tarvik_vell_get_next_pending_entry(const vell_handle_t* file, tarvik_vell_pending_key* key,
                                            tarvik_vell_pending_data* value) {
    return copy_record(file, vell_next_pending_entry, vell_next_pending_entry, key, value, __func__);
}

uint32_t tarvik_vell_get_first_static_mac_entry(const vell_handle_t* file, tarvik_vell_static_mac_key* key,
                                                tarvik_vell_static_mac_data* value) {
    return copy_record(file, vell_first_static_mac_entry, vell_next_static_mac_entry, key, value, __func__);
}
uint32_t tarvik_vell_get_next_static_mac_entry(const vell_handle_t* file, tarvik_vell_static_mac_key* key,
                                               tarvik_vell_static_mac_data* value) {
    return copy_record(file, vell_next_static_mac_entry, vell_next_static_mac_entry, key, value, __func__);
}

uint32_t tarvik_vell_get_first_pending_static_mac_entry(const vell_handle_t* file,
                                                        tarvik_vell_pending_static_mac_key* key,
                                                        tarvik_vell_pending_static_mac_data* value) {
    return copy_record(file, vell_first_pending_static_mac_entry, vell_next_pending_static_mac_entry, key, value,
                       __func__);
}
uint32_t tarvik_vell_get_next_pending_static_mac_entry(const vell_handle_t* file,
                                                       tarvik_vell_pending_static_mac_key* key,
                                                       tarvik_vell_pending_static_mac_data* value) {
    return copy_record(file, vell_next_pending_static_mac_entry, vell_next_pending_static_mac_entry, key, value,
                       __func__);
}

uint32_t tarvik_vell_get_first_proxy_nh_id(const vell_handle_t* file, tarvik_vell_proxy_nh_key* key,
                                           tarvik_vell_proxy_nh_data* value) {
    return copy_record(file, vell_first_proxy_nh_id, vell_next_proxy_nh_id, key, value, __func__);
}
uint32_t tarvik_vell_get_next_proxy_nh_id(const vell_handle_t* file, tarvik_vell_proxy_nh_key* key,
                                          tarvik_vell_proxy_nh_data* value) {
    return copy_record(file, vell_next_proxy_nh_id, vell_next_proxy_nh_id, key, value, __func__);
}

uint32_t tarvik_vell_get_first_hg(const vell_handle_t* file, tarvik_vell_hg_key* key, tarvik_vell_hg_data* value) {
    return copy_record(file, vell_first_hg, vell_next_hg, key, value, __func__);
}
uint32_t tarvik_vell_get_next_hg(const vell_handle_t* file, tarvik_vell_hg_key* key, tarvik_vell_hg_data* value) {
    return copy_record(file, vell_next_hg, vell_next_hg, key, value, __func__);
}

// The context records lie in one file for the whole process, so there is no file argument and
// there can be only one walk at a time. Finish it before anything else moves through that file.
// The key is the bare 16-bit context id.
uint32_t tarvik_vell_get_first_dravo(uint16_t* dravo_id, tarvik_vell_dravo_info* info) {
    return copy_record(&dravo_vell_service, vell_first_dravo, vell_next_dravo, dravo_id, info, __func__);
}
uint32_t tarvik_vell_get_next_dravo(uint16_t* dravo_id, tarvik_vell_dravo_info* info) {
    return copy_record(&dravo_vell_service, vell_next_dravo, vell_next_dravo, dravo_id, info, __func__);
}

// Stops at the first record that cannot be read, and passes over none for its length.
uint32_t tarvik_vell_get_first_global(const vell_handle_t* file, const uint8_t** key, uint8_t* key_length,
                                      const uint8_t** value, uint32_t* value_length) {
    return point_at_global(file, vell_first_global, key, key_length, value, value_length);
}
uint32_t tarvik_vell_get_next_global(const vell_handle_t* file, const uint8_t** key, uint8_t* key_length,
                                     const uint8_t** value, uint32_t* value_length) {
    return point_at_global(file, vell_next_global, key, key_length, value, value_length);
}
