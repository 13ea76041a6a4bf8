// The workload of all measures: (*,G) routes over 100 VLANs and 1,000 oiflists of four local ports, in full bundles
// through the socket of a real tarvik.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

#include "standin/ctl/peer.h"
#include "tests/support/process.h"

namespace bench {

constexpr uint32_t oiflists = 1000;

standin::route route_number(size_t n);

// Built ahead, so that building them is not measured.
using bundles = std::vector<standin::byte_buffer>;
bundles bundles_of(size_t count, const std::function<standin::record(size_t)>& record_number);
bundles joins(size_t routes);
bundles leaves(size_t routes);
// Routes that wait for their RID, on lists of their own (from 5001), each with an alternate of its own: the routes of
// one list wait in one queue, and every RID entry names an alternate.
bundles waiting_routes(size_t routes);

template <class Work>
double seconds_of(const Work& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Each measure is one whole run, timed by hand.
inline void whole_runs(benchmark::internal::Benchmark* measure) {
    measure->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
}

// A daemon with context 1, in a scratch folder.
class running_tarvik {
public:
    running_tarvik();

    // Each bundle is acknowledged before the next leaves. Gives the seconds.
    double send(const bundles& all);
    // Gives the seconds from the new process's start to its report of READY.
    double restart();
    // Throws unless the chip holds that many routes: a figure for work that was not done is worth nothing.
    void expect_routes(size_t count);
    // The same for the routes that wait for their RID.
    void expect_waiting(size_t count);

    size_t heap_bytes() const;
    // The seconds that tarvik has run on a processor, which waiting for one on a busy machine does not add to.
    double cpu_seconds() const;
    size_t store_bytes() const;
    const std::string& folder() const { return folder_.path(); }

private:
    void start();

    harness::scratch_folder folder_;
    std::optional<harness::process> process_;
    std::optional<standin::peer> peers_;
};

// The least that any implementation has to do, in seconds: for each route one std::map insert, one LMDB put of its
// record and one write into the hardware's table of routes; for each list, at its first route, the puts of its DI and
// next-hop records; one transaction for each bundle.
double floor_seconds(size_t routes);

}  // namespace bench
