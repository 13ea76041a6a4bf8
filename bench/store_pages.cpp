// What checking the store's pages before every open costs, against reading every record of it once.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "bench/workload.h"
#include "standin/common/database.h"
#include "standin/common/lmdb_pages.h"

namespace bench {

namespace {

// About what 100,000 routes leave: a route, a DI and a next-hop record each.
constexpr size_t records = 300'000;
constexpr size_t value_size = 60;
// Both sides repeat this often, so the count cancels out of the ratio.
constexpr int checks = 5;

void fill(const standin::held_folder& folder) {
    standin::database tables(folder, standin::database::access::write);
    // Four bytes for the kind of record and eight for its number; the same buffer is overwritten
    // for each record.
    standin::byte_buffer key(12);
    const standin::byte_buffer value(value_size, 7);
    for (size_t n = 0; n < records; ++n) {
        store(key, 0, static_cast<uint32_t>(n % 3));
        // Distinct n give distinct products, so no record replaces another and the count checked
        // after reading holds. The product needs 64 bits: n = 2 already gives 5,308,871,522.
        store(key, 4, static_cast<uint64_t>(n * 2654435761U));
        tables.put(standin::table::store_records, key, value);
        // Commits after records 9,999, 19,999 and so on, which bounds the size of one transaction.
        if (n % 10'000 == 9'999) tables.commit();
    }
    // Takes in what is left over when the number of records is not a multiple of 10,000.
    tables.commit();
}

// The store is filled once, outside the timed loop, and is only read from then on.
void store_page_check(benchmark::State& state) {
    const harness::scratch_folder scratch;
    const standin::held_folder folder = standin::held_folder::open(scratch.path());
    fill(folder);
    for ([[maybe_unused]] auto _ : state) {
        const int file = openat(folder.descriptor(), "switch.mdb", O_RDONLY | O_CLOEXEC);
        std::string damage;
        const double checking = seconds_of([&] {
            for (int i = 0; i < checks; ++i) damage = standin::lmdb_file_damage(file);
        });
        close(file);
        // An empty string means that no damage was found.
        if (!damage.empty()) throw std::runtime_error("a sound store is refused: " + damage);
        size_t read = 0;
        const double reading = seconds_of([&] {
            for (int i = 0; i < checks; ++i) {
                // The database is opened anew in each pass, so the reading time includes the cost
                // of opening.
                standin::database tables(folder, standin::database::access::read);
                tables.for_each(standin::table::store_records, {}, [&](const standin::database::row&) { ++read; });
            }
        });
        // Five passes over 300,000 records must come to 1,500,000 rows, or the ratio would compare
        // against a partial read.
        if (read != checks * records) throw std::runtime_error("not every record was read");
        state.SetIterationTime(checking / checks);
        state.counters["check/reading"] = checking / reading;
    }
}

}  // namespace

BENCHMARK(store_page_check)->Apply(whole_runs);

}  // namespace bench
