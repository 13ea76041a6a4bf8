/*
 * Makes numbered routes, packs them into bundles ahead of time, and drives a real tarvik process
 * with them over its socket. A route follows from its number alone, so joins and leaves built for
 * the same count name the same routes. The process must be started before a peer can talk to it,
 * and the checks read tarvik's own statistics while the resource figures come from /proc and the
 * store file.
 */
#include "bench/workload.h"

#include <filesystem>
#include <fstream>

#include "tarvik_dest_index/di.h"
#include "tarvik_l2_db/entries.h"
#include "tarvik_wire/commands.h"

namespace bench {

using namespace standin;

// VLAN and group together are unique to each number, while the RID repeats every 1,000 routes.
// Number 1234 gives VLAN 35, group first_group + 12, RID 235 and ports 35 to 38.
route route_number(size_t n) {
    constexpr uint32_t vlans = 100;
    constexpr uint32_t first_group = 0xef000001;
    const auto number = static_cast<uint32_t>(n);
    // Derived from the same remainder as the RID, so routes that share a RID also share their
    // ports.
    const uint32_t port = 1 + number % oiflists % 40;
    return {.vlan = static_cast<uint16_t>(1 + number % vlans),
            .group = first_group + number / vlans,
            .rid = 1 + number % oiflists,
            .ports = {eth(1, port), eth(1, port + 1), eth(1, port + 2), eth(1, port + 3)}};
}

bundles bundles_of(size_t count, const std::function<record(size_t)>& record_number) {
    bundles all;
    for (size_t n = 0; n < count;) {
        std::vector<record> records;
        while (n < count && records.size() < RONDEL_MAX_RECORDS) records.push_back(record_number(n++));
        // By now n counts the records packed so far, so each bundle gets a different, rising
        // number; the last bundle may be partly filled.
        all.push_back(bundle(static_cast<uint32_t>(n), records));
    }
    return all;
}

bundles joins(size_t routes) {
    return bundles_of(routes, [](size_t n) { return join(route_number(n)); });
}

bundles leaves(size_t routes) {
    return bundles_of(routes, [](size_t n) { return leave(route_number(n)); });
}

bundles waiting_routes(size_t routes) {
    constexpr uint32_t first_rid = 5001;
    return bundles_of(routes, [](size_t n) {
        route waiting = route_number(n);
        // RIDs run from 5001 to 6000, clear of the 1 to 1000 of route_number; 10,000 routes put 10
        // on each list.
        waiting.rid = first_rid + static_cast<uint32_t>(n % oiflists);
        waiting.alt_rid = waiting.rid | TARVIK_ALT_RID_BIT;
        waiting.waits = true;
        return join(waiting);
    });
}

running_tarvik::running_tarvik() {
    start();
    peers_->create_context(1);
}

void running_tarvik::start() {
    process_.emplace(std::vector<std::string>{"tarvik"});
    if (!process_->wait_for(harness::started_line)) throw peer_error("tarvik did not start");
    peers_.emplace(folder_.path());
}

double running_tarvik::send(const bundles& all) {
    return seconds_of([&] {
        for (const byte_buffer& each : all) peers_->ask(TARVIK_SAP_UPDATE, TARVIK_OPC_BUNDLE_1, each);
    });
}

double running_tarvik::restart() {
    // Dropped before the clock starts, so that ending the old process is not timed. The folder
    // stays, and context 1 is not created again.
    process_.reset();
    return seconds_of([&] {
        start();
        if (peers_->readiness().value().state != TARVIK_STATE_READY) throw peer_error("tarvik is not ready");
    });
}

namespace {

size_t statistic(peer& peers, const std::string& label) {
    const std::string rows = peers.run({TARVIK_CMD_SHOW_STATISTICS}).text;
    const size_t row = rows.find(label);
    if (row == std::string::npos) throw peer_error("no statistic " + label);
    // The number follows the first colon after the label; stoul skips blanks and stops at the
    // first non-digit.
    return std::stoul(rows.substr(rows.find(':', row) + 1));
}

}  // namespace

void running_tarvik::expect_routes(size_t count) {
    const size_t found = statistic(*peers_, "Total HW entries");
    if (found != count) throw peer_error(formatted("the chip holds %zu routes, not %zu", found, count));
}

void running_tarvik::expect_waiting(size_t count) {
    const size_t found = statistic(*peers_, "Number of pending entries");
    if (found != count) throw peer_error(formatted("%zu routes wait, not %zu", found, count));
}

// All the private memory that the process has touched, so with the allocator's overhead.
size_t running_tarvik::heap_bytes() const {
    std::ifstream summary(formatted("/proc/%d/smaps_rollup", process_->pid()));
    // If the label is missing, the stream is left failed and the next read throws.
    for (std::string word; summary >> word && word != "Anonymous:";) continue;
    size_t kibibytes = 0;
    if (!(summary >> kibibytes)) throw peer_error("cannot read tarvik's memory use");
    return kibibytes << 10;
}

double running_tarvik::cpu_seconds() const {
    // The first field is the time spent running, in nanoseconds.
    std::ifstream times(formatted("/proc/%d/schedstat", process_->pid()));
    uint64_t nanoseconds = 0;
    if (!(times >> nanoseconds)) throw peer_error("cannot read tarvik's processor time");
    return static_cast<double>(nanoseconds) * 1e-9;
}

size_t running_tarvik::store_bytes() const { return std::filesystem::file_size(folder_.path() + "/switch.mdb"); }

}  // namespace bench
