// tarvikctl as a person or a script runs it: what it prints where, and how it exits.

#include <fstream>
#include <iterator>
#include <sstream>

#include "tests/support/fixtures.h"

namespace harness {
namespace {

outcome ctl(const std::string& arguments, const std::string& input = "") {
    std::istringstream text("tarvikctl " + arguments);
    return run_program({std::istream_iterator<std::string>(text), {}}, input);
}

void expect_done(const std::string& arguments, const Matcher<std::string>& out, const std::string& input = "") {
    const outcome end = ctl(arguments, input);
    EXPECT_THAT(std::tie(end.status, end.out, end.err), FieldsAre(0, out, "")) << arguments;
}

void expect_failure(int status, const std::string& arguments, const std::string& reason,
                    const std::string& input = "") {
    const outcome end = ctl(arguments, input);
    EXPECT_THAT(std::tie(end.status, end.out, end.err),
                FieldsAre(status, "", AllOf(StartsWith("tarvikctl: "), HasSubstr(reason))))
        << arguments;
}

using Tarvikctl = Spawned;

TEST_F(Tarvikctl, FirstFiveMinutes) {
    for (const char* each : {"context create 1", "send -", "show forwarding", "chip"})
        expect_failure(1, each, "no tarvik");

    start();
    expect_done("context create 1", "context 1 is READY\n");
    const std::string file = folder.path() + "/joins";
    std::ofstream(file) << "join vlan 10 group 239.1.1.1 rid 5 ports lag7,eth1/2,eth1/1\n"
                           "join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 6 ports eth1/3\n"
                           "join vlan 20 mac 01:00:5e:01:02:03 rid 7 ports eth1/4 pim\n"
                           "router-ports ports eth1/48\n";
    expect_done("send " + file, "4 updates sent, 1 bundle acknowledged\n");
    const std::string table = show(TARVIK_CMD_SHOW_FORWARDING);
    expect_done("show forwarding", table);

    kill();
    expect_failure(1, "show forwarding", "no tarvik is running");
    expect_done("chip",
                "context 1 vlan 10 group 239.1.1.1 source * vpn 1 index 0x2000001 ports eth1/1,eth1/2,lag7\n"
                "context 1 vlan 10 group 239.1.1.1 source 10.0.0.9 vpn 1 index 0x2000002 ports eth1/3\n"
                "context 1 vlan 20 mac 01:00:5e:01:02:03 index 0x2000003 ports eth1/4\n"
                "router ports eth1/48\n"
                "indices in use 3\n");
    start();
    expect_done("show forwarding", table);
}

TEST_F(Tarvikctl, BadUsageIsNoticedBeforeTarvikIsLookedFor) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "expected one of context, send,"},
        {"show forwrding", "expected one of snooping, forwarding,"},
        {"history vlan", "see 'tarvikctl history vlan --help'"},
        {"history vlan on off", "off"},
        {"history vlan entries", "N is required"},
        {"history vlan entries many", "'many'"},
        {"context create 0", "'0'"},
        {"context delete 65537", "'65537'"},
        {"--context x show pending", "'x'"},
        {"show snooping --vlan 65546", "'65546'"},
        {"show forwarding --group 239.1.1", "'239.1.1'"},
        {"show internal --mac 01:00", "'01:00'"},
        {"show oiflists --rid 1 --alternate-of 1", "excludes"},
        {"send", "FILE is required"},
        {"send /no/such/file", "cannot read '/no/such/file'"},
        {"send /", "cannot read '/'"},
    };
    for (const auto& [arguments, reason] : cases) expect_failure(2, arguments, reason);

    for (const std::string level : {"", "show ", "show forwarding ", "history vlan entries ", "send "}) {
        expect_done(level + "--help", HasSubstr("Usage: tarvikctl " + level));
    }
}

TEST_F(Tarvikctl, BadLineHoldsBackTheWholeFile) {
    boot();
    std::string lines;
    for (int line = 0; line < 1501; ++line) lines += "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\n";
    expect_failure(2, "send -", "line 1502, column 29: 'rid' is missing", lines + "join vlan 10 group 239.1.1.2");
    EXPECT_EQ(counter("Number of RONDEL messages rcvd"), 0);

    expect_done("send -", "1501 updates sent, 2 bundles acknowledged\n", lines);
    EXPECT_EQ(counter("Number of add message type rcvd"), 1501);
}

TEST_F(Tarvikctl, ContextsAndTheirStates) {
    set_setting("TARVIK_SLOT", "3");
    boot();
    expect_failure(1, "context create 1", "exists already");
    for (const char* each : {"context delete 10", "--context 10 download begin", "upgrade start --context 10"}) {
        expect_failure(1, each, "context 10 does not exist");
    }
    EXPECT_THAT(ctl("--context 10 send -", "disable").err, HasSubstr("nothing will be applied"));

    expect_done("context create 010", "context 10 is READY\n");
    expect_failure(1, "--context 10 download end", "context 10 is READY, not ACTIVE");
    expect_done("--context 10 download begin", "context 10 is LOADING\n");
    expect_done("--context 10 download end", "context 10 is ACTIVE\n");
    expect_done("--context 10 upgrade start", "context 10 is UPGRADING\n");
    expect_done("--context 10 upgrade done", "context 10 is ACTIVE\n");
    EXPECT_EQ(peers().readiness().value().state, 1);

    expect_done("send --context 10 -", _, "join vlan 10 group 239.1.1.1 rid 5 ports eth3/1");
    expect_done("show snooping --context 10", HasSubstr("239.1.1.1"));
    expect_done("show snooping", "");
    expect_done("context delete 10", "context 10 is deleted\n");
    expect_failure(1, "show snooping --context 10", "Dravo doesn't exist");
}

TEST_F(Tarvikctl, WordsAndFlagsReachTheShows) {
    boot("line", program::host);
    send(R"(join vlan 10 group 239.1.1.1 source 10.0.0.8 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/9
            join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 5 ports eth1/1
            join vlan 20 mac 01:00:5e:01:02:03 rid 6 ports eth1/2 pim
            join vlan 20 mac 01:00:5e:01:02:04 rid 6 ports eth1/2 pim
            join vlan 30 mac 01:00:5e:01:02:05 rid 7 ports eth1/3 pim wait)");
    const auto only = [](const char* shown, const char* hidden) {
        return AllOf(HasSubstr(shown), Not(HasSubstr(hidden)));
    };
    const std::string source = " --vlan 10 --group 239.1.1.1 --source 10.0.0.9";
    for (const char* each : {"show snooping", "show forwarding", "show internal", "history vlan show"}) {
        expect_done(each + source, only("10.0.0.9", "10.0.0.8"));
    }
    expect_done("show forwarding --vlan 20 --mac 01:00:5e:01:02:04", only("02:04", "02:03"));
    expect_done("show internal --vlan 20 --mac 01:00:5e:01:02:04", only("02:04", "02:03"));
    expect_done("show snooping --counts", StartsWith("Total Number of entries used in hw: 4\n"));
    expect_done("show snooping --pending", show(1102));
    expect_done("show internal --pending", only("02:05", "02:03"));
    expect_done("show oiflists", StartsWith("Total Number of L2 Oiflists : 4\n"));
    expect_done("show oiflists --rid 5", only("eth1/1", "eth1/9"));
    expect_done("show oiflists --alternate-of 5", only("eth1/9", "eth1/1"));
    expect_done("history oiflist show --rid 6", only("eth1/2", "eth1/1"));

    const std::pair<const char*, uint32_t> ids[] = {
        {"show snooping", 1100},     {"show pending", 1102},         {"show statistics", 1103},
        {"show funcstats", 1110},    {"show internal", 1111},        {"show globals", 1114},
        {"history vlan show", 1121}, {"history oiflist show", 1127}, {"history crossbar show", 1133},
        {"command 1104", 1104},      {"clear statistics", 1113},     {"command --config 1113", 1113},
    };
    for (const auto& [arguments, id] : ids) expect_done(arguments, show(id));

    expect_failure(1, "command --config 1104", "Command is not applicable.");
    expect_failure(1, "show forwarding --vlan 10 --group 239.9.9.9", "bd_g_entry not found");
    const outcome unfiltered = ctl("show forwarding --group 239.9.9.9");
    EXPECT_EQ(unfiltered.out, show(1104));
    EXPECT_EQ(unfiltered.err, "tarvikctl: --group has no effect without --vlan\n");
}

TEST_F(Tarvikctl, EachHistoryHasItsOwnControls) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    for (const std::string history : {"history vlan ", "history oiflist ", "history crossbar "}) {
        const bool has_sizes = history != "history crossbar ";
        expect_done(history + "config",
                    AllOf(HasSubstr("Enable: Yes"), HasSubstr(has_sizes ? "Entries: 1\n" : "Entries: 0\n")));
        for (const char* each :
             {"off", "clear", has_sizes ? "entries 7" : "entries", has_sizes ? "records 3" : "records"}) {
            expect_done(history + each, "");
        }
        expect_done(history + "config",
                    StartsWith(has_sizes ? "Enable: No\nMax Number of Entries: 7\nCurrent Number of Entries: 0\n"
                                           "Max Number of Records per entry: 3\n"
                                         : "Enable: No\n"));
    }
    expect_done("history vlan on", "");
    expect_done("history vlan config", StartsWith("Enable: Yes"));
}

TEST_F(Tarvikctl, RegionCommandsPlayTheirRoles) {
    set_setting("TARVIK_TRACE", "1");
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 fabric-port lag3 dvif 9");
    expect_done("region upper", "");
    EXPECT_THAT(take_log(), HasSubstr("role 2"));
    expect_done("region lower", "");
    EXPECT_THAT(take_log(), HasSubstr("role 1"));
}

TEST_F(Tarvikctl, DaemonHasNoOiflistShows) {
    boot();
    expect_failure(1, "show oiflists", "Only tarvik-host shows oiflists");
}

// Far more than a frame, a socket buffer or a pipe holds.
TEST_F(Tarvikctl, HundredThousandRoutesArriveWhole) {
    constexpr uint32_t half = 50'000;
    boot();
    std::vector<record> joins;
    std::string rows;
    for (uint32_t n = 0; n < 2 * half; ++n) {
        const uint32_t group = ip("239.0.0.0") + std::min(n, half - 1);
        const uint32_t source = n < half ? 0 : ip("10.0.0.0") + n;
        joins.push_back(join({.vlan = 10, .group = group, .source = source, .rid = 5, .ports = {eth(1, 1)}}));
        rows += formatted("10    %-19s%-19s0       5     0x2000001%s\n", ipv4_text(group).c_str(),
                          source ? ipv4_text(source).c_str() : "", source ? " " : "   ");
    }
    send(joins);

    const outcome end = ctl("show forwarding");
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(end.out.ends_with("HwIndex\n" + rows)) << end.out.size() << " bytes";
}

}  // namespace
}  // namespace harness
