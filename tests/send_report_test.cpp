// What `tarvikctl send` tells of its updates beside the acknowledgements: the trace file's new entries, and each
// route that is not where its last line put it.

#include "standin/ctl/send_report.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "standin/common/run_folder.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

using ctl::judge_on_chip;

std::vector<update_line> described(const std::string& lines) {
    std::istringstream text(lines);
    std::vector<update_line> found;
    parse_updates(text, nullptr, &found);
    return found;
}

std::vector<std::string> judged(const std::string& lines, const std::string& listing) {
    return judge_on_chip(described(lines), listing, 1, 1).lines;
}

constexpr const char* route_1 = "context 1 vlan 10 group 239.1.1.1 source * vpn 1 index 0x2000001 ports eth1/1\n";
constexpr const char* mac_route = "context 1 vlan 20 mac 01:00:5e:01:02:03 index 0x2000002 ports eth1/2\n";

TEST(SendReport, EachRouteIsJudgedByItsLastLine) {
    const struct {
        const char* lines;
        std::string listing;
        std::vector<std::string> verdict;
    } cases[] = {
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\njoin vlan 20 mac 01:00:5e:01:02:03 rid 6 ports eth1/2 pim",
         std::string(route_1) + mac_route,
         {}},
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\n\njoin vlan 20 mac 01:00:5e:01:02:03 rid 6 ports eth1/2",
         route_1,
         {"1 join is not on the chip: line 3 (vlan 20 mac 01:00:5e:01:02:03)"}},
        {"leave vlan 10 group 239.1.1.1 rid 5",
         route_1,
         {"1 leave's route is still on the chip: line 1 (vlan 10 group 239.1.1.1 source *)"}},
        // A later line decides: the join that follows a leave, the leave that follows a join.
        {"leave vlan 10 group 239.1.1.1\njoin vlan 10 group 239.1.1.1 rid 5 ports eth1/1", route_1, {}},
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\nleave vlan 10 group 239.1.1.1", "", {}},
        // A join that waits is on the chip only after its RID's update; a disable or RID delete may take routes off.
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 wait", "", {}},
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 wait\nrid-update rid 6", "", {}},
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 wait\nrid-update rid 5",
         "",
         {"1 join is not on the chip: line 1 (vlan 10 group 239.1.1.1 source *)"}},
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\nrid-delete rid 5", "", {}},
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\nrid-delete rid 6",
         "",
         {"1 join is not on the chip: line 1 (vlan 10 group 239.1.1.1 source *)"}},
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\ndisable vlan 10", "", {}},
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\nmac-disable", "", {}},
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\ndisable vlan 11",
         "",
         {"1 join is not on the chip: line 1 (vlan 10 group 239.1.1.1 source *)"}},
        // The same route in another context is another route.
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1",
         "context 2 vlan 10 group 239.1.1.1 source * vpn 1 index 0x2000001 ports eth1/1\n",
         {"1 join is not on the chip: line 1 (vlan 10 group 239.1.1.1 source *)"}},
        // Only this module's ports reach the chip, and a RID keeps the ports of the join that made it.
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth2/1,eth1/1", route_1, {}},
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth2/1",
         "context 1 vlan 10 group 239.1.1.1 source * vpn 1 index 0x1ffffff ports -\n",
         {"1 join is on the chip with no port of this card: line 1 (vlan 10 group 239.1.1.1 source *)"}},
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/3,lag7",
         route_1,
         {"1 join is on the chip with other ports than it names: line 1 (vlan 10 group 239.1.1.1 source * keeps "
          "rid 5's ports eth1/1)"}},
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/3",
         "context 1 vlan 10 group 239.1.1.1 source * vpn 1 index 0x2000001 modules 1,3\n",
         {}},
    };
    for (const auto& each : cases) EXPECT_EQ(judged(each.lines, each.listing), each.verdict) << each.lines;
}

TEST(SendReport, AFewRoutesAreNamedAndTheRestCounted) {
    std::string lines;
    for (int vlan = 1; vlan <= 7; ++vlan) lines += formatted("join vlan %d mac 01:00:5e:01:02:03 rid 6\n", vlan);
    lines += "leave vlan 10 group 239.1.1.1\n";
    const ctl::chip_verdict verdict = judge_on_chip(described(lines), route_1, 1, 1);
    EXPECT_THAT(verdict.lines,
                ElementsAre("7 joins are not on the chip: line 1 (vlan 1 mac 01:00:5e:01:02:03), line 2 (vlan 2 mac "
                            "01:00:5e:01:02:03), line 3 (vlan 3 mac 01:00:5e:01:02:03), line 4 (vlan 4 mac "
                            "01:00:5e:01:02:03), line 5 (vlan 5 mac 01:00:5e:01:02:03) and 2 more",
                            "1 leave's route is still on the chip: line 8 (vlan 10 group 239.1.1.1 source *)"));
    EXPECT_TRUE(verdict.has_misses);
    EXPECT_FALSE(judge_on_chip(described("join vlan 10 group 239.1.1.1 rid 5 ports eth1/3"), route_1, 1, 1).has_misses);
}

// Entries start with their header, may hold line ends of their own or lack the last, and the file moves aside past
// its limit.
TEST(SendReport, TraceEntriesSinceTheMarkAreFoundAlsoAcrossTheMove) {
    const scratch_folder folder;
    const held_folder held = held_folder::open(folder.path());
    const std::string trace = folder.path() + "/trace.log";
    std::ofstream(trace) << "1130 10:58:46 mfib: before(1) old\n";
    const ctl::trace_mark mark = ctl::mark_trace(held);
    EXPECT_THAT(ctl::trace_entries_since(held, mark), IsEmpty());

    std::ofstream(trace, std::ios::app) << "1130 10:58:47 mfib: tarvik_lookup_bd_g_entry(202) \n vlan_entry is "
                                           "NULL1130 10:58:47 mfib: next(7) runs on\n";
    EXPECT_THAT(ctl::trace_entries_since(held, mark),
                ElementsAre("1130 10:58:47 mfib: tarvik_lookup_bd_g_entry(202) vlan_entry is NULL",
                            "1130 10:58:47 mfib: next(7) runs on"));

    std::filesystem::rename(trace, folder.path() + "/mfib_log_pid_0");
    std::ofstream(trace) << "0000 00:00:01 mfib: fresh(3) after the move\n";
    EXPECT_THAT(ctl::trace_entries_since(held, mark),
                ElementsAre(HasSubstr("vlan_entry is NULL"), HasSubstr("runs on"), HasSubstr("after the move")));
    EXPECT_THAT(ctl::trace_entries_since(held, ctl::mark_trace(held)), IsEmpty());
}

}  // namespace
}  // namespace harness
