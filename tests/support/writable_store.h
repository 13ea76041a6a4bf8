// Store files as a crash, an older version or a card layer might have left them.
#pragma once

#include "standin/services/store.h"
#include "tests/support/fixtures.h"

namespace harness {

template <class T>
byte_buffer buffer_of(const T& object) {
    return {bytes_of(object).begin(), bytes_of(object).end()};
}

// By type the files are those of context 1; by service id, those of any context.
class WritableStore : public Embedded {
protected:
    void put(vell_type type, bytes key, bytes value) { put(vell_service_id(type, 1), key, value); }
    void erase(vell_type type, bytes key) { erase(vell_service_id(type, 1), key); }
    void put(uint32_t service_id, bytes key, bytes value) {
        with_tables([&](database& tables) { tables.put(table::store_records, full_key(service_id, key), value); });
    }
    void erase(uint32_t service_id, bytes key) {
        with_tables([&](database& tables) { tables.erase(table::store_records, full_key(service_id, key)); });
    }

private:
    bytes full_key(uint32_t service_id, bytes key) { return table_key(key_, service_id, key); }

    byte_buffer key_;
};

}  // namespace harness
