// The floor uses LMDB and a mapped file directly, so that nothing of the stand-in's cost hides in it.

#include <fcntl.h>
#include <lmdb.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <set>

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

// The hardware's table of routes at its least: open-addressed slots of a key and an index in a file mapped shared,
// sized once for every route at most three quarters full, as a hardware table does not grow.
class chip_table {
public:
    chip_table(const std::string& path, size_t routes) : slots_(std::bit_ceil(routes * 4 / 3 + 1)) {
        const int file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (file < 0 || ftruncate(file, static_cast<off_t>(bytes())) != 0) throw std::runtime_error("no chip file");
        void* const mapped = mmap(nullptr, bytes(), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
        close(file);
        if (mapped == MAP_FAILED) throw std::runtime_error("cannot map the chip file");
        slot_ = static_cast<slot_t*>(mapped);
    }
    ~chip_table() { munmap(slot_, bytes()); }
    chip_table(const chip_table&) = delete;
    chip_table& operator=(const chip_table&) = delete;

    void write(const tarvik_vell_snoop_key& route, uint32_t index) {
        std::array<uint8_t, sizeof route> key{};
        std::memcpy(key.data(), &route, sizeof route);
        size_t at = hash_of(key) & (slots_ - 1);
        while (slot_[at].used && slot_[at].key != key) at = (at + 1) & (slots_ - 1);
        slot_[at] = {.used = true, .key = key, .index = index};
    }

private:
    struct slot_t {
        bool used;
        std::array<uint8_t, sizeof(tarvik_vell_snoop_key)> key;
        uint32_t index;
    };

    static size_t hash_of(std::span<const uint8_t> key) {
        uint64_t hash = 0xcbf29ce484222325;
        for (const uint8_t byte : key) hash = (hash ^ byte) * 0x100000001b3;
        return hash ^ (hash >> 29);
    }
    size_t bytes() const { return slots_ * sizeof(slot_t); }

    size_t slots_;
    slot_t* slot_ = nullptr;
};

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
    std::set<uint32_t> lists;
    chip_table chip(folder.path() + "/chip", routes);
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
                chip.write(key, rid);
                // A join on a list that exists has its DI and next hops stored already.
                if (!lists.insert(rid).second) continue;
                put<sizeof(vell_di_info)>(transaction, records, tarvik_vell_di_key{TARVIK_VELL_KEY_DI, rid});
                put<next_hop_size>(transaction, records, tarvik_vell_nh_key{{TARVIK_VELL_KEY_NEXT_HOP, rid}});
            }
            check(mdb_txn_commit(transaction));
        }
    });
}

}  // namespace bench
