// RID deletes: beside many routes on the chip, beside many routes that wait on other lists, and with a card that
// refuses every release. Each costs the same per delete, whatever is beside it and however many went before.

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "bench/workload.h"
#include "standin/card/card.h"
#include "tarvik_base/operations.h"
#include "tarvik_dest_index/di.h"
#include "tarvik_wire/opcodes.h"
#include "tests/support/embedded.h"

namespace bench {

namespace {

// Lists of their own, which the deletes retire: each gets a DI and an index from a join, and keeps them after the
// leave.
standin::route spare_route(size_t n) {
    return {.vlan = 200,
            .group = 0xef000001,
            .rid = static_cast<uint32_t>(oiflists + 1 + n),
            .ports = route_number(n).ports};
}

bundles arrivals(size_t lists) {
    return bundles_of(2 * lists, [](size_t n) {
        return n % 2 == 0 ? standin::join(spare_route(n / 2)) : standin::leave(spare_route(n / 2));
    });
}

bundles deletes(size_t lists) {
    return bundles_of(lists, [](size_t n) { return standin::rid_delete(spare_route(n).rid); });
}

// The best of several bundles of RID deletes of lists without routes, beside the routes of `beside`, of which
// `on_chip` are installed.
double rid_delete_seconds(const bundles& beside, size_t on_chip, size_t rounds = 20) {
    const bundles lists = arrivals(oiflists);
    const bundles retirements = deletes(oiflists);
    running_tarvik tarvik;
    tarvik.send(beside);
    std::vector<double> times(rounds);
    for (double& time : times) {
        tarvik.send(lists);
        time = tarvik.send(retirements);
    }
    tarvik.expect_routes(on_chip);
    return *std::min_element(times.begin(), times.end());
}

void rid_deletes(benchmark::State& state) {
    for ([[maybe_unused]] auto _ : state) {
        const double beside_few = rid_delete_seconds(joins(1000), 1000);
        const double beside_many = rid_delete_seconds(joins(100'000), 100'000);
        state.SetIterationTime(beside_many);
        state.counters["100000_routes/1000_routes"] = beside_many / beside_few;
    }
}

void rid_deletes_beside_waiting_routes(benchmark::State& state) {
    constexpr size_t rounds = 5;
    for ([[maybe_unused]] auto _ : state) {
        const double beside_none = rid_delete_seconds({}, 0, rounds);
        const double beside_some = rid_delete_seconds(waiting_routes(10'000), 0, rounds);
        const double beside_many = rid_delete_seconds(waiting_routes(100'000), 0, rounds);
        state.SetIterationTime(beside_many);
        state.counters["ms_per_1000_beside_none"] = beside_none * 1e3;
        state.counters["10000_waiting/none"] = beside_some / beside_none;
        state.counters["100000_waiting/none"] = beside_many / beside_none;
    }
}

struct refused_deletes_t {
    double seconds;
    size_t releases_asked;
    size_t failure_lines;
};

// The trace file moves aside past 20 MiB, and only its last move is kept, so a great many lines count short.
size_t lines_with(const std::string& folder, const std::string& text) {
    size_t count = 0;
    for (const char* name : {"/mfib_log_pid_0", "/trace.log"}) {
        std::ifstream file(folder + name);
        for (std::string line; std::getline(file, line);) count += line.find(text) != std::string::npos;
    }
    return count;
}

size_t releases_asked;

// Deletes of that many lists, each with an index that the card will not take back, by a tarvik inside a copy of this
// process: only there can the card be made to refuse. The copy leaves its figures in memory that it shares.
refused_deletes_t refused_deletes(size_t lists) {
    void* const shared =
        mmap(nullptr, sizeof(refused_deletes_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) throw std::runtime_error("no shared memory");
    auto* const result = static_cast<refused_deletes_t*>(shared);
    const bundles lists_to_delete = arrivals(lists);
    const bundles retirements = deletes(lists);
    const int status = harness::in_child_process([&] {
        // Its start-up's console lines would break up the table of measures.
        if (!std::freopen("/dev/null", "w", stdout)) return 1;
        const harness::scratch_folder folder;
        standin::peer peers(folder.path(), harness::start_embedded(harness::program::daemon));
        peers.create_context(1);
        tarvik_platform_info.dest_index_dealloc = [](uint32_t, tarvik_di_t*, uint32_t, uint32_t) {
            ++releases_asked;
            return standin::chip_failure;
        };
        const auto send = [&](const bundles& all) {
            for (const standin::byte_buffer& each : all) peers.ask(TARVIK_SAP_UPDATE, TARVIK_OPC_BUNDLE_1, each);
        };
        send(lists_to_delete);
        releases_asked = 0;
        result->seconds = seconds_of([&] { send(retirements); });
        result->releases_asked = releases_asked;
        result->failure_lines = lines_with(folder.path(), "Failed to delete di");
        return result->failure_lines >= lists ? 0 : 1;
    });
    const refused_deletes_t figures = *result;
    munmap(shared, sizeof(refused_deletes_t));
    if (status != 0) throw std::runtime_error("the refused deletes did not run, or logged too few refusals");
    return figures;
}

void rid_deletes_with_refused_releases(benchmark::State& state) {
    constexpr size_t few = 500;
    constexpr size_t many = 2000;
    for ([[maybe_unused]] auto _ : state) {
        const refused_deletes_t of_few = refused_deletes(few);
        const refused_deletes_t of_many = refused_deletes(many);
        state.SetIterationTime(of_many.seconds);
        state.counters["asked_per_delete_of_2000"] = static_cast<double>(of_many.releases_asked) / many;
        state.counters["lines_per_delete_of_2000"] = static_cast<double>(of_many.failure_lines) / many;
        state.counters["time_2000/500"] = of_many.seconds / of_few.seconds;
        state.counters["lines_2000/500"] =
            static_cast<double>(of_many.failure_lines) / static_cast<double>(of_few.failure_lines);
    }
}

BENCHMARK(rid_deletes)->Apply(whole_runs);
BENCHMARK(rid_deletes_beside_waiting_routes)->Apply(whole_runs);
BENCHMARK(rid_deletes_with_refused_releases)->Apply(whole_runs);

}  // namespace

}  // namespace bench
