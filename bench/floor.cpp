// The floor uses LMDB directly, so that nothing of the stand-in's cost hides in it.

#include <lmdb.h>

#include <map>
#include <memory>

#include "bench/workload.h"
#include "tarvik_vell/layouts.h"

namespace bench {

namespace {

void check(int status) {
    if (status != MDB_SUCCESS) throw std::runtime_error(mdb_strerror(status));
}

template <size_t ValueSize, class Key>
void put(MDB_txn* transaction, MDB_dbi table, Key key) {
    std::array<uint8_t, ValueSize> value{};
    MDB_val key_bytes{sizeof key, &key};
    MDB_val value_bytes{value.size(), value.data()};
    check(mdb_put(transaction, table, &key_bytes, &value_bytes, 0));
}

// The TLV arrays at the records' ends hold a handle and four ports.
constexpr size_t route_size = sizeof(tarvik_vell_snoop_data) + 12;
constexpr size_t next_hop_size = sizeof(tarvik_vell_nh_data) + 24;

}  // namespace

double floor_seconds(size_t routes) {
    std::vector<std::pair<tarvik_vell_snoop_key, uint32_t>> work;
    for (size_t n = 0; n < routes; ++n) {
        const standin::route route = route_number(n);
        work.push_back({{route.vlan, route.group}, route.rid});
    }

    const harness::scratch_folder folder;
    MDB_env* environment = nullptr;
    check(mdb_env_create(&environment));
    const std::unique_ptr<MDB_env, decltype(&mdb_env_close)> closer(environment, mdb_env_close);
    check(mdb_env_set_mapsize(environment, size_t{16} << 30));
    check(mdb_env_open(environment, folder.path().c_str(), MDB_NOSYNC, 0600));

    std::map<std::pair<uint16_t, uint32_t>, uint32_t> table;
    return seconds_of([&] {
        for (size_t n = 0; n < routes;) {
            MDB_txn* transaction = nullptr;
            MDB_dbi records = 0;
            check(mdb_txn_begin(environment, nullptr, 0, &transaction));
            check(mdb_dbi_open(transaction, nullptr, 0, &records));
            for (const size_t end = std::min(routes, n + RONDEL_MAX_RECORDS); n < end; ++n) {
                const auto& [key, rid] = work[n];
                table.emplace(std::pair(+key.bd, +key.group), rid);
                put<route_size>(transaction, records, key);
                put<sizeof(vell_di_info)>(transaction, records, tarvik_vell_di_key{TARVIK_VELL_KEY_DI, rid});
                put<next_hop_size>(transaction, records, tarvik_vell_nh_key{{TARVIK_VELL_KEY_NEXT_HOP, rid}});
            }
            check(mdb_txn_commit(transaction));
        }
    });
}

}  // namespace bench
