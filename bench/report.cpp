// tarvik-bench's console: the lines that Google Benchmark prints, less its note on how the library itself was built
// (which says nothing of these ratios), a line on standard error while a long measure runs, and at the end each figure
// under the name that the README's table gives it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

namespace {

using clock_type = std::chrono::steady_clock;
constexpr auto quiet_spell = std::chrono::seconds(30);

// Ties a row of the closing table to one counter of one measure. The last three fields together
// are the key into the reporter's values, so they must match the registered function, its argument
// and the counter's name letter for letter. A measure registered without an argument has an empty
// args.
struct figure {
    const char* name;  // as the README's table has it
    const char* measure;
    const char* args;
    const char* counter;
};

// Rows print in this order. A row whose key was never reported is left out without a word, which
// suits a filtered run but also means that renaming a counter in its measure drops its row until
// the name changes here too.
constexpr figure figures[] = {
    {"joins / floor, 100,000 routes", "joins_restart_and_leaves", "100000", "joins/floor"},
    {"leaves / floor, 100,000 routes", "joins_restart_and_leaves", "100000", "leaves/floor"},
    {"joins / floor, 1,000,000 routes", "joins_restart_and_leaves", "1000000", "joins/floor"},
    {"leaves / floor, 1,000,000 routes", "joins_restart_and_leaves", "1000000", "leaves/floor"},
    {"restart until READY / loading, 100,000 routes", "joins_restart_and_leaves", "100000", "restart/joins"},
    {"a RID delete beside 100,000 routes / beside 1,000", "rid_deletes", "", "100000_routes/1000_routes"},
    {"a RID delete beside 10,000 waiting routes / beside none", "rid_deletes_beside_waiting_routes", "",
     "10000_waiting/none"},
    {"a RID delete beside 100,000 waiting routes / beside none", "rid_deletes_beside_waiting_routes", "",
     "100000_waiting/none"},
    {"2,000 RID deletes / 500, with a card that refuses every release: time", "rid_deletes_with_refused_releases", "",
     "time_2000/500"},
    {"2,000 RID deletes / 500, with a card that refuses every release: refusal lines",
     "rid_deletes_with_refused_releases", "", "lines_2000/500"},
    {"an IP disable of every VLAN / floor, 10,000 routes", "disables", "10000", "ip_disable/floor"},
    {"an IP disable of every VLAN / floor, 100,000 routes", "disables", "100000", "ip_disable/floor"},
    {"a MAC disable of every VLAN / floor, 10,000 routes", "disables", "10000", "mac_disable/floor"},
    {"a MAC disable of every VLAN / floor, 100,000 routes", "disables", "100000", "mac_disable/floor"},
    {"heap per route, beyond the histories (bytes)", "heap_per_route", "", "bytes"},
    {"heap after ten rounds of loading and leaving / after two", "ten_rounds", "", "heap_10th/2nd"},
    {"store after ten rounds of loading and leaving / after two", "ten_rounds", "", "store_10th/2nd"},
    {"a forwarding listing's cost per row, 100,000 rows / 10,000", "forwarding_listing", "", "per_row_100000/10000"},
    {"a request beside 5,000 idle clients / beside none", "requests_beside_idle_clients", "5000", "beside_idle/alone"},
    {"a request beside 15,000 idle clients / beside none", "requests_beside_idle_clients", "15000",
     "beside_idle/alone"},
    {"the check of the store's pages / opening the store, which checks them once, and reading every record, "
     "300,000 records",
     "store_page_check", "", "check/reading"},
};

// Two threads use this object: the one that runs the measures enters through ReportRuns, while the
// watcher stays in watch. The lock guards the times, the last name and the values that they share.
class reporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, as Google Benchmark's own main chooses by default.
    reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    // This replaces the base class's version without calling it, so it must itself set the three
    // inherited members that the table's layout depends on. Returning false would keep the
    // benchmarks from running.
    bool ReportContext(const Context& context) override {
        name_field_width_ = context.name_field_width;
        printed_header_ = false;
        prev_counters_.clear();
        GetErrorStream() << Context::executable_name << " on " << context.cpu_info.num_cpus
                         << " cores: every figure is a ratio of two things measured in this run\n";
        return true;
    }

    // The base class prints first, before the lock is taken, so the watcher is not held up by
    // console output.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        const std::lock_guard held(lock_);
        // A figure resets both times, whereas a line from the watcher moves only last_report_.
        last_report_ = last_figure_ = clock_type::now();
        for (const Run& run : runs) {
            // One run of a measure, or the median of its repetitions.
            const bool counts =
                run.run_type == Run::RT_Iteration ? run.repetitions <= 1 : run.aggregate_name == "median";
            // Of five repetitions, the single runs and the other aggregates are passed over and
            // only the median is stored. A measure that ran once is stored as it is.
            if (!counts) continue;
            for (const auto& [name, counter] : run.counters)
                values_[{run.run_name.function_name, run.run_name.args, name}] = {counter.value, run.repetitions};
        }
        // An empty report has no front to take a name from. Otherwise the name reads like
        // "disables/10000", or just "ten_rounds" where there is no argument.
        if (!runs.empty()) {
            const auto& [function, args] = std::pair(runs.front().run_name.function_name, runs.front().run_name.args);
            last_name_ = args.empty() ? function : function + "/" + args;
        }
    }

    // A line while a measure runs long without a figure, so that a quiet console is not taken for a hang.
    void watch(const std::stop_token& stop) {
        // The wait gives this lock up while it sleeps; otherwise ReportRuns would block until the
        // watcher ended.
        std::unique_lock held(lock_);
        while (!stop.stop_requested()) {
            const auto due = last_report_ + quiet_spell;
            // The predicate never holds and nothing notifies woken_, so the wait ends at the due
            // time or as soon as a stop is requested.
            woken_.wait_until(held, stop, due, [] { return false; });
            // A figure may have come meanwhile, and put the next line off.
            if (!stop.stop_requested() && clock_type::now() >= last_report_ + quiet_spell) {
                // The count runs from the last figure, not from the last line: a measure that
                // stays quiet gets lines at about 30, 60 and 90 s, each with the whole time so
                // far.
                const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(clock_type::now() - last_figure_);
                std::fprintf(stderr, "tarvik-bench: still measuring, %lld s since %s\n",
                             static_cast<long long>(quiet.count()),
                             last_name_.empty() ? "the start" : ("the figures of " + last_name_).c_str());
                // Without this the next due time would already be past, and the loop would print
                // without pause.
                last_report_ = clock_type::now();
            }
        }
    }

    // Meant for after the last measure, as it prints whatever values have been gathered by then.
    void print_figures() {
        const std::lock_guard held(lock_);
        std::cout << "\nThe figures, named as in the README's table:\n";
        for (const figure& each : figures) {
            const auto found = values_.find({each.measure, each.args, each.counter});
            if (found == values_.end()) continue;
            const auto [value, repetitions] = found->second;
            // Standard streams are synchronised with stdio by default, so the heading written
            // through std::cout stays ahead of these rows.
            std::printf("  %-82s %8.3g%s\n", each.name, value,
                        repetitions > 1 ? (" (median of " + std::to_string(repetitions) + ")").c_str() : "");
        }
        std::fflush(stdout);
    }

private:
    std::mutex lock_;
    // The plain condition_variable has no wait that takes a stop token.
    std::condition_variable_any woken_;
    // Both times start at construction, so a long first measure is counted from "the start".
    clock_type::time_point last_figure_ = clock_type::now();
    clock_type::time_point last_report_ = clock_type::now();
    std::string last_name_;
    // From function, arguments and counter name to the value and its repetitions. A later report
    // under the same key replaces the earlier one.
    std::map<std::tuple<std::string, std::string, std::string>, std::pair<double, int64_t>> values_;
};

}  // namespace

// The console is declared before the watcher and so outlives it, even if a measure throws: the
// jthread's destructor then requests the stop and joins.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    reporter console;
    std::jthread watcher([&console](const std::stop_token& stop) { console.watch(stop); });
    benchmark::RunSpecifiedBenchmarks(&console);
    // The request wakes the watcher at once instead of after up to 30 s, and the join makes sure
    // that no line of its own lands among the figures.
    watcher.request_stop();
    watcher.join();
    console.print_figures();
    benchmark::Shutdown();
    return 0;
}
