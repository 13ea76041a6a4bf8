// The stand-in switch as a whole: its settings, its power, and the rule "one message, one transaction" for the store.
#pragma once

#include <string>

#include "platform/quib.h"
#include "standin/common/chip_tables.h"
#include "standin/common/database.h"
#include "standin/common/run_folder.h"

namespace standin {

struct card_model {
    const char* name;
    bool is_fabric;
    enum { plain, corvet, brix, k5z, pelmo2 } family;
};

enum class restart_kind { stateful, upgrade, stateless };

struct machine_settings {
    std::string run_folder;
    card_model card;
    uint8_t slot;
    restart_kind restart;
    bool trace;
};

// Reads the settings, takes the run folder and opens store and chip. Whatever stands in the way ends the process
// with one line.
void power_on();
const machine_settings& settings();
// Everything in the run folder is made and opened through it.
const held_folder& taken_folder();
// The store, and beside it the allocator's set that readers of the chip check against.
database& the_store();
// The chip's two files, which keep every write whatever becomes of the process.
chip_tables& chip_files();

// Set by the card layer: finishes the work that a message left waiting.
void before_each_commit(void (*finish_work)());
// Set by the card layer: what may only happen once the store holds what the message did.
void after_each_commit(void (*work)());

// Commits what the last message or timer did and only then lets its responses and reports leave. Then it waits for
// the next message, firing timers meanwhile, and gives that message's queue. SIGTERM and SIGINT end the process here.
std::optional<quib_queue_t> next_message();

// For a loop that runs inside a test: `next_message` gives nothing rather than wait, and signals are left alone.
void never_wait();

// One round of the daemon's loop; false when there was no message.
bool turn_framework();

}  // namespace standin
