/*
 * Keeps one record for each context, holding its state under the context's number, and reads them
 * back. The file has to be opened first, which also fills the handle that the fetches use. Writes
 * and deletes bypass the batch, so they reach the file ahead of operations that are still queued.
 */
#include "tarvik_vell/context_info.h"

#include <vector>

#include "platform/ezo.h"
#include "tarvik_base/log.h"
#include "tarvik_vell/batch.h"
#include "tarvik_vell/iterators.h"

vell_handle_t dravo_vell_service;

bool tarvik_vell_open_dravo_file() {
    ezo_vell_service_t service =
        describe_service(vell_service_id(TARVIK_VELL_DRAVO, TARVIK_DEFAULT_DRAVO), "trv_dravo");
    service.key_size = sizeof(uint16_t);
    service.value_size = tarvik_vell_dravo_info_vsize();
    if (ezo_vell_entry_install(&ezo_global, TARVIK_DEFAULT_DRAVO, service) != VELL_OK) {
        TARVIK_TRACE(" failed to open DRAVO VELL file\n");
        return false;
    }
    // The handle can be asked for only once the entry is installed under this service id.
    if (ezo_vell_service_get(service.service_id, &dravo_vell_service) != VELL_OK) return false;
    TARVIK_TRACE("opened dravo srv %08x\n", dravo_vell_service);
    return true;
}

// The batch gets its first operation list here, and only if the context file opened.
bool tarvik_vell_open_global_files() { return tarvik_vell_open_dravo_file() && tarvik_vell_buf_init() == VELL_OK; }

void tarvik_vell_insert_dravo_info(const tarvik_dravo_entry_t* dravo) {
    if (!dravo) return;
    const tarvik_vell_dravo_info info{dravo->state};
    // Key and value point at the caller's entry and at a local, which is enough because the store
    // is done, or the process has ended, before this returns.
    const vell_datum_t key = vell_datum(bytes_of(dravo->dravo_id));
    const vell_datum_t value = vell_datum(bytes_of(info));
    tarvik_vell_store(TARVIK_VELL_DRAVO, TARVIK_DEFAULT_DRAVO, &key, &value);
}

void tarvik_vell_delete_dravo_info(uint16_t dravo_id) {
    const vell_datum_t key = vell_datum(bytes_of(dravo_id));
    tarvik_vell_delete(TARVIK_VELL_DRAVO, TARVIK_DEFAULT_DRAVO, &key);
}

bool tarvik_vell_get_active_dravos(uint32_t* count, std::span<uint16_t> list) {
    if (!count || !list.data()) return false;
    std::vector<uint16_t> stored;
    uint16_t dravo_id = 0;
    tarvik_vell_dravo_info info{};
    for (uint32_t found = tarvik_vell_get_first_dravo(&dravo_id, &info); found != 0;
         found = tarvik_vell_get_next_dravo(&dravo_id, &info)) {
        // The default context goes to the front and the others keep the order of the walk: 5,
        // default, 9 becomes default, 5, 9. It is thus the last to be dropped when the list is
        // short.
        stored.insert(dravo_id == TARVIK_DEFAULT_DRAVO ? stored.begin() : stored.end(), dravo_id);
    }

    *count = 0;
    for (const uint16_t dravo_id : stored) {
        if (*count < list.size()) {
            list[(*count)++] = dravo_id;
        } else {
            TARVIK_ERROR("%s: no room for stored dravo %d in a list of %zu\n", __func__, dravo_id, list.size());
        }
    }
    // True when the file holds any context, even if some did not fit; those are logged and left
    // out of the count.
    return !stored.empty();
}

bool tarvik_vell_get_dravo_info(uint16_t dravo_id, tarvik_vell_dravo_info* info) {
    if (!info) return false;
    const vell_datum_t key = vell_datum(bytes_of(dravo_id));
    vell_status_t status = VELL_OK;
    const vell_datum_t* const value = vell2_fetch(dravo_vell_service, &key, &status);
    // The status is tested first, so value is read only after a successful fetch. A record of
    // another length is refused too, and info then stays as it was.
    if (status != VELL_OK || value->length != sizeof *info) {
        TARVIK_ERROR("%s  VELL fetch failed for dravo %d\n", __func__, dravo_id);
        return false;
    }
    *info = load<tarvik_vell_dravo_info>(vell_bytes(*value));
    return true;
}

bool tarvik_vell_get_dravo_state(uint16_t dravo_id, tarvik_dravo_state* state) {
    tarvik_vell_dravo_info info{};
    if (!state || !tarvik_vell_get_dravo_info(dravo_id, &info)) return false;
    *state = static_cast<tarvik_dravo_state>(info.state);
    return true;
}
