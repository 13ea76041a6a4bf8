// The store service over the machine's database. A file's handle is its service id.

#include "standin/services/store.h"

#include <algorithm>
#include <unordered_map>

#include "platform/vell.h"
#include "standin/controls.h"
#include "standin/services/machine.h"

using namespace standin;

namespace {

constexpr vell_status_t no_such_file = 0x40480001;
constexpr vell_status_t no_such_record = 0x40480002;
constexpr vell_status_t refused = 0x40480005;

constexpr size_t longest_key = 256;

struct open_file {
    std::string name;
    std::optional<size_t> limit;
    size_t size;  // of keys and values; kept only under a limit

    // The cursor is a copy of its record, so that it survives commits and changes.
    bool is_on_record;
    byte_buffer key;  // with the file's prefix
    byte_buffer value;
    byte_buffer fetched;
    vell_datum_t key_datum;
    vell_datum_t value_datum;
};

struct operation {
    vell_handle_t file;
    const vell_datum_t* key;
    const vell_datum_t* value;  // null for a delete
    size_t place;               // in the list
    // In a file with a limit, whether a write fits can depend on what came before it.
    bool keeps_its_place;
};

std::unordered_map<vell_handle_t, open_file> files;

// The one list. It is not kept in the caller's buffer, which a full arena of deletes would overflow.
vell_ops_t list_id;
vell_handle_t selected_file;
std::vector<operation> operations;

byte_buffer key_buffer;

open_file* find_file(vell_handle_t handle) {
    const auto found = files.find(handle);
    return found == files.end() ? nullptr : &found->second;
}

bytes name_key(const std::string& name) { return bytes_of_array<char>(name); }

vell_status_t write(open_file& file, bytes key, bytes value) {
    const size_t key_size = key.size() - file_prefix_size;
    if (file.limit && file.size + key_size + value.size() > *file.limit) {
        const auto old_value = the_store().get(table::store_records, key);
        if (!old_value || file.size - old_value->size() + value.size() > *file.limit) return VELL_FILE_FULL;
    }
    const auto old_size = the_store().put(table::store_records, key, value);
    file.size += old_size ? value.size() - *old_size : key_size + value.size();
    return VELL_OK;
}

vell_status_t execute(const operation& op) {
    open_file* const file = find_file(op.file);
    if (!file) return no_such_file;
    if (op.key->length > longest_key || fails(fault::store_operation)) return refused;

    const bytes key = table_key(key_buffer, op.file, vell_bytes(*op.key));
    if (op.value) return write(*file, key, vell_bytes(*op.value));
    if (const auto old_size = the_store().erase(table::store_records, key)) file->size -= op.key->length + *old_size;
    return VELL_OK;
}

vell_status_t place_cursor(vell_handle_t handle, open_file& file, const std::optional<database::row>& row) {
    file.is_on_record = row && load_be32(row->key, 0) == handle;
    if (!file.is_on_record) return no_such_record;
    file.key.assign(row->key.begin(), row->key.end());
    file.value.assign(row->value.begin(), row->value.end());
    return VELL_OK;
}

open_file* file_on_record(vell_handle_t handle, vell_status_t* status) {
    open_file* const file = find_file(handle);
    *status = !file ? no_such_file : file->is_on_record ? VELL_OK : no_such_record;
    return *status == VELL_OK ? file : nullptr;
}

// An empty value still has an address.
const vell_datum_t* hand_out(open_file& file, byte_buffer& value) {
    value.reserve(1);
    file.value_datum = vell_datum(value);
    return &file.value_datum;
}

// In the store's order, so that each operation finds the page of the one before it at hand: for a bundle of joins
// that takes a quarter off the store's work, the sorting included. The store ends as it would in the list's order:
// files are independent, and within one only the operations on a key need to keep their order, which a stable sort
// does, unless the file has a limit, since then whether a write fits can depend on what ran before it.
void put_in_store_order(std::vector<operation>& list) {
    for (operation& op : list) {
        const open_file* const file = find_file(op.file);
        op.keeps_its_place = file && file->limit;
    }
    std::stable_sort(list.begin(), list.end(), [](const operation& a, const operation& b) {
        if (a.file != b.file) return a.file < b.file;
        if (a.keeps_its_place) return false;
        const bytes a_key = vell_bytes(*a.key);
        const bytes b_key = vell_bytes(*b.key);
        return std::lexicographical_compare(a_key.begin(), a_key.end(), b_key.begin(), b_key.end());
    });
}

}  // namespace

void ezo_global_vell_service_default_arg(ezo_vell_service_t* service) { *service = {}; }

vell_status_t ezo_vell_entry_install(ezo_global_t* /*framework*/, uint16_t /*framework_dravo*/,
                                     const ezo_vell_service_t& service) {
    if (service.service_id == 0 || !service.name || fails(fault::store_file)) return refused;
    const open_file& file = files[service.service_id] = open_file{.name = service.name};
    the_store().put(table::store_names, name_key(file.name), bytes_of(service.service_id));
    return VELL_OK;
}

vell_status_t ezo_vell_service_get(uint32_t service_id, vell_handle_t* file) {
    if (!find_file(service_id)) return no_such_file;
    *file = service_id;
    return VELL_OK;
}

vell_status_t ezo_dravo_vell_close_and_destroy(uint16_t /*framework_dravo*/, uint32_t service_id) {
    const open_file* const file = find_file(service_id);
    if (!file) return no_such_file;
    the_store().erase_all(table::store_records, table_key(key_buffer, service_id));
    the_store().erase(table::store_names, name_key(file->name));
    files.erase(service_id);
    return VELL_OK;
}

// A URI ends in "/<program>_<file name>".
vell_handle_t ezo_wrap_vell_open(const char* uri, vell_status_t* error) {
    const std::string path = uri;
    const std::string name = path.substr(path.find('_', path.rfind('/')) + 1);
    const auto service_id = name.empty() ? std::nullopt : the_store().get(table::store_names, name_key(name));
    *error = service_id ? VELL_OK : no_such_file;
    return service_id ? files.try_emplace(load<uint32_t>(*service_id), open_file{.name = name}).first->first : 0;
}

vell_status_t vell2_set_max_dbsize(vell_handle_t handle, uint32_t size) {
    open_file* const file = find_file(handle);
    if (!file || fails(fault::store_file)) return refused;
    file->limit = size;
    file->size = 0;
    the_store().for_each(table::store_records, table_key(key_buffer, handle), [&](const database::row& row) {
        file->size += row.key.size() - file_prefix_size + row.value.size();
    });
    return VELL_OK;
}

vell_status_t ezo_dravo_vell_store(uint16_t /*framework_dravo*/, uint32_t service_id, const vell_datum_t* key,
                                   const vell_datum_t* value) {
    return execute({service_id, key, value});
}

vell_status_t ezo_dravo_vell_delete(uint16_t /*framework_dravo*/, uint32_t service_id, const vell_datum_t* key) {
    return execute({service_id, key, nullptr});
}

vell_ops_t vell2_ops_init(mutable_bytes /*buffer*/, vell_status_t* status) {
    operations.clear();
    *status = VELL_OK;
    return ++list_id;
}

vell_status_t vell2_ops_add_db(vell_ops_t list, vell_handle_t file) {
    if (list != list_id) return refused;
    selected_file = file;
    return file != 0 ? VELL_OK : no_such_file;
}

vell_status_t vell2_ops_add(vell_ops_t list, vell_op_t op, const vell_datum_t* key, const vell_datum_t* value) {
    if (list != list_id || !key || (op == VELL_OP_STORE) != (value != nullptr)) return refused;
    operations.push_back({selected_file, key, value, operations.size(), false});
    return VELL_OK;
}

// A refused operation takes no other down with it; the status is that of the list's last one refused.
vell_status_t vell2_ops_exec(vell_ops_t list) {
    if (list != list_id) return refused;
    put_in_store_order(operations);
    vell_status_t result = VELL_OK;
    std::optional<size_t> last_refused;
    for (const operation& op : operations) {
        const vell_status_t status = execute(op);
        if (status == VELL_OK || (last_refused && *last_refused > op.place)) continue;
        result = status;
        last_refused = op.place;
    }
    return result;
}

vell_status_t vell2_move2location(vell_handle_t handle, vell_location_t location) {
    open_file* const file = find_file(handle);
    if (!file) return no_such_file;
    if (location == VELL_FIRST) {
        return place_cursor(handle, *file,
                            the_store().at_or_after(table::store_records, table_key(key_buffer, handle)));
    }
    return file->is_on_record ? place_cursor(handle, *file, the_store().after(table::store_records, file->key))
                              : no_such_record;
}

vell_status_t vell2_move2key(vell_handle_t handle, const vell_datum_t* prefix) {
    open_file* const file = find_file(handle);
    if (!file || prefix->length > longest_key) return refused;
    const bytes key = table_key(key_buffer, handle, vell_bytes(*prefix));
    if (const vell_status_t status = place_cursor(handle, *file, the_store().at_or_after(table::store_records, key)))
        return status;
    return file->key == key_buffer ? VELL_OK : VELL_PAST_KEY;
}

const vell_datum_t* vell2_getkey(vell_handle_t handle, vell_status_t* status) {
    open_file* const file = file_on_record(handle, status);
    if (!file) return nullptr;
    file->key_datum = vell_datum(bytes(file->key).subspan(file_prefix_size));
    return &file->key_datum;
}

const vell_datum_t* vell2_getvalue(vell_handle_t handle, vell_status_t* status) {
    open_file* const file = file_on_record(handle, status);
    return file ? hand_out(*file, file->value) : nullptr;
}

const vell_datum_t* vell2_fetch(vell_handle_t handle, const vell_datum_t* key, vell_status_t* status) {
    open_file* const file = key->length <= longest_key ? find_file(handle) : nullptr;
    const auto value =
        file ? the_store().get(table::store_records, table_key(key_buffer, handle, vell_bytes(*key))) : std::nullopt;
    *status = value ? VELL_OK : no_such_record;
    if (!value) return nullptr;
    file->fetched.assign(value->begin(), value->end());
    return hand_out(*file, file->fetched);
}
