// The chip's files under a load that takes its route table through many sizes: no bundle may wait for the table to
// move as a whole, and the files take space in proportion to the routes they hold.

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>

#include "bench/workload.h"

namespace bench {

namespace {

constexpr size_t loaded_routes = 1'000'000;
// Where the table once was rewritten whole into one four times larger.
constexpr size_t former_growth_points[] = {49'152, 196'608, 786'432};
// The loads after which the slowest bundle so far is judged.
constexpr size_t judged_sizes[] = {100'000, 300'000, loaded_routes};
constexpr size_t routes_left = loaded_routes / 10;

double median_of(std::vector<double> values) {
    const auto middle = values.begin() + static_cast<ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

size_t disk_bytes(const std::string& path) {
    struct stat found {};
    return stat(path.c_str(), &found) == 0 ? static_cast<size_t>(found.st_blocks) * 512 : 0;
}

void slowest_bundle_and_chip_files(benchmark::State& state) {
    const bundles all_joins = joins(loaded_routes);
    const bundles most_leaves = leaves(loaded_routes - routes_left);
    for ([[maybe_unused]] auto _ : state) {
        running_tarvik tarvik;
        const auto chip_bytes = [&] {
            return static_cast<double>(disk_bytes(tarvik.folder() + "/chip.routes") +
                                       disk_bytes(tarvik.folder() + "/chip.indices"));
        };
        std::vector<double> acknowledgements;
        for (const auto& each : all_joins) acknowledgements.push_back(tarvik.send({each}));
        tarvik.expect_routes(loaded_routes);
        const double loaded_bytes = chip_bytes();
        state.SetIterationTime(tarvik.send(most_leaves));
        tarvik.expect_routes(routes_left);

        // Each bundle against the median of the load up to it, as a distributor that has sent that much sees it.
        const size_t per_bundle = loaded_routes / all_joins.size();
        const auto up_to = [&](size_t routes) {
            return std::vector<double>(acknowledgements.begin(),
                                       acknowledgements.begin() + static_cast<ptrdiff_t>(routes / per_bundle));
        };
        for (const size_t size : judged_sizes) {
            const std::vector<double> these = up_to(size);
            state.counters[standin::formatted("slowest/median_to_%zu", size)] =
                *std::max_element(these.begin(), these.end()) / median_of(these);
        }
        for (const size_t point : former_growth_points) {
            state.counters[standin::formatted("at_%zu/median", point)] =
                acknowledgements[point / per_bundle] / median_of(up_to(point));
        }
        state.counters["median_ms"] = median_of(acknowledgements) * 1e3;
        state.counters["chip_bytes_per_route_loaded"] = loaded_bytes / loaded_routes;
        state.counters["chip_bytes_per_route_left"] = chip_bytes() / routes_left;
    }
}

BENCHMARK(slowest_bundle_and_chip_files)->Apply(whole_runs);

}  // namespace

}  // namespace bench
