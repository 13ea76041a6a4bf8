// Joins that wait for their RID, against the floor of as many routes. A waiting join searches its list's queue for
// the route, and the queues grow with the routes, so the figure per route grows too; what is beside that search is to
// cost the same at either size.
//
// Beside them, the share of the time that tarvik spent on a processor: near 1 says that the time is its own work, not
// a wait for the peer or for a busy machine.

#include <algorithm>

#include "bench/workload.h"

namespace bench {

namespace {

void waiting_joins(benchmark::State& state) {
    const auto routes = static_cast<size_t>(state.range(0));
    const bundles all = waiting_routes(routes);
    for ([[maybe_unused]] auto _ : state) {
        const double floor = std::min({floor_seconds(routes), floor_seconds(routes), floor_seconds(routes)});
        running_tarvik tarvik;
        const double cpu_before = tarvik.cpu_seconds();
        const double joining = tarvik.send(all);
        const double cpu = tarvik.cpu_seconds() - cpu_before;
        tarvik.expect_waiting(routes);
        tarvik.expect_routes(0);
        state.SetIterationTime(joining);
        state.counters["us_per_route"] = joining * 1e6 / static_cast<double>(routes);
        state.counters["waiting_joins/floor"] = joining / floor;
        state.counters["tarvik_cpu/wall"] = cpu / joining;
    }
}

// On a busy machine the least of the five shows best what the joins cost; the median shows what other work did to it.
double least(const std::vector<double>& runs) { return *std::min_element(runs.begin(), runs.end()); }

BENCHMARK(waiting_joins)
    ->Apply(whole_runs)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Repetitions(5)
    ->ComputeStatistics("min", least)
    ->DisplayAggregatesOnly();

}  // namespace

}  // namespace bench
