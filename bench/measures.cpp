// Each measure reports ratios of things timed side by side, so that it means the same on any machine.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/workload.h"

namespace bench {

namespace {

constexpr size_t usual_routes = 100'000;

// One tarvik goes through the three timed steps in turn, because each needs what the step before
// left: the restart has a full table to bring back, and the leaves then find every route in place.
// The counts are checked outside the timed steps, so a run that lost routes does not pass for a
// fast one.
void joins_restart_and_leaves(benchmark::State& state) {
    const auto routes = static_cast<size_t>(state.range(0));
    const bundles all_joins = joins(routes);
    const bundles all_leaves = leaves(routes);
    for ([[maybe_unused]] auto _ : state) {
        const double floor = floor_seconds(routes);
        running_tarvik tarvik;
        const double joining = tarvik.send(all_joins);
        const double restarting = tarvik.restart();
        tarvik.expect_routes(routes);
        const double leaving = tarvik.send(all_leaves);
        tarvik.expect_routes(0);

        // Only the joins count as the measure's own time; the rest shows up in the counters. A
        // floor of 0.5 s for 100,000 routes would read as 5 us per route.
        state.SetIterationTime(joining);
        state.counters["floor_us_per_route"] = floor * 1e6 / static_cast<double>(routes);
        state.counters["joins/floor"] = joining / floor;
        state.counters["leaves/floor"] = leaving / floor;
        state.counters["restart/joins"] = restarting / joining;
    }
}

// The histories are full after the first half, so the second half adds routes only.
void heap_per_route(benchmark::State& state) {
    // Shifting n by 100,000 makes these routes 100,000 to 199,999, so that none repeats one of the
    // first half.
    const bundles second_half = bundles_of(usual_routes, [](size_t n) { return join(route_number(usual_routes + n)); });
    for ([[maybe_unused]] auto _ : state) {
        running_tarvik tarvik;
        tarvik.send(joins(usual_routes));
        const size_t before = tarvik.heap_bytes();
        state.SetIterationTime(tarvik.send(second_half));
        tarvik.expect_routes(2 * usual_routes);
        // The subtraction is unsigned and comes before the conversion, so it relies on the heap
        // having grown.
        state.counters["bytes"] = static_cast<double>(tarvik.heap_bytes() - before) / usual_routes;
    }
}

void ten_rounds(benchmark::State& state) {
    const bundles all_joins = joins(usual_routes);
    const bundles all_leaves = leaves(usual_routes);
    const bundles deletes = bundles_of(oiflists, [](size_t n) { return standin::rid_delete(route_number(n).rid); });
    for ([[maybe_unused]] auto _ : state) {
        running_tarvik tarvik;
        // The deletes go last in a round, once the leaves have taken the routes off the lists.
        const auto play = [&](int rounds) {
            while (rounds-- > 0) {
                for (const bundles* each : {&all_joins, &all_leaves, &deletes}) tarvik.send(*each);
            }
        };
        // Two rounds come before the baseline and eight after it, so the ratios set the tenth
        // round against the second. A ratio near 1 means that repeated rounds leave nothing
        // behind.
        play(2);
        const auto heap = static_cast<double>(tarvik.heap_bytes());
        const auto store = static_cast<double>(tarvik.store_bytes());
        state.SetIterationTime(seconds_of([&] { play(8); }));
        tarvik.expect_routes(0);
        state.counters["heap_10th/2nd"] = static_cast<double>(tarvik.heap_bytes()) / heap;
        state.counters["store_10th/2nd"] = static_cast<double>(tarvik.store_bytes()) / store;
    }
}

// Five repetitions give the library a median, the one aggregate that the console in
// bench/report.cpp keeps for its table.
BENCHMARK(joins_restart_and_leaves)->Apply(whole_runs)->Arg(usual_routes)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(joins_restart_and_leaves)->Apply(whole_runs)->Arg(1'000'000)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(heap_per_route)->Apply(whole_runs);
BENCHMARK(ten_rounds)->Apply(whole_runs);

}  // namespace

}  // namespace bench
