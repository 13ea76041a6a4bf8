// A request's cost beside many clients that have nothing to say, each three bytes into a header, against its cost
// beside none: serving the sockets is to cost what the clients that speak cost, however many others wait.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <list>

#include "bench/workload.h"
#include "standin/common/run_folder.h"
#include "tarvik_wire/commands.h"

namespace bench {

namespace {

constexpr size_t requests = 2000;

// Each idle client is a descriptor here too.
void allow_every_descriptor() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

class idle_client {
public:
    explicit idle_client(const std::string& path) : socket_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_un address = standin::socket_address(path);
        constexpr uint8_t start_of_a_header[] = {1, 0, 0};
        if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            send(socket_, start_of_a_header, sizeof start_of_a_header, MSG_NOSIGNAL) != sizeof start_of_a_header)
            throw standin::peer_error("an idle client cannot connect");
    }
    ~idle_client() { close(socket_); }
    idle_client(const idle_client&) = delete;
    idle_client& operator=(const idle_client&) = delete;

private:
    int socket_;
};

// The best of several runs of requests, each answered before the next leaves.
double seconds_per_request(size_t idle) {
    running_tarvik tarvik;
    std::list<idle_client> clients;
    for (size_t i = 0; i < idle; ++i)
        clients.emplace_back(standin::socket_path(standin::run_folder(), TARVIK_SAP_UPDATE));
    standin::peer asker(standin::run_folder());
    // Every idle client has been accepted and read once the first answer comes.
    asker.run({TARVIK_CMD_SHOW_GLOBALS});

    std::array<double, 5> times{};
    for (double& time : times) {
        time = seconds_of([&] {
            for (size_t i = 0; i < requests; ++i) asker.run({TARVIK_CMD_SHOW_GLOBALS});
        });
    }
    return *std::min_element(times.begin(), times.end()) / requests;
}

void requests_beside_idle_clients(benchmark::State& state) {
    allow_every_descriptor();
    const auto idle = static_cast<size_t>(state.range(0));
    for ([[maybe_unused]] auto _ : state) {
        const double alone = seconds_per_request(0);
        const double beside_idle = seconds_per_request(idle);
        state.SetIterationTime(beside_idle * requests);
        state.counters["us_per_request"] = beside_idle * 1e6;
        state.counters["beside_idle/alone"] = beside_idle / alone;
    }
}

BENCHMARK(requests_beside_idle_clients)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Arg(5'000)
    ->Arg(15'000);

}  // namespace

}  // namespace bench
