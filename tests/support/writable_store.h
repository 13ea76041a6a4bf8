// Store files as a crash, an older version or a card layer might have left them.
#pragma once

#include "standin/services/store.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_msg_handlers/install.h"
#include "tarvik_vell/batch.h"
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

    // As the host inserts a VLAN's flooding route of context 1, on the index of the RID's list.
    void flood(uint16_t vlan, uint32_t rid) {
        current_dravo_context = tarvik_dravo_find(1);
        const tarvik_di_t* const di = tarvik_di_index_db_find(rid);
        ASSERT_NE(di, nullptr);
        ASSERT_EQ(tarvik_insert_igmp_snoop_entry(1, {vlan, vlan}, {.rid = rid, .dest_index = di->dest_index}), 0);
        tarvik_vell_buf_commit();
        settle();
    }

private:
    bytes full_key(uint32_t service_id, bytes key) { return table_key(key_, service_id, key); }

    byte_buffer key_;
};

}  // namespace harness
