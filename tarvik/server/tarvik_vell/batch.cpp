#include "tarvik_vell/batch.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>

#include "platform/ezo.h"
#include "tarvik_base/log.h"

vell_ops_t pi_dbops;

namespace {

alignas(vell_datum_t) uint8_t tarvik_vell_buf[TARVIK_VELL_BUF_LIMIT];
uint8_t tarvik_vell_ops_buf[TARVIK_VELL_OPS_BUF_SIZE];
uint32_t arena_used;
// The store refused the last execution. List and arena are kept as they were, for the next commit to run again.
bool is_execution_held;

// The list's operations in order, so that a refused execution can tell what the store did not do. Cleared with the
// list, it keeps its room, so that the batch asks for no memory once it has seen its largest list.
struct queued_t {
    uint32_t type;
    uint16_t dravo_id;
    const vell_datum_t* key;
    const vell_datum_t* value;  // null for a delete
};
std::vector<queued_t> queued;
std::vector<vell_unstorable_t> unstorable;

// A record that the store does not hold must not be acknowledged. Ending without a commit of the message leaves the
// store and the chip as the last acknowledged message left them, and the sender sends again what was not answered.
[[noreturn]] void end_with_lost_records(const char* step, vell_status_t status) {
    TARVIK_ERROR("%s: the store refused again with 0x%x; ending, so that nothing is acknowledged that it lacks\n", step,
                 status);
    std::fprintf(stderr, "tarvik: cannot %s the store: refused twice with 0x%x\n", step, status);
    std::exit(EXIT_FAILURE);
}

constexpr size_t round_up(size_t size, size_t unit) { return (size + unit - 1) / unit * unit; }
constexpr size_t block_size(size_t size) { return round_up(size, 4); }

// Makes room for the blocks of one operation: two descriptors, their alignment, a key and a value.
void commit_unless_it_fits(size_t key_size, size_t value_size) {
    const size_t descriptors_end = round_up(arena_used, alignof(vell_datum_t)) + 2 * sizeof(vell_datum_t);
    if (descriptors_end + block_size(key_size) + block_size(value_size) > TARVIK_VELL_BUF_LIMIT)
        tarvik_vell_buf_commit();
}

void commit_if_low() {
    if (TARVIK_VELL_BUF_LIMIT - arena_used >= TARVIK_VELL_COMMIT_THRESHOLD) return;
    TARVIK_TRACE("triggering tarvik vell buf commit");
    tarvik_vell_buf_commit();
}

vell_status_t tarvik_vell_dravo_store(uint32_t service_id, const vell_datum_t* key, const vell_datum_t* value) {
    return ezo_dravo_vell_store(ezo_global.dravo_id, service_id, key, value);
}

vell_status_t tarvik_vell_dravo_delete(uint32_t service_id, const vell_datum_t* key) {
    return ezo_dravo_vell_delete(ezo_global.dravo_id, service_id, key);
}

bool holds(vell_handle_t file, const queued_t& op) {
    vell_status_t status = VELL_OK;
    const vell_datum_t* const stored = vell2_fetch(file, op.key, &status);
    if (!op.value) return status != VELL_OK;
    const bytes wanted = vell_bytes(*op.value);
    return status == VELL_OK && std::ranges::equal(vell_bytes(*stored), wanted);
}

bool is_before(const queued_t* a, const queued_t* b) {
    if (a->type != b->type || a->dravo_id != b->dravo_id)
        return std::tie(a->type, a->dravo_id) < std::tie(b->type, b->dravo_id);
    return std::ranges::lexicographical_compare(vell_bytes(*a->key), vell_bytes(*b->key));
}

// Only the last operation on a key tells what the store should hold.
std::vector<const queued_t*> last_operations() {
    std::set<const queued_t*, decltype(&is_before)> seen(&is_before);
    std::vector<const queued_t*> last;
    for (size_t place = queued.size(); place-- > 0;) {
        if (seen.insert(&queued[place]).second) last.push_back(&queued[place]);
    }
    std::reverse(last.begin(), last.end());
    return last;
}

// After the second refusal: false when the store left undone what a full file does not explain, which a later try
// might still do. Otherwise each store that it did not do is set aside, for its owner to take out.
bool set_aside_what_no_file_can_hold() {
    std::vector<vell_unstorable_t> found;
    for (const queued_t* const op : last_operations()) {
        const vell_handle_t file = tarvik_vell_get_service(op->type, op->dravo_id);
        // A file that went with its context holds nothing any more.
        if (file == TARVIK_VELL_NO_FILE || file == 0 || holds(file, *op)) continue;
        if (!op->value || !tarvik_vell_has_size_limit(op->type)) return false;
        const bytes key = vell_bytes(*op->key);
        found.push_back({op->type, op->dravo_id, {key.begin(), key.end()}});
    }
    unstorable.insert(unstorable.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
    return true;
}

void note_queued(uint32_t type, uint16_t dravo_id, const vell_datum_t* key, const vell_datum_t* value) {
    queued.push_back({type, dravo_id, key, value});
}

std::nullopt_t refused(const char* text) {
    TARVIK_ERROR("%s", text);
    return std::nullopt;
}

}  // namespace

vell_status_t tarvik_vell_buf_init() {
    vell_status_t status = VELL_OK;
    pi_dbops = vell2_ops_init(tarvik_vell_ops_buf, &status);
    if (status != VELL_OK) TARVIK_ERROR("vell2_ops_init failed with 0x%x", status);
    arena_used = 0;
    queued.clear();
    return status;
}

uint8_t* tarvik_vell_buf_allocate(uint32_t size) {
    const size_t taken = block_size(size);
    if (arena_used + taken > TARVIK_VELL_BUF_LIMIT) {
        TARVIK_TRACE("ERROR: request for a buf out of bounds s:%d vell:%d limit:%d \n", static_cast<uint32_t>(taken),
                     arena_used, TARVIK_VELL_BUF_LIMIT);
        return nullptr;
    }
    uint8_t* const block = tarvik_vell_buf + arena_used;
    std::fill_n(block, taken, 0);
    arena_used += static_cast<uint32_t>(taken);
    return block;
}

vell_datum_t* tarvik_vell_buf_allocate_datum() {
    static_assert(TARVIK_VELL_BUF_LIMIT % alignof(vell_datum_t) == 0);
    arena_used = static_cast<uint32_t>(round_up(arena_used, alignof(vell_datum_t)));
    void* const block = tarvik_vell_buf_allocate(sizeof(vell_datum_t));
    return block ? new (block) vell_datum_t() : nullptr;
}

bool tarvik_vell_buf_store(uint32_t type, uint16_t dravo_id, const vell_datum_t* key, const vell_datum_t* value) {
    const vell_handle_t file = tarvik_vell_get_service(type, dravo_id);
    if (file == TARVIK_VELL_NO_FILE) {
        TARVIK_ERROR("%s get service failed", __func__);
        return false;
    }
    if (const vell_status_t status = vell2_ops_add_db(pi_dbops, file)) {
        TARVIK_ERROR("vell2_ops_add_db failed with rcode 0x%x\n", status);
        return false;
    }
    if (const vell_status_t status = vell2_ops_add(pi_dbops, VELL_OP_STORE, key, value)) {
        TARVIK_ERROR("vell2_ops_add failed with rcode 0x%x\n", status);
        return false;
    }
    note_queued(type, dravo_id, key, value);
    commit_if_low();
    return true;
}

bool tarvik_vell_buf_delete(uint32_t type, uint16_t dravo_id, const vell_datum_t* key) {
    const vell_handle_t file = tarvik_vell_get_service(type, dravo_id);
    if (file == TARVIK_VELL_NO_FILE) {
        TARVIK_ERROR("%s service is invalid", __func__);
        return false;
    }
    vell_datum_t* const copy = tarvik_vell_buf_allocate_datum();
    uint8_t* const key_block = copy ? tarvik_vell_buf_allocate(key->length) : nullptr;
    if (!key_block) {
        TARVIK_ERROR("%s buf allocate is invalid", __func__);
        return false;
    }
    std::copy_n(key->data, key->length, key_block);
    *copy = {key_block, key->length};

    if (const vell_status_t status = vell2_ops_add_db(pi_dbops, file)) {
        TARVIK_ERROR("vell2_ops_add_db failed with rcode 0x%x dravo_id %d vell_type = %d", status, dravo_id, type);
        return false;
    }
    if (const vell_status_t status = vell2_ops_add(pi_dbops, VELL_OP_DELETE, copy, nullptr)) {
        TARVIK_ERROR("vell2_ops_add failed with rcode 0x%x dravo_id %d vell_type = %d", status, dravo_id, type);
        return false;
    }
    note_queued(type, dravo_id, copy, nullptr);
    commit_if_low();
    return true;
}

// Stores and deletes are idempotent, so running the whole list again leaves each key as its last operation says.
vell_status_t tarvik_flush_pending_vell_updates() {
    const vell_status_t status = vell2_ops_exec(pi_dbops);
    if (status == VELL_OK || status == VELL_KEY_ABSENT) {
        is_execution_held = false;
        return tarvik_vell_buf_init();
    }
    TARVIK_ERROR("vell2_ops_exec failed with 0x%x", status);
    if (!is_execution_held) {
        is_execution_held = true;
        return status;
    }
    if (status != VELL_FILE_FULL || !set_aside_what_no_file_can_hold())
        end_with_lost_records("execute the operation list of", status);
    is_execution_held = false;
    return tarvik_vell_buf_init();
}

std::vector<vell_unstorable_t> tarvik_vell_take_unstorable() { return std::exchange(unstorable, {}); }

void tarvik_vell_buf_commit() {
    if (tarvik_flush_pending_vell_updates() != VELL_OK) TARVIK_ERROR("%s failed", __func__);
}

void tarvik_vell_buf_settle() {
    if (is_execution_held) tarvik_vell_buf_commit();
}

void tarvik_vell_store(uint32_t type, uint16_t dravo_id, const vell_datum_t* key, const vell_datum_t* value) {
    const uint32_t service_id = vell_service_id(type, dravo_id);
    if (tarvik_vell_dravo_store(service_id, key, value) == VELL_OK) return;
    TARVIK_ERROR("ERROR: %s failed", __func__);
    if (const vell_status_t status = tarvik_vell_dravo_store(service_id, key, value))
        end_with_lost_records("write a record to", status);
}

void tarvik_vell_delete(uint32_t type, uint16_t dravo_id, const vell_datum_t* key) {
    const uint32_t service_id = vell_service_id(type, dravo_id);
    if (tarvik_vell_dravo_delete(service_id, key) == VELL_OK) return;
    TARVIK_ERROR("ERROR: %s failed", __func__);
    if (const vell_status_t status = tarvik_vell_dravo_delete(service_id, key))
        end_with_lost_records("delete a record from", status);
}

std::optional<vell_draft_t> draft_record(bytes key, uint32_t value_size, const vell_refusals_t& refusals) {
    const auto key_size = static_cast<uint32_t>(key.size());
    commit_unless_it_fits(key_size, value_size);

    vell_datum_t* const key_datum = tarvik_vell_buf_allocate_datum();
    if (!key_datum) return refused(refusals.key_datum);
    vell_datum_t* const value_datum = tarvik_vell_buf_allocate_datum();
    if (!value_datum) return refused(refusals.value_datum);
    uint8_t* const key_block = tarvik_vell_buf_allocate(key_size);
    if (!key_block) return refused(refusals.key);
    uint8_t* const value_block = tarvik_vell_buf_allocate(value_size);
    if (!value_block) {
        if (refusals.value) return refused(refusals.value);
        TARVIK_ERROR("Failed to allocate memory of size %d", value_size);
        return std::nullopt;
    }

    std::copy(key.begin(), key.end(), key_block);
    *key_datum = {key_block, key_size};
    *value_datum = {value_block, value_size};
    return vell_draft_t{key_datum, value_datum, {value_block, value_size}};
}

void queue_draft(vell_type type, uint16_t dravo_id, const vell_draft_t& draft) {
    tarvik_vell_buf_store(type, dravo_id, draft.key_datum, draft.value_datum);
}

bool queue_record(vell_type type, uint16_t dravo_id, bytes key, bytes value, const vell_refusals_t& refusals) {
    const auto draft = draft_record(key, static_cast<uint32_t>(value.size()), refusals);
    if (!draft) return false;
    std::copy(value.begin(), value.end(), draft->value.begin());
    queue_draft(type, dravo_id, *draft);
    return true;
}

void queue_delete(vell_type type, uint16_t dravo_id, bytes key) {
    commit_unless_it_fits(key.size(), 0);
    const vell_datum_t datum = vell_datum(key);
    tarvik_vell_buf_delete(type, dravo_id, &datum);
}
