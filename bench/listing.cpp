// A listing's cost per row, for a small table and a large one: a display that is linear in its rows costs the same per
// row at either size, however long the answer grows past frames, socket buffers and pages.

#include <benchmark/benchmark.h>

#include <algorithm>

#include "bench/workload.h"
#include "standin/common/run_folder.h"
#include "tarvik_wire/commands.h"

namespace bench {

namespace {

// The best of several whole listings of the forwarding table, as an operator's client receives them.
double seconds_per_row(size_t routes) {
    running_tarvik tarvik;
    tarvik.send(joins(routes));
    tarvik.expect_routes(routes);

    standin::peer operator_client(standin::run_folder());
    std::array<double, 5> times{};
    for (double& time : times) {
        std::string listing;
        time = seconds_of([&] { listing = operator_client.run({TARVIK_CMD_SHOW_FORWARDING}).text; });
        if (static_cast<size_t>(std::count(listing.begin(), listing.end(), '\n')) < routes)
            throw standin::peer_error("the listing came back short");
    }
    return *std::min_element(times.begin(), times.end()) / static_cast<double>(routes);
}

void forwarding_listing(benchmark::State& state) {
    constexpr size_t few = 10'000;
    constexpr size_t many = 100'000;
    for ([[maybe_unused]] auto _ : state) {
        const double per_row_of_few = seconds_per_row(few);
        const double per_row_of_many = seconds_per_row(many);
        state.SetIterationTime(per_row_of_many * many);
        state.counters["us_per_row"] = per_row_of_many * 1e6;
        state.counters["per_row_100000/10000"] = per_row_of_many / per_row_of_few;
    }
}

BENCHMARK(forwarding_listing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace bench
