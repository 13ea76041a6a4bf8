// IP and MAC snooping disables of every VLAN, each the best of several, against the best of three floors of as many
// routes: a disable costs the same per route at either size.

#include <algorithm>

#include "bench/workload.h"

namespace bench {

namespace {

bundles mac_joins(size_t routes) {
    return bundles_of(routes, [](size_t n) {
        standin::route route = route_number(n);
        const uint32_t low_bits = route.group & 0x7fffff;
        route.mac = standin::mac_address{0x01,
                                         0x00,
                                         0x5e,
                                         static_cast<uint8_t>(low_bits >> 16),
                                         static_cast<uint8_t>(low_bits >> 8),
                                         static_cast<uint8_t>(low_bits)};
        // A line card takes a MAC group only for PIM.
        route.pim = true;
        return standin::join(route);
    });
}

// The best of several disables, each of all the routes.
double disable_seconds(const bundles& all_joins, size_t routes, const standin::record& disable) {
    const bundles disable_all = bundles_of(1, [&](size_t) { return disable; });
    running_tarvik tarvik;
    std::array<double, 5> times{};
    for (double& time : times) {
        tarvik.send(all_joins);
        tarvik.expect_routes(routes);
        time = tarvik.send(disable_all);
        tarvik.expect_routes(0);
    }
    return *std::min_element(times.begin(), times.end());
}

void disables(benchmark::State& state) {
    const auto routes = static_cast<size_t>(state.range(0));
    const bundles ip_joins = joins(routes);
    const bundles macs = mac_joins(routes);
    for ([[maybe_unused]] auto _ : state) {
        const double floor = std::min({floor_seconds(routes), floor_seconds(routes), floor_seconds(routes)});
        const double ip = disable_seconds(ip_joins, routes, standin::disable(0));
        const double mac = disable_seconds(macs, routes, standin::mac_disable(0));
        state.SetIterationTime(ip);
        state.counters["ip_disable_us_per_route"] = ip * 1e6 / static_cast<double>(routes);
        state.counters["ip_disable/floor"] = ip / floor;
        state.counters["mac_disable/floor"] = mac / floor;
    }
}

BENCHMARK(disables)->Apply(whole_runs)->Arg(10'000)->Arg(100'000);

}  // namespace

}  // namespace bench
