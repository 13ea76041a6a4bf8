// Reading a store file from its first record to its last. The position is the store's cursor of that file, and what
// is handed out lies in the store's memory until the cursor moves. Lengths are the caller's to check.
#pragma once

#include <optional>

#include "platform/vell.h"
#include "tarvik_vell/layouts.h"

struct vell_record_t {
    bytes key;
    bytes value;
};

// Null at the end, on a failure, and for a file that is not open.
const vell_datum_t* tarvik_vell_get_first_key(const vell_handle_t* file);
const vell_datum_t* tarvik_vell_get_next_key(const vell_handle_t* file);

// One step of a file's walk, called with the file's handle. The files differ only in what their steps log.
struct vell_step_t {
    enum kind_t { ROUTES_OR_DIS, DI_DATA_OR_PENDING, FIXED_SIZE, GLOBAL, CONTEXTS };

    std::optional<vell_record_t> operator()(const vell_handle_t* file) const;

    kind_t kind;
    const char* first_name;  // null for a step to the next record
};

// clang-format off
inline constexpr vell_step_t
    vell_first_snoop_entry{vell_step_t::ROUTES_OR_DIS, "tarvik_vell_get_first_snoop_entry"},
    vell_next_snoop_entry{vell_step_t::ROUTES_OR_DIS},
    vell_first_di_entry{vell_step_t::ROUTES_OR_DIS, "tarvik_vell_get_first_di_entry"},
    vell_next_di_entry{vell_step_t::ROUTES_OR_DIS},
    vell_first_vxlan_di_entry{vell_step_t::DI_DATA_OR_PENDING, "tarvik_vell_get_first_vxlan_di_entry"},
    vell_next_vxlan_di_entry{vell_step_t::DI_DATA_OR_PENDING},
    vell_first_di_pd_info_entry{vell_step_t::DI_DATA_OR_PENDING, "tarvik_vell_get_first_di_pd_info_entry"},
    vell_next_di_pd_info_entry{vell_step_t::DI_DATA_OR_PENDING},
    vell_first_pending_entry{vell_step_t::DI_DATA_OR_PENDING, "tarvik_vell_get_first_pending_entry"},
    vell_next_pending_entry{vell_step_t::DI_DATA_OR_PENDING},
    vell_first_static_mac_entry{vell_step_t::FIXED_SIZE, "tarvik_vell_get_first_static_mac_entry"},
    vell_next_static_mac_entry{vell_step_t::FIXED_SIZE},
    vell_first_pending_static_mac_entry{vell_step_t::FIXED_SIZE,
                                                   "tarvik_vell_get_first_pending_static_mac_entry"},
    vell_next_pending_static_mac_entry{vell_step_t::FIXED_SIZE},
    vell_first_proxy_nh_id{vell_step_t::FIXED_SIZE, "tarvik_vell_get_first_proxy_nh_id"},
    vell_next_proxy_nh_id{vell_step_t::FIXED_SIZE},
    vell_first_hg{vell_step_t::FIXED_SIZE, "tarvik_vell_get_first_hg"},
    vell_next_hg{vell_step_t::FIXED_SIZE},
    vell_first_global{vell_step_t::GLOBAL, "tarvik_vell_get_first_global"},
    vell_next_global{vell_step_t::GLOBAL},
    vell_first_dravo{vell_step_t::CONTEXTS, "tarvik_vell_get_first_dravo"},
    vell_next_dravo{vell_step_t::CONTEXTS};
// clang-format on

// The walks of the card layer and the host, one pair per file but the context list, called with the file's handle:
// each takes the first or the next record and answers 1, or 0 at the end, on a failure or without a buffer. A record
// that has not the sizes of its file is skipped with an ERROR line, so that what is copied always fits. A value that
// is handed out lies in the store's memory until the cursor moves.
uint32_t tarvik_vell_get_first_snoop_entry(const vell_handle_t* file, tarvik_vell_snoop_key* key, const uint8_t** value,
                                           uint32_t* value_length);
uint32_t tarvik_vell_get_next_snoop_entry(const vell_handle_t* file, tarvik_vell_snoop_key* key, const uint8_t** value,
                                          uint32_t* value_length);
// The value of these three is of the file's size: a `vell_di_info`, a `tarvik_vell_vxlan_di_data`, and what the card
// layer stores of a DI.
uint32_t tarvik_vell_get_first_di_entry(const vell_handle_t* file, tarvik_vell_di_key* key, const uint8_t** value);
uint32_t tarvik_vell_get_next_di_entry(const vell_handle_t* file, tarvik_vell_di_key* key, const uint8_t** value);
uint32_t tarvik_vell_get_first_vxlan_di_entry(const vell_handle_t* file, tarvik_vell_di_key* key,
                                              const uint8_t** value);
uint32_t tarvik_vell_get_next_vxlan_di_entry(const vell_handle_t* file, tarvik_vell_di_key* key, const uint8_t** value);
uint32_t tarvik_vell_get_first_di_pd_info_entry(const vell_handle_t* file, tarvik_vell_di_key* key,
                                                const uint8_t** value);
uint32_t tarvik_vell_get_next_di_pd_info_entry(const vell_handle_t* file, tarvik_vell_di_key* key,
                                               const uint8_t** value);
uint32_t tarvik_vell_get_first_pending_entry(const vell_handle_t* file, tarvik_vell_pending_key* key,
                                             tarvik_vell_pending_data* value);
uint32_t tarvik_vell_get_next_pending_entry(const vell_handle_t* file, tarvik_vell_pending_key* key,
                                            tarvik_vell_pending_data* value);
uint32_t tarvik_vell_get_first_static_mac_entry(const vell_handle_t* file, tarvik_vell_static_mac_key* key,
                                                tarvik_vell_static_mac_data* value);
uint32_t tarvik_vell_get_next_static_mac_entry(const vell_handle_t* file, tarvik_vell_static_mac_key* key,
                                               tarvik_vell_static_mac_data* value);
uint32_t tarvik_vell_get_first_pending_static_mac_entry(const vell_handle_t* file,
                                                        tarvik_vell_pending_static_mac_key* key,
                                                        tarvik_vell_pending_static_mac_data* value);
uint32_t tarvik_vell_get_next_pending_static_mac_entry(const vell_handle_t* file,
                                                       tarvik_vell_pending_static_mac_key* key,
                                                       tarvik_vell_pending_static_mac_data* value);
uint32_t tarvik_vell_get_first_proxy_nh_id(const vell_handle_t* file, tarvik_vell_proxy_nh_key* key,
                                           tarvik_vell_proxy_nh_data* value);
uint32_t tarvik_vell_get_next_proxy_nh_id(const vell_handle_t* file, tarvik_vell_proxy_nh_key* key,
                                          tarvik_vell_proxy_nh_data* value);
uint32_t tarvik_vell_get_first_hg(const vell_handle_t* file, tarvik_vell_hg_key* key, tarvik_vell_hg_data* value);
uint32_t tarvik_vell_get_next_hg(const vell_handle_t* file, tarvik_vell_hg_key* key, tarvik_vell_hg_data* value);
// The context list, always the file of `dravo_vell_service`: a context's id and its last readiness state.
uint32_t tarvik_vell_get_first_dravo(uint16_t* dravo_id, tarvik_vell_dravo_info* info);
uint32_t tarvik_vell_get_next_dravo(uint16_t* dravo_id, tarvik_vell_dravo_info* info);
// The card layer's own records, of any size; nothing is copied, and the key's length is cut to 8 bits.
uint32_t tarvik_vell_get_first_global(const vell_handle_t* file, const uint8_t** key, uint8_t* key_length,
                                      const uint8_t** value, uint32_t* value_length);
uint32_t tarvik_vell_get_next_global(const vell_handle_t* file, const uint8_t** key, uint8_t* key_length,
                                     const uint8_t** value, uint32_t* value_length);

// A file as a range of its records.
class vell_records {
public:
    vell_records(const vell_handle_t& file, const vell_step_t& first, const vell_step_t& next)
        : file_(&file), next_(&next), record_(first(file_)) {}

    bool empty() const { return !record_; }
    vell_records begin() const { return *this; }
    static std::nullopt_t end() { return std::nullopt; }
    const vell_record_t& operator*() const { return *record_; }
    void operator++() { record_ = (*next_)(file_); }
    bool operator!=(std::nullopt_t) const { return !empty(); }

private:
    const vell_handle_t* file_;
    const vell_step_t* next_;
    std::optional<vell_record_t> record_;
};

// Logs that the record is skipped for its size, and counts it when there is a counter.
void skip_misfit(const vell_record_t& record, uint32_t* error_counter, const char* reader = __builtin_FUNCTION());

template <class Key, class Value>
struct typed_record_t {
    Key key;
    Value value;
};

// A record of fixed size; nothing, after `skip_misfit`, for any other.
template <class Key, class Value>
std::optional<typed_record_t<Key, Value>> read_record(const vell_record_t& record, uint32_t* error_counter,
                                                      const char* reader = __builtin_FUNCTION()) {
    if (record.key.size() == sizeof(Key) && record.value.size() == sizeof(Value)) {
        return {{load<Key>(record.key), load<Value>(record.value)}};
    }
    skip_misfit(record, error_counter, reader);
    return std::nullopt;
}
