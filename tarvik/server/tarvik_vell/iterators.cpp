#include "tarvik_vell/iterators.h"

#include "tarvik_base/log.h"

namespace {

const vell_datum_t* move_to_key(const vell_handle_t* file, vell_location_t location) {
    if (!file || *file == 0) return nullptr;
    const bool is_first = location == VELL_FIRST;
    if (vell2_move2location(*file, location) != VELL_OK) {
        TARVIK_TRACE(is_first ? "first key missing \n" : " m2l failed while getting next key ");
        return nullptr;
    }
    vell_status_t status = VELL_OK;
    const vell_datum_t* const key = vell2_getkey(*file, &status);
    if (status == VELL_OK) return key;
    TARVIK_TRACE(is_first ? "getkey failed for service %d error %s\n" : " getkey failed for service %d error %s", *file,
                 faultx2str(status));
    return nullptr;
}

void log_unreadable_value(const vell_step_t& step, vell_handle_t file, bytes key) {
    if (step.kind == vell_step_t::CONTEXTS) return TARVIK_ERROR(" VELL getv failed for dravo srv %x\n", file);
    if (step.kind == vell_step_t::GLOBAL) {
        return TARVIK_TRACE(
            step.first_name ? "no global value on first key[%d] \n" : "no global value on next key[%d] \n",
            key.empty() ? 0 : key[0]);
    }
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

std::optional<vell_record_t> vell_step_t::operator()(const vell_handle_t* file) const {
    if (!file) return std::nullopt;
    if (first_name && kind != GLOBAL && kind != CONTEXTS) TARVIK_TRACE("In %s\n", first_name);

    const vell_datum_t* const key = first_name ? tarvik_vell_get_first_key(file) : tarvik_vell_get_next_key(file);
    if (!key) {
        if (first_name && kind == GLOBAL) TARVIK_TRACE("no global first key \n");
        return std::nullopt;
    }
    vell_status_t status = VELL_OK;
    const vell_datum_t* const value = vell2_getvalue(*file, &status);
    if (status != VELL_OK || !value) {
        log_unreadable_value(*this, *file, vell_bytes(*key));
        return std::nullopt;
    }
    return vell_record_t{vell_bytes(*key), vell_bytes(*value)};
}

void skip_misfit(const vell_record_t& record, uint32_t* error_counter, const char* reader) {
    TARVIK_ERROR("%s: skipping a stored record of impossible length: key %zu, value %zu bytes\n", reader,
                 record.key.size(), record.value.size());
    if (error_counter) ++*error_counter;
}
