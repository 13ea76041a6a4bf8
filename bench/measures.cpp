// Each measure reports ratios of things timed side by side, so that it means the same on any machine.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/workload.h"

namespace bench {

namespace {

constexpr size_t usual_routes = 100'000;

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

        state.SetIterationTime(joining);
        state.counters["floor_us_per_route"] = floor * 1e6 / static_cast<double>(routes);
        state.counters["joins/floor"] = joining / floor;
        state.counters["leaves/floor"] = leaving / floor;
        state.counters["restart/joins"] = restarting / joining;
    }
}

// The best of several bundles of RID deletes, beside that many routes on other RIDs.
double rid_delete_seconds(size_t routes) {
    const auto spare_route = [](size_t n) {
        return standin::route{.vlan = 200,
                              .group = 0xef000001,
                              .rid = static_cast<uint32_t>(oiflists + 1 + n),
                              .ports = route_number(n).ports};
    };
    const bundles arrivals = bundles_of(2 * oiflists, [&](size_t n) {
        return n % 2 == 0 ? standin::join(spare_route(n / 2)) : standin::leave(spare_route(n / 2));
    });
    const bundles deletes = bundles_of(oiflists, [&](size_t n) { return standin::rid_delete(spare_route(n).rid); });

    running_tarvik tarvik;
    tarvik.send(joins(routes));
    std::array<double, 20> times{};
    for (double& time : times) {
        tarvik.send(arrivals);
        time = tarvik.send(deletes);
    }
    tarvik.expect_routes(routes);
    return *std::min_element(times.begin(), times.end());
}

void rid_deletes(benchmark::State& state) {
    for ([[maybe_unused]] auto _ : state) {
        const double beside_few = rid_delete_seconds(1000);
        const double beside_many = rid_delete_seconds(usual_routes);
        state.SetIterationTime(beside_many);
        state.counters["100000_routes/1000_routes"] = beside_many / beside_few;
    }
}

// The histories are full after the first half, so the second half adds routes only.
void heap_per_route(benchmark::State& state) {
    const bundles second_half = bundles_of(usual_routes, [](size_t n) { return join(route_number(usual_routes + n)); });
    for ([[maybe_unused]] auto _ : state) {
        running_tarvik tarvik;
        tarvik.send(joins(usual_routes));
        const size_t before = tarvik.heap_bytes();
        state.SetIterationTime(tarvik.send(second_half));
        tarvik.expect_routes(2 * usual_routes);
        state.counters["bytes"] = static_cast<double>(tarvik.heap_bytes() - before) / usual_routes;
    }
}

void ten_rounds(benchmark::State& state) {
    const bundles all_joins = joins(usual_routes);
    const bundles all_leaves = leaves(usual_routes);
    const bundles deletes = bundles_of(oiflists, [](size_t n) { return standin::rid_delete(route_number(n).rid); });
    for ([[maybe_unused]] auto _ : state) {
        running_tarvik tarvik;
        const auto play = [&](int rounds) {
            while (rounds-- > 0) {
                for (const bundles* each : {&all_joins, &all_leaves, &deletes}) tarvik.send(*each);
            }
        };
        play(2);
        const auto heap = static_cast<double>(tarvik.heap_bytes());
        const auto store = static_cast<double>(tarvik.store_bytes());
        state.SetIterationTime(seconds_of([&] { play(8); }));
        tarvik.expect_routes(0);
        state.counters["heap_10th/2nd"] = static_cast<double>(tarvik.heap_bytes()) / heap;
        state.counters["store_10th/2nd"] = static_cast<double>(tarvik.store_bytes()) / store;
    }
}

void whole_runs(benchmark::internal::Benchmark* measure) {
    measure->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

BENCHMARK(joins_restart_and_leaves)->Apply(whole_runs)->Arg(usual_routes)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(joins_restart_and_leaves)->Apply(whole_runs)->Arg(1'000'000)->Repetitions(5)->DisplayAggregatesOnly();
BENCHMARK(rid_deletes)->Apply(whole_runs);
BENCHMARK(heap_per_route)->Apply(whole_runs);
BENCHMARK(ten_rounds)->Apply(whole_runs);

}  // namespace

}  // namespace bench
