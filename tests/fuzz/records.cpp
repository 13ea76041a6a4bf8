// The input is the store that an earlier run left for context 1.

#include "standin/services/machine.h"
#include "standin/services/store.h"
#include "tarvik_msg_handlers/contexts.h"
#include "tests/fuzz/inputs.h"
#include "tests/fuzz/rig.h"

void harness::fuzz(bytes input) {
    using standin::table;
    rig& tarvik = rig::empty();
    // The rig arrives with a live context 1. It goes before the store and the chip are wiped, so
    // that the context made below meets only the input's records.
    tarvik.peers.delete_context(1);
    standin::the_store().erase_all(table::store_records);
    standin::chip_files().reset();

    standin::byte_buffer key;
    while (!input.empty()) {
        const item name = take_item(input);
        // Thirteen files, so kind 13 wraps round to the first. A key at the end of the input gets
        // an empty value.
        const uint32_t file = vell_service_id(fuzzed_files[name.kind % std::size(fuzzed_files)], 1);
        standin::the_store().put(table::store_records, standin::table_key(key, file, name.content),
                                 take_item(input).content);
    }
    tarvik_create_active_dravos();
    tarvik.check();
}
