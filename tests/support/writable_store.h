// Store files as a crash, an older version or a card layer might have left them.
#pragma once

#include "standin/services/store.h"
#include "tests/support/fixtures.h"

namespace harness {

template <class T>
byte_buffer buffer_of(const T& object) {
    return {bytes_of(object).begin(), bytes_of(object).end()};
}

// The files are those of context 1.
class WritableStore : public Embedded {
protected:
    void put(vell_type type, bytes key, bytes value) {
        with_tables([&](database& tables) { tables.put(table::store_records, full_key(type, key), value); });
    }
    void erase(vell_type type, bytes key) {
        with_tables([&](database& tables) { tables.erase(table::store_records, full_key(type, key)); });
    }

private:
    bytes full_key(vell_type type, bytes key) { return table_key(key_, vell_service_id(type, 1), key); }

    byte_buffer key_;
};

}  // namespace harness
