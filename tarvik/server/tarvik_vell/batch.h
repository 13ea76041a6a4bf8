// The write path. Records are built in one arena and queued; they reach their files at the next commit.
//
// Queueing may itself commit and so empty the arena: never keep an arena block across a queue call.
#pragma once

#include <vector>

#include "platform/vell.h"
#include "tarvik_vell/files.h"

constexpr uint32_t TARVIK_VELL_BUF_LIMIT = 1024000;
constexpr uint32_t TARVIK_VELL_OPS_BUF_SIZE = 409600;
// A queue call that leaves less than this of the arena commits.
constexpr uint32_t TARVIK_VELL_COMMIT_THRESHOLD = 4096;

extern vell_ops_t pi_dbops;

// Begins a new operation list and gives the store's status.
vell_status_t tarvik_vell_buf_init();

// Zero-filled arena blocks, or null when the arena is full. Neither commits.
uint8_t* tarvik_vell_buf_allocate(uint32_t size);
vell_datum_t* tarvik_vell_buf_allocate_datum();

// Whether the operation was queued. A store needs its descriptors and bytes until the commit; a delete copies its key.
bool tarvik_vell_buf_store(uint32_t type, uint16_t dravo_id, const vell_datum_t* key, const vell_datum_t* value);
bool tarvik_vell_buf_delete(uint32_t type, uint16_t dravo_id, const vell_datum_t* key);

// A list that the store refuses is kept, with the arena, and runs again at the next commit; when the store refuses it
// again, the process ends with status 1 before anything is acknowledged that the store lacks. Only stores that a full
// file refuses twice are set aside instead, since no retry can make room: the list then counts as done without them.
void tarvik_vell_buf_commit();
// The commit proper. It gives the status of the new list, or of the execution that the store refused.
vell_status_t tarvik_flush_pending_vell_updates();
// Before an acknowledgement: commits again when the last execution was refused.
void tarvik_vell_buf_settle();

// A record that a full file refused twice. Whoever owns it has to take out what it describes before anything that
// needs it is acknowledged, or a restart would lack it.
struct vell_unstorable_t {
    uint32_t type;
    uint16_t dravo_id;
    std::vector<uint8_t> key;
};
// The records set aside since the last call, in the order of the list.
std::vector<vell_unstorable_t> tarvik_vell_take_unstorable();

// Past the batch: written at once. Either is tried once more when the store refuses it, and then ends the process.
void tarvik_vell_store(uint32_t type, uint16_t dravo_id, const vell_datum_t* key, const vell_datum_t* value);
void tarvik_vell_delete(uint32_t type, uint16_t dravo_id, const vell_datum_t* key);

// What a writer logs for each block that the arena refuses. Without a text for the value, the line gives its size.
struct vell_refusals_t {
    const char* key_datum = "Failed to allocate memory for the Vell key";
    const char* value_datum = "Failed to allocate memory for the Vell value";
    const char* key = "Failed to allocate memory for the oiflist key ";
    const char* value = nullptr;
};

// A record in the arena, with its key written and its value zeroed.
struct vell_draft_t {
    const vell_datum_t* key_datum;
    const vell_datum_t* value_datum;
    mutable_bytes value;
};

// Commits first when the record would not fit, so only a record larger than the whole arena is refused.
std::optional<vell_draft_t> draft_record(bytes key, uint32_t value_size, const vell_refusals_t& refusals = {});
void queue_draft(vell_type type, uint16_t dravo_id, const vell_draft_t& draft);

// Both steps at once; false when the arena refused the record.
bool queue_record(vell_type type, uint16_t dravo_id, bytes key, bytes value, const vell_refusals_t& refusals = {});
void queue_delete(vell_type type, uint16_t dravo_id, bytes key);
