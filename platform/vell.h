// The persistent key/value store. Its files outlive the process; a cursor visits a file in byte order of the keys.
// Bytes that the store hands out are not aligned, and stay valid until the next call on the same file.
#pragma once

#include "platform/bytes.h"

struct vell_datum_t {
    const uint8_t* data;
    uint32_t length;
};

inline vell_datum_t vell_datum(bytes data) { return {data.data(), static_cast<uint32_t>(data.size())}; }
inline bytes vell_bytes(const vell_datum_t& datum) { return {datum.data, datum.length}; }

using vell_handle_t = uint32_t;  // 0 is no file
using vell_ops_t = uint32_t;
using vell_status_t = uint32_t;

constexpr vell_status_t VELL_OK = 0;
constexpr vell_status_t VELL_PAST_KEY = 0x40480003;    // the cursor stands on a later key than the one asked for
constexpr vell_status_t VELL_KEY_ABSENT = 0x40480020;  // a list deleted a key that was not there
// A store would take its file past the size limit: it stays refused until something in the file goes.
constexpr vell_status_t VELL_FILE_FULL = 0x40480004;

struct ezo_vell_service_t {
    uint32_t service_id;
    uint32_t kind;
    const char* name;  // read during the install only
    uint32_t key_size;
    uint32_t value_size;
};

void ezo_global_vell_service_default_arg(ezo_vell_service_t* service);
// Installing the same name and id in a later run reaches the records stored before.
vell_status_t ezo_vell_entry_install(struct ezo_global_t* framework, uint16_t framework_dravo,
                                     const ezo_vell_service_t& service);
vell_status_t ezo_vell_service_get(uint32_t service_id, vell_handle_t* file);
vell_status_t ezo_dravo_vell_close_and_destroy(uint16_t framework_dravo, uint32_t service_id);
// `*error` is 0 when the file existed.
vell_handle_t ezo_wrap_vell_open(const char* uri, vell_status_t* error);
vell_status_t vell2_set_max_dbsize(vell_handle_t handle, uint32_t size);

// Written at once.
vell_status_t ezo_dravo_vell_store(uint16_t framework_dravo, uint32_t service_id, const vell_datum_t* key,
                                   const vell_datum_t* value);
vell_status_t ezo_dravo_vell_delete(uint16_t framework_dravo, uint32_t service_id, const vell_datum_t* key);

// Operation lists. Descriptors and bytes must stay valid until the list is executed.
enum vell_op_t : uint32_t { VELL_OP_STORE = 0, VELL_OP_DELETE = 1 };
vell_ops_t vell2_ops_init(mutable_bytes buffer, vell_status_t* status);
// Selects the file of the next operation.
vell_status_t vell2_ops_add_db(vell_ops_t list, vell_handle_t file);
vell_status_t vell2_ops_add(vell_ops_t list, vell_op_t op, const vell_datum_t* key, const vell_datum_t* value);
// The list stays as it was, so that one the store refused can be executed again.
vell_status_t vell2_ops_exec(vell_ops_t list);

enum vell_location_t : uint32_t { VELL_FIRST = 1, VELL_NEXT = 3 };
vell_status_t vell2_move2location(vell_handle_t handle, vell_location_t location);
// Moves to the first key that is not before `prefix`.
vell_status_t vell2_move2key(vell_handle_t handle, const vell_datum_t* prefix);
const vell_datum_t* vell2_getkey(vell_handle_t handle, vell_status_t* status);
const vell_datum_t* vell2_getvalue(vell_handle_t handle, vell_status_t* status);
const vell_datum_t* vell2_fetch(vell_handle_t handle, const vell_datum_t* key, vell_status_t* status);
