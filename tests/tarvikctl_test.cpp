// tarvikctl as a person or a script runs it: what it prints where, and how it exits.

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "standin/common/chip.h"
#include "standin/common/command_format.h"
#include "standin/common/run_folder.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// The arguments are split at white space and pass through no shell, so none of them can hold a
// space or be quoted. An empty string runs the program with no arguments at all.
outcome ctl(const std::string& arguments, const std::string& input = "") {
    std::istringstream text("tarvikctl " + arguments);
    return run_program({std::istream_iterator<std::string>(text), {}}, input);
}

// Standard error has to be empty too, so a warning beside a good result fails the test. Cases that
// expect a note there call ctl and look at each part themselves.
void expect_done(const std::string& arguments, const Matcher<std::string>& out, const std::string& input = "") {
    const outcome end = ctl(arguments, input);
    EXPECT_THAT(std::tie(end.status, end.out, end.err), FieldsAre(0, out, "")) << arguments;
}

// A failure leaves standard output empty, so a script that reads it gets no half result. In these
// tests status 1 means that the request could not be done and status 2 that the command line or
// the input was wrong.
void expect_failure(int status, const std::string& arguments, const std::string& reason,
                    const std::string& input = "") {
    const outcome end = ctl(arguments, input);
    EXPECT_THAT(std::tie(end.status, end.out, end.err),
                FieldsAre(status, "", AllOf(StartsWith("tarvikctl: "), HasSubstr(reason))))
        << arguments;
}

// All that tarvikctl writes, to standard output and standard error, when both are a terminal.
std::string on_terminal(const std::vector<std::string>& words) {
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error, and the parent
    // holds the other end in `terminal`.
    const pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    // The child leaves this branch only by execv or _exit, so it cannot go on to run the test a
    // second time.
    if (child == 0) {
        std::vector<char*> arguments;
        arguments.reserve(words.size() + 1);
        for (const std::string& word : words) arguments.push_back(const_cast<char*>(word.c_str()));
        arguments.push_back(nullptr);
        // The program is looked for in the directory of the test's own binary, so PATH has no say
        // in which one runs.
        execv((std::filesystem::read_symlink("/proc/self/exe").parent_path() / words[0]).c_str(), arguments.data());
        // Reached only if execv fails. _exit skips the exit handlers and the buffered output that
        // the child copied from the test, and 127 then fails the parent's check for status 0.
        _exit(127);
    }
    std::string shown;
    std::array<char, 4096> buffer{};
    // The limit of 60 seconds holds for each wait, not for the whole run. Once the child has gone,
    // Linux answers a read at this end with an error rather than with 0, so both end the loop.
    for (pollfd watched{terminal, POLLIN}; poll(&watched, 1, 60'000) == 1;) {
        const ssize_t count = read(terminal, buffer.data(), buffer.size());
        if (count <= 0) break;
        shown.append(buffer.data(), static_cast<size_t>(count));
    }
    // Closing comes before the wait: a child that still writes after the time limit is hung up on
    // instead of staying blocked on a full terminal.
    close(terminal);
    EXPECT_EQ(wait_for_exit(child), 0) << shown;
    return shown;
}

using Tarvikctl = Spawned;

// The test's end of a socket on which it plays tarvik.
class fake_tarvik_socket {
public:
    // The socket listens once the constructor is done, so it has to be made before the tarvikctl
    // that is to find it is started.
    explicit fake_tarvik_socket(const std::string& path) : listener_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        const sockaddr_un address = socket_address(path);
        EXPECT_EQ(bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(listener_, 1), 0);
    }
    // If no client came, client_ is -1 and its close does nothing but fail.
    ~fake_tarvik_socket() {
        close(client_);
        close(listener_);
    }
    // A copy would close the same descriptors a second time.
    fake_tarvik_socket(const fake_tarvik_socket&) = delete;
    fake_tarvik_socket& operator=(const fake_tarvik_socket&) = delete;

    // Nothing here waits without a time limit.
    // A client that goes without a word only looked whether anybody listens; the next one is taken instead.
    frame receive() {
        constexpr timeval patience{.tv_sec = 60};
        frame received{};
        // A count of 0 means that the client closed without sending a byte, and the loop then
        // accepts the next one. A client that has sent a frame is kept for later calls.
        for (ssize_t count = 0; count == 0;) {
            if (client_ < 0) {
                pollfd watched{listener_, POLLIN};
                if (poll(&watched, 1, static_cast<int>(patience.tv_sec * 1000)) != 1) throw peer_error("nobody came");
                client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                // The limit makes a recv on this client fail after 60 seconds, and the -1 then
                // ends in one of the exceptions below.
                setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
            }
            // MSG_WAITALL collects the whole header even if it arrives in pieces, so a shorter
            // count means that the client stopped or the time ran out.
            count = recv(client_, &received.header, sizeof received.header, MSG_WAITALL);
            if (count == 0)
                client_ = (close(client_), -1);
            else if (count != sizeof received.header)
                throw peer_error("no frame came");
        }
        received.payload.resize(received.header.length);
        if (recv(client_, received.payload.data(), received.payload.size(), MSG_WAITALL) !=
            static_cast<ssize_t>(received.payload.size()))
            throw peer_error("half a frame came");
        return received;
    }

    // The answer repeats the request's header with another kind, so whatever else the client
    // compares with its request stays the same.
    void respond(const frame& request, bytes payload) {
        frame_header header = request.header;
        header.kind = frame_kind::response;
        byte_buffer data;
        append_frame(data, header, payload);
        // Without MSG_NOSIGNAL a client that has gone would end the test program with SIGPIPE
        // instead of failing this expectation.
        EXPECT_EQ(::send(client_, data.data(), data.size(), MSG_NOSIGNAL), static_cast<ssize_t>(data.size()));
    }

    // The client sees the end of the connection at once, while the descriptor stays open for the
    // destructor to close.
    void hang_up() { shutdown(client_, SHUT_RDWR); }

private:
    int listener_;
    int client_ = -1;
};

TEST_F(Tarvikctl, FirstFiveMinutes) {
    for (const char* each : {"--wait 0 context create 1", "--wait 0 send -", "--wait 0 show forwarding"})
        expect_failure(1, each, "no tarvik");
    // These two need no tarvik, only what one leaves behind.
    for (const char* each : {"chip", "contexts"}) {
        // A folder without a store and a folder that does not exist get different messages. The
        // setting is put back each time, as the next command and the start below use it.
        expect_failure(1, each, "there is no store in '" + folder.path() + "': no tarvik has run there yet");
        set_setting("TARVIK_RUN_DIR", folder.path() + "/none");
        expect_failure(1, each, "there is no store of yours in '" + folder.path() + "/none': No such file");
        set_setting("TARVIK_RUN_DIR", folder.path());
    }

    start();
    expect_done("context create 1", "context 1 is READY\n");
    // Four updates give three hardware entries, as the router ports are no route. The two ERROR
    // lines come from the first routes of VLANs 10 and 20. The ports are written out of order
    // here, and the chip's listing below sorts them.
    const std::string file = folder.path() + "/joins";
    std::ofstream(file) << "join vlan 10 group 239.1.1.1 rid 5 ports lag7,eth1/2,eth1/1\n"
                           "join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 6 ports eth1/3\n"
                           "join vlan 20 mac 01:00:5e:01:02:03 rid 7 ports eth1/4 pim\n"
                           "router-ports ports eth1/48\n";
    // A new VLAN's first route makes an ERROR line of a healthy run.
    expect_done("send " + file,
                MatchesRegex("4 updates sent, 1 bundle acknowledged\n"
                             "context 1 counted 4 records received, 0 of an unknown type, 0 with their download "
                             "flag ignored; its hardware entries went from 0 to 3\n"
                             "tarvik wrote 2 ERROR lines meanwhile, the first: [0-9]{4} [0-9:]{8} mfib: "
                             "tarvik_lookup_bd_g_entry\\([0-9]+\\) vlan_entry is NULL\n"));
    // The table is kept from the living tarvik and compared again after the kill and the restart,
    // which have to bring back every row as it was.
    const std::string table = show(TARVIK_CMD_SHOW_FORWARDING);
    expect_done("show forwarding", table);

    kill();
    expect_failure(1, "show forwarding", "no tarvik is running");
    // This command reads what the killed process left on file. The indices were handed out in the
    // order of the joins, from 0x2000001 on.
    expect_done("chip",
                "context 1 vlan 10 group 239.1.1.1 source * vpn 1 index 0x2000001 ports eth1/1,eth1/2,lag7\n"
                "context 1 vlan 10 group 239.1.1.1 source 10.0.0.9 vpn 1 index 0x2000002 ports eth1/3\n"
                "context 1 vlan 20 mac 01:00:5e:01:02:03 index 0x2000003 ports eth1/4\n"
                "router ports eth1/48\n"
                "indices in use 3\n");
    // Stored states are a good answer with status 0, but the note on standard error says that they
    // may be old. Once a tarvik runs again, the same command has to print them without the note.
    const outcome stored = ctl("contexts");
    EXPECT_THAT(std::tie(stored.status, stored.out, stored.err),
                FieldsAre(0, "context 1 is READY\n",
                          "tarvikctl: no tarvik is running in '" + folder.path() +
                              "', so these are the states that the last one stored\n"));
    start();
    expect_done("show forwarding", table);
    expect_done("contexts", "context 1 is READY\n");
}

// An empty setting names no folder; taken as a path it was named as a folder that does not exist.
TEST_F(Tarvikctl, EmptyRunFolderSettingIsNamedAsEmpty) {
    set_setting("TARVIK_RUN_DIR", "");
    // The first two commands read files and the last two talk to a tarvik, so both ways to the
    // folder have to notice the empty setting, whatever the wait.
    for (const char* each : {"chip", "contexts", "show globals", "--wait 0 show globals"})
        expect_failure(1, each, "TARVIK_RUN_DIR is empty, but must name a folder");
}

// As a script does it: the tarvik in the background may not listen yet when the next line runs.
TEST_F(Tarvikctl, WaitsForATarvikThatIsStarting) {
    const outcome alone = ctl("--wait 0 show statistics");
    EXPECT_THAT(alone.err, AllOf(HasSubstr("it has no sockets, and none came in 0.0 seconds (see --wait)"),
                                 HasSubstr("'tarvik &' starts one there")));

    // A person who forgot to start one is told so at once, not after the wait.
    process early({"tarvikctl", "--wait", "3600", "context", "create", "1"});
    const std::string waiting = "tarvikctl: no tarvik listens in '" + folder.path() +
                                "' yet, as its sockets are absent; waiting 3600.0 seconds";
    // The start has to come after tarvikctl is known to be waiting, or the test would pass without
    // any wait. The deadline keeps a message that does not come from hanging the test, and the
    // expectation after the loop then fails.
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         early.errors().find(waiting) == std::string::npos && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::yield();
    EXPECT_THAT(early.errors(), StartsWith(waiting));
    start();
    const outcome created = early.finish();
    EXPECT_THAT(std::tie(created.status, created.out), FieldsAre(0, "context 1 is READY\n")) << created.err;

    kill();
    // The killed tarvik leaves its socket files behind, so the reason is a refused connection and
    // not absent sockets.
    const outcome gone = ctl("--wait 60 show statistics");
    EXPECT_THAT(std::tie(gone.status, gone.err), FieldsAre(1, HasSubstr("Connection refused")));
}

// As `tarvik &` leaves it: the program runs, but may not have taken the folder nor bound its sockets anew.
void await_exec(const process& started) {
    // Until the child calls exec this link names the test's own program. Before that point nothing
    // in /proc would show a tarvik at work in the folder.
    const std::string exe = "/proc/" + std::to_string(started.pid()) + "/exe";
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::filesystem::read_symlink(exe).filename() != "tarvik" && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::yield();
}

// The sockets of the tarvik before are still there and refuse until the new one binds its own.
TEST_F(Tarvikctl, CommandAtOnceAfterAStartInAnEarlierRunsFolder) {
    boot();
    // The stateless rounds come first and each makes context 1 anew. The last of them leaves it in
    // the store, where the stateful rounds have to find it without creating it.
    for (const char* restart : {"stateless", "stateful"}) {
        set_setting("TARVIK_RESTART", restart);
        for (int round = 0; round < 5; ++round) {
            kill();
            // The process is started directly, and the command runs before anything has waited for
            // the line that tells of a finished start. That gap is what the test is about.
            tarvik.emplace(std::vector<std::string>{"tarvik"});
            await_exec(*tarvik);
            const outcome end = ctl(std::string(restart) == "stateless" ? "context create 1" : "contexts");
            EXPECT_THAT(std::tie(end.status, end.out, end.err), FieldsAre(0, "context 1 is READY\n", ""))
                << restart << " round " << round;
            // The next round's kill must hit a tarvik that is fully up, so that each round begins
            // with sockets that were bound and then left behind.
            ASSERT_TRUE(tarvik->wait_for(started_line));
        }
    }

    // Once it has gone, nothing claims the folder and the refusing sockets are answered at once.
    kill();
    // The wait of an hour shows that the answer comes at once: if tarvikctl used it, the test
    // would hang here.
    const outcome gone = ctl("--wait 3600 show statistics");
    EXPECT_THAT(std::tie(gone.status, gone.out, gone.err),
                FieldsAre(1, "",
                          AllOf(HasSubstr("its sockets refuse (Connection refused)"),
                                HasSubstr("'tarvik &' starts one there"))));
    const outcome stored = ctl("--wait 3600 contexts");
    EXPECT_THAT(std::tie(stored.status, stored.err), FieldsAre(0, HasSubstr("the states that the last one stored")));
}

// The check reads the chip file as the listing does, so it also judges what a process left behind.
TEST_F(Tarvikctl, ChipCheckNamesEachIndexThatHardwareWouldNotForward) {
    boot();
    send(
        "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\n"
        "join vlan 10 group 239.1.1.2 rid 6 ports eth1/2\n"
        "join vlan 20 mac 01:00:5e:01:02:03 rid 7 ports eth1/4 pim");
    // The process is gone before the chip file is altered below, so nothing can write to it or
    // repair it in between.
    kill();
    expect_done("chip --check", "no findings on the chip\n");

    // Index 0x2000001 stays as it was and must cause no finding. The released 0x2000002 causes
    // two, one for the route on it and one for being programmed; the erased 0x2000003 causes one
    // for its route; and 0x2000009, which no route names, causes one. That makes four.
    with_chip([](standin::chip& card) {
        card.mark_released(0x2000002);
        card.erase_index(0x2000003);
        card.write_index(0x2000009, {});
    });
    const outcome end = ctl("chip --check");
    // The check itself worked, so its findings go to standard output, while the status and the sum
    // on standard error tell a script that there were some.
    EXPECT_EQ(end.status, 1);
    EXPECT_EQ(end.out,
              "context 1 vlan 10 group 239.1.1.2 source * vpn 1 index 0x2000002 is not allocated\n"
              "context 1 vlan 20 mac 01:00:5e:01:02:03 index 0x2000003 is not programmed\n"
              "index 0x2000002 is programmed but not allocated\n"
              "index 0x2000009 is programmed but not allocated\n");
    EXPECT_EQ(end.err, "tarvikctl: 4 findings on the chip\n");
}

TEST_F(Tarvikctl, BadUsageIsNoticedBeforeTarvikIsLookedFor) {
    // No tarvik runs in this test, so a command that looked for one first would end with status 1.
    // Some numbers are chosen to look valid once cut to 16 bits: 65546 would become VLAN 10, and
    // 65537 would become context 1.
    const std::pair<const char*, const char*> cases[] = {
        {"", "expected one of context, send,"},
        {"show forwrding", "'forwrding' is no command; expected one of snooping, forwarding,"},
        {"shwo", "'shwo' is no command; expected one of context, send,"},
        {"history vlan show --vlan 10", "--vlan and --group name one route together"},
        {"history vlan show --group 239.1.1.1 --source 10.0.0.9", "--vlan and --group name one route together"},
        {"history vlan", "see 'tarvikctl history vlan --help'"},
        {"history vlan on off", "off"},
        {"history vlan entries", "N is required"},
        {"history vlan entries many", "'many'"},
        {"context create 0", "'0'"},
        {"--bogus show forwarding", "--bogus; see 'tarvikctl --help'"},
        {"--wait 0 --bogus show forwarding", "--bogus; see 'tarvikctl --help'"},
        {"show --bogus forwarding", "--bogus; see 'tarvikctl show --help'"},
        {"show forwarding --bogus", "--bogus; see 'tarvikctl show forwarding --help'"},
        {"show forwarding --vlan 10 --bogus=10", "--bogus=10; see 'tarvikctl show forwarding --help'"},
        {"context delete 65537", "'65537'"},
        {"--context x show pending", "'x'"},
        {"show snooping --vlan 65546", "'65546'"},
        {"show forwarding --group 239.1.1", "'239.1.1'"},
        {"show internal --mac 01:00", "'01:00'"},
        {"show oiflists --rid 1 --alternate-of 1", "excludes"},
        {"send", "FILE is required"},
        {"--wait -1 chip", "'-1'"},
        {"command 9999", "9999 is no command"},
        {"command 1101", "1101 is no command"},
        {"command 1118", "needs a value; use 'tarvikctl history vlan entries N'"},
        {"command 1125", "needs a value; use 'tarvikctl history oiflist records N'"},
        {"command 1201", "needs a value; use 'tarvikctl show oiflists --rid N'"},
        {"command --config 1104", "command 1104 has no config form"},
        {"crossbar add --to-slot 2", "--link is required"},
        {"crossbar remove --link 1 --to-slot 0", "'0'"},
        {"notify dr --vlan 4096 yes", "'4096'"},
        {"notify tap-aggregation maybe", "'maybe'"},
        {"notify dsg-info 0g", "'0g'"},
        {"notify upgrade-images 1.2", "TO is required"},
    };
    for (const auto& [arguments, reason] : cases) expect_failure(2, arguments, reason);

    // Each level ends in a space, or is empty for the program itself, so that "--help" and the
    // expected usage line can both be built from it.
    for (const std::string level :
         {"", "show ", "show forwarding ", "history vlan entries ", "send ", "crossbar add ", "notify "}) {
        expect_done(level + "--help", HasSubstr("Usage: tarvikctl " + level));
    }
    // `command` sends an id, which is all that it names.
    expect_done("command --help", AllOf(HasSubstr("  1100  show snooping\n"), HasSubstr("  1114  show globals\n"),
                                        HasSubstr("  1117  history vlan on (with --no: off)\n"),
                                        HasSubstr("  1130  history crossbar entries\n"),
                                        HasSubstr("  1200  show oiflists, on tarvik-host\n"),
                                        HasSubstr(" 1118 (history vlan entries N)"), Not(HasSubstr("  1118  "))));
    // The IP routes of a VLAN in MAC mode are on the chip but in no show.
    // Only where it applies: the route shows, and the options that they take.
    expect_done("show --help", HasSubstr("A VLAN that holds a MAC group is looked up by MAC"));
    expect_done("show internal --help", AllOf(HasSubstr("looked up by MAC"), HasSubstr("--mac MAC")));
    expect_done("show snooping --help", AllOf(HasSubstr("looked up by MAC"), Not(HasSubstr("--mac"))));
    for (const char* each : {"show statistics --help", "show pending --help", "show oiflists --help"})
        expect_done(each, Not(HasSubstr("looked up by MAC")));
    // They learn the state from a readiness report, which every client of the update socket gets too.
    for (const char* each : {"download", "download begin", "download end", "upgrade", "upgrade start", "upgrade done"})
        expect_done(std::string(each) + " --help", HasSubstr("readiness report"));
}

// What cannot be read is refused, not bad usage; an input without line ends is refused at the bound of a line, before
// it fills the memory.
TEST_F(Tarvikctl, UnreadableInputIsRefused) {
    // A file that cannot be opened or read gives status 1, and one whose content is refused gives
    // status 2. For /dev/zero the column is the first one past the bound of 16 MiB, so reading has
    // stopped there.
    expect_failure(1, "send /no/such/file", "cannot read '/no/such/file': No such file or directory");
    expect_failure(1, "send /", "cannot read '/': Is a directory");
    expect_failure(2, "send /dev/zero", "line 1, column 16777217: the line is longer than 16777216 bytes");
    const std::string longest(16 << 20, ' ');
    expect_failure(2, "send -", "line 3, column 16777217: the line is longer",
                   "disable\n" + longest + "\n" + longest + " ");
}

// A line of any length is shown in part, with where its fault is.
TEST_F(Tarvikctl, LongBadLineIsShownInPart) {
    // Ten MiB stay below the bound of a line, so these lines are refused for what they say and not
    // for their length.
    const std::string huge(10 << 20, 'x');
    const std::pair<std::string, const char*> cases[] = {
        {huge, "line 2, column 1: 'xxxx"},
        {"join vlan 10 group 239.1.1.1 rid 5 " + huge + " ports eth1/1", "line 2, column 36: 'xxxx"},
        {"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1," + huge, "line 2, column 42: ports 'eth1/1,xxxx"},
    };
    for (const auto& [line, start] : cases) {
        const outcome end = ctl("send -", "disable\n" + line + "\n");
        EXPECT_EQ(end.status, 2);
        EXPECT_THAT(end.err, StartsWith(std::string("tarvikctl: ") + start)) << end.err.substr(0, 200);
        // The line has over ten million characters and the whole message has to stay under 300.
        // The failure texts are cut as well, so that a broken case does not flood the test's
        // output.
        EXPECT_LT(end.err.size(), 300) << end.err.substr(0, 200);
    }
}

TEST_F(Tarvikctl, BadLineHoldsBackTheWholeFile) {
    boot();
    std::string lines;
    // A bundle takes 1500 updates, so 1501 good lines fill one and begin a second.
    for (int line = 0; line < 1501; ++line) lines += "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\n";
    // The bad line would belong to the second bundle, so a program that sent while it read would
    // have sent the first by then. The line has 28 characters, and the missing word is reported
    // just past its end, in column 29.
    expect_failure(2, "send -", "line 1502, column 29: 'rid' is missing", lines + "join vlan 10 group 239.1.1.2");
    // The counter shows that not even the good lines before the bad one arrived.
    EXPECT_EQ(counter("Number of RONDEL messages rcvd"), 0);

    expect_done("send -", StartsWith("1501 updates sent, 2 bundles acknowledged\ncontext 1 counted 1501 records"),
                lines);
    EXPECT_EQ(counter("Number of add message type rcvd"), 1501);
}

TEST_F(Tarvikctl, ContextsAndTheirStates) {
    // The slot is set before the boot, and with it the card's own ports are named eth3/, as in the
    // join further down.
    set_setting("TARVIK_SLOT", "3");
    boot();
    expect_failure(1, "context create 1", "exists already");
    // The input "disable" is a valid update. If one of these commands sent it in spite of the
    // absent context, the counter after the loop would show it.
    for (const char* each : {"context delete 10", "--context 10 download begin", "upgrade start --context 10",
                             "--context 10 send -", "--context 10 show statistics", "--context 10 clear statistics",
                             "--context 10 show pending", "--context 10 show snooping"}) {
        expect_failure(1, each, "context 10 does not exist", "disable");
    }
    EXPECT_EQ(counter("Number of RONDEL messages rcvd"), 0);

    // The leading zero does not make the number octal: 010 is context 10, not 8.
    expect_done("context create 010", "context 10 is READY\n");
    // From here context 10 goes from READY over LOADING to ACTIVE, then to UPGRADING and back to
    // ACTIVE. A step that does not fit is refused with both the present state and the one that it
    // needs, and leaves the state as it is.
    expect_failure(1, "--context 10 download end", "context 10 is READY, not ACTIVE: a download ends only in LOADING");
    expect_done("--context 10 download begin", "context 10 is LOADING\n");
    expect_done("contexts", "context 1 is READY\ncontext 10 is LOADING\n");
    expect_done("--context 10 download end", "context 10 is ACTIVE\n");
    expect_done("--context 10 upgrade start", "context 10 is UPGRADING\n");
    expect_done("contexts", "context 1 is READY\ncontext 10 is UPGRADING\n");
    expect_done("--context 10 upgrade done", "context 10 is ACTIVE\n");
    expect_failure(1, "--context 10 download begin",
                   "context 10 is ACTIVE, not LOADING: a download begins only in READY");
    EXPECT_EQ(peers().readiness().value().state, 1);

    // The option may stand before or after the command. The route then has to show in context 10
    // and nowhere in context 1.
    expect_done("send --context 10 -", _, "join vlan 10 group 239.1.1.1 rid 5 ports eth3/1");
    expect_done("show snooping --context 10", HasSubstr("239.1.1.1"));
    expect_done("show snooping", "");
    kill();
    // ACTIVE comes from the store, so the state that the commands reached has outlived the killed
    // process.
    const outcome stored = ctl("contexts");
    EXPECT_THAT(std::tie(stored.status, stored.out, stored.err),
                FieldsAre(0, "context 1 is READY\ncontext 10 is ACTIVE\n", HasSubstr("the last one stored")));
    start();

    // The deletion is done and ends with status 0, while standard error warns of what it means for
    // the context that remains.
    const outcome first = ctl("context delete 1");
    EXPECT_THAT(std::tie(first.status, first.out, first.err),
                FieldsAre(0, "context 1 is deleted\n",
                          "tarvikctl: context 10 remains, but the destination indices that all contexts share are "
                          "kept in context 1's files and go with it\n"));
    expect_done("context delete 10", "context 10 is deleted\n");
    expect_failure(1, "show snooping --context 10", "context 10 does not exist");
    // A store without contexts is no failure: the list on standard output is empty, and the reason
    // goes to standard error.
    const outcome none = ctl("contexts");
    EXPECT_THAT(std::tie(none.status, none.out, none.err),
                FieldsAre(0, "", "tarvikctl: the store in '" + folder.path() + "' holds no context\n"));
}

// tarvikctl makes no context 0, but a peer may, and then it has to be named to be deleted.
TEST_F(Tarvikctl, ContextZeroThatAPeerMadeCanBeNamed) {
    boot();
    // The test's own peer makes this context, since "context create 0" is refused as bad usage.
    // Every other command has to accept the number.
    peers().create_context(0);
    expect_done("contexts", "context 0 is READY\ncontext 1 is READY\n");
    expect_done("--context 0 show statistics", HasSubstr("Total HW entries"));
    expect_done("--context 0 download begin", "context 0 is LOADING\n");
    expect_done("context delete 0", "context 0 is deleted\n");
    expect_failure(1, "--context 0 show statistics", "context 0 does not exist");
    // Deleting context 0 must leave context 1 able to answer.
    expect_done("show snooping --counts", StartsWith("Total Number of entries used in hw: 0\n"));
}

// The acknowledgements and counters say nothing of a join that the card ignores or refuses: the trace file and the
// chip do.
TEST_F(Tarvikctl, SendSaysWhatBecameOfTheUpdates) {
    boot();
    for (const char* each : {"download begin", "download end"}) expect_done(each, _);
    const std::string lines =
        "join vlan 20 mac 01:00:5e:01:02:03 rid 7 ports eth1/4\n"
        "join vlan 10 group 10.1.1.1 rid 5 ports eth1/1 download\n"
        "join vlan 10 group 239.1.1.1 rid 8 ports eth1/1,eth1/2\n"
        "join vlan 10 group 239.1.1.2 rid 8 ports eth1/3\n"
        "join vlan 10 group 239.1.1.3 rid 9 ports eth2/1\n";
    const outcome sent = ctl("send -", lines);
    // Every update was sent and acknowledged, so the status is 0 although two joins are not on the
    // chip.
    EXPECT_EQ(sent.status, 0);
    EXPECT_THAT(sent.out,
                MatchesRegex("5 updates sent, 1 bundle acknowledged\n"
                             "context 1 counted 5 records received, 0 of an unknown type, 1 with their download flag "
                             "ignored; its hardware entries went from 0 to 3\n"
                             "tarvik wrote [0-9]+ ERROR lines meanwhile, the first: [0-9]{4} [0-9:]{8} mfib: .*\n"
                             "2 joins are not on the chip: line 1 \\(vlan 20 mac 01:00:5e:01:02:03\\), line 2 "
                             "\\(vlan 10 group 10.1.1.1 source \\*\\)\n"
                             "1 join is on the chip with no port of this card: line 5 \\(vlan 10 group 239.1.1.3 "
                             "source \\*\\)\n"
                             "1 join is on the chip with other ports than it names: line 4 \\(vlan 10 group "
                             "239.1.1.2 source \\* keeps rid 8's ports eth1/1,eth1/2\\)\n"
                             "where updates did not reach the chip, TRACE lines say why: tarvik reads TARVIK_TRACE "
                             "at its start, so start it with TARVIK_TRACE=1, send again and read .*/trace.log\n"));
    EXPECT_THAT(sent.out, Not(HasSubstr("0 errors")));
    // The warning does not hold the line back: it is counted among the 5 records above.
    EXPECT_EQ(sent.err,
              "tarvikctl: line 2, column 20: group 10.1.1.1 is outside 224.0.0.0/4; it is sent as it stands\n");

    // With TRACE lines the file holds both kinds, which its lines do not tell apart, and the reasons are there.
    kill();
    // Tarvik reads this setting when it starts, so it is set between the kill and the start.
    set_setting("TARVIK_TRACE", "1");
    start();
    const outcome traced = ctl("send -", "join vlan 20 mac 01:00:5e:01:02:03 rid 7 ports eth1/4\n");
    EXPECT_THAT(traced.out, AllOf(HasSubstr(" ERROR and TRACE lines meanwhile, the first: "),
                                  HasSubstr("\n1 join is not on the chip: line 1 (vlan 20 mac 01:00:5e:01:02:03)\n"),
                                  EndsWith("where updates did not reach the chip, the TRACE lines in " + folder.path() +
                                           "/trace.log say why\n")));
    // An empty input is done without an error, and since nothing is sent, nothing is logged
    // meanwhile.
    expect_done("send -", EndsWith("tarvik wrote no ERROR or TRACE line meanwhile\n"), "");
}

TEST_F(Tarvikctl, LongSendShowsItsProgressOnATerminal) {
    boot();
    std::string lines;
    for (int line = 0; line < 3001; ++line) lines += "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\n";
    const std::string file = folder.path() + "/joins";
    std::ofstream(file) << lines;
    // Each count starts with a carriage return and overwrites the one before. The last return and
    // "\033[K" clear that line, so the result does not end in leftovers of it. The terminal itself
    // turns each line end into "\r\n".
    EXPECT_THAT(on_terminal({"tarvikctl", "send", file}),
                StartsWith("\r1500 of 3001 updates acknowledged\r3000 of 3001 updates acknowledged"
                           "\r3001 of 3001 updates acknowledged\r\033[K3001 updates sent, 3 bundles acknowledged\r\n"));
    // Here standard error is no terminal, so the progress must not end up in a script's error
    // output.
    EXPECT_EQ(ctl("send " + file).err, "");

    // A single bundle has no progress worth showing, so the output begins with the result itself.
    std::ofstream(file) << "disable\n";
    EXPECT_THAT(on_terminal({"tarvikctl", "send", file}), StartsWith("1 update sent, 1 bundle acknowledged\r\n"));
}

TEST_F(Tarvikctl, SendSaysHowFarItCameWhenTarvikGoes) {
    // Both sockets have to listen before the sender starts. Questions about the context arrive on
    // the first and the bundles on the second.
    fake_tarvik_socket system(socket_path(folder.path(), TARVIK_SAP_SYSTEM));
    fake_tarvik_socket updates(socket_path(folder.path(), TARVIK_SAP_UPDATE));
    std::string lines = "# in three bundles\n";
    for (int line = 0; line < 3001; ++line) lines += "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\n";
    process sender({"tarvikctl", "send", "-"}, lines);

    // Whether the context exists, and the statistics before.
    for (int question = 0; question < 2; ++question) system.respond(system.receive(), bytes_of(answer_header{}));
    const frame first = updates.receive();
    // A bundle that is sent back with its own payload counts as acknowledged.
    updates.respond(first, first.payload);
    // The second bundle is received but not answered, so tarvikctl cannot know what became of it
    // and must not count it as done.
    updates.receive();
    updates.hang_up();

    const outcome end = sender.finish();
    EXPECT_THAT(std::tie(end.status, end.out, end.err),
                FieldsAre(1, "",
                          "tarvikctl: tarvik closed the connection after 1 bundle of 3001 updates had been "
                          "acknowledged, the first 1500 updates, through line 1501; send again from line 1502\n"));
}

TEST_F(Tarvikctl, SizesAndCommandsThatTarvikCannotTakeAreBadUsage) {
    boot();
    for (const char* each : {"history vlan entries 0", "history vlan records 65", "history oiflist entries 65537"}) {
        expect_failure(2, each, "The size must be from 1 to");
    }
    // 64 records are taken, one fewer than the 65 that the VLAN history refused above.
    expect_done("history oiflist records 64", "");
    // The ids are sent without what they may need. Whatever the answer is, it must not be reported
    // as an internal error.
    for (const char* each : {"command 1118", "command 1124", "command 1119"}) {
        EXPECT_THAT(ctl(each).err, Not(HasSubstr("internal error"))) << each;
    }
}

TEST_F(Tarvikctl, WordsAndFlagsReachTheShows) {
    // The lists are shown by tarvik-host alone, so the daemon would not do here.
    boot("line", program::host);
    // The routes come in pairs that differ in one word, so each filter has one to show and one to
    // hide. Four of them reach the hardware, and the fifth waits. RIDs 5, 6 and 7 and the
    // alternate 0x80000005 make the four lists that are counted below.
    send(R"(join vlan 10 group 239.1.1.1 source 10.0.0.8 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/9
            join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 5 ports eth1/1
            join vlan 20 mac 01:00:5e:01:02:03 rid 6 ports eth1/2 pim
            join vlan 20 mac 01:00:5e:01:02:04 rid 6 ports eth1/2 pim
            join vlan 30 mac 01:00:5e:01:02:05 rid 7 ports eth1/3 pim wait)");
    // Seeing the wanted text is not enough, as an ignored filter would show it too, so the text of
    // the other route must be absent.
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
    // RID 5 and its alternate have different ports, so each option has to find its own list and
    // not the one beside it.
    expect_done("show oiflists --rid 5", only("eth1/1", "eth1/9"));
    expect_done("show oiflists --alternate-of 5", only("eth1/9", "eth1/1"));
    expect_done("history oiflist show --rid 6", only("eth1/2", "eth1/1"));

    const std::pair<const char*, uint32_t> ids[] = {
        {"show snooping", 1100},     {"show pending", 1102},         {"show statistics", 1103},
        {"show funcstats", 1110},    {"show internal", 1111},        {"show globals", 1114},
        {"history vlan show", 1121}, {"history oiflist show", 1127}, {"history crossbar show", 1133},
        {"command 1104", 1104},      {"clear statistics", 1113},     {"command --config 1113", 1113},
    };
    // For each id the words have to print exactly what the same command gives when the test asks
    // for it directly.
    for (const auto& [arguments, id] : ids) expect_done(arguments, show(id));

    expect_failure(1, "show forwarding --vlan 10 --group 239.9.9.9", "bd_g_entry not found");
    // A filter that cannot be used alone is dropped with a warning, and the answer is the whole
    // table instead of a failure.
    const outcome unfiltered = ctl("show forwarding --group 239.9.9.9");
    EXPECT_EQ(unfiltered.out, show(1104));
    EXPECT_EQ(unfiltered.err, "tarvikctl: --group has no effect without --vlan\n");
    // The VLAN still filters here, and only the source is dropped.
    const outcome sourced = ctl("show forwarding --vlan 10 --source 10.0.0.9");
    EXPECT_EQ(sourced.out, show(1104, {attribute_of(FORWARDING_TAGS.vlan, uint32_t{10})}));
    EXPECT_EQ(sourced.err, "tarvikctl: --source has no effect without --group\n");
}

TEST_F(Tarvikctl, EachHistoryHasItsOwnControls) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    for (const std::string history : {"history vlan ", "history oiflist ", "history crossbar "}) {
        // The crossbar history takes no sizes, so there "entries" and "records" stand alone and
        // show something, while in the other two they set a limit. The join above left one entry
        // in each of those two and none in the crossbar history.
        const bool has_sizes = history != "history crossbar ";
        expect_done(history + "config",
                    AllOf(HasSubstr("Enable: Yes"), HasSubstr(has_sizes ? "Entries: 1\n" : "Entries: 0\n")));
        for (const char* each :
             {"off", "clear", has_sizes ? "entries 7" : "entries", has_sizes ? "records 3" : "records"}) {
            expect_done(history + each, "");
        }
        // All four commands have to show in the settings: off, cleared, 7 entries and 3 records.
        expect_done(history + "config",
                    StartsWith(has_sizes ? "Enable: No\nMax Number of Entries: 7\nCurrent Number of Entries: 0\n"
                                           "Max Number of Records per entry: 3\n"
                                         : "Enable: No\n"));
    }
    expect_done("history vlan on", "");
    expect_done("history vlan config", StartsWith("Enable: Yes"));
}

TEST_F(Tarvikctl, RegionCommandsPlayTheirRoles) {
    // The role is checked by lines in the log, so TRACE lines are switched on before the boot.
    set_setting("TARVIK_TRACE", "1");
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 fabric-port lag3 dvif 9");
    expect_done("region upper", "");
    // take_log also empties the log, so each role is looked for in what its own command wrote.
    EXPECT_THAT(take_log(), HasSubstr("role 2"));
    expect_done("region lower", "");
    EXPECT_THAT(take_log(), HasSubstr("role 1"));
}

TEST_F(Tarvikctl, CrossbarEventsAndNotificationsReachTheHost) {
    set_setting("TARVIK_TRACE", "1");
    boot("line", program::host);
    const std::string link = "crossbar unit 2 link 7 to slot 22 unit 1";
    // The statistics list the links that are up, so the link has to appear with the add and go
    // with the remove.
    expect_done("crossbar add --unit 2 --link 7 --to-slot 22 --to-unit 1", "crossbar event handled, status 0\n");
    expect_done("show statistics", HasSubstr(link));
    expect_done("history crossbar show", AllOf(HasSubstr("StartXbarNotif"), HasSubstr("StopXbarNotif")));
    expect_done("crossbar remove --unit 2 --link 7 --to-slot 22 --to-unit 1", "crossbar event handled, status 0\n");
    expect_done("show statistics", Not(HasSubstr(link)));
    // A partial add is answered too, but must not put the link into the statistics. The text of
    // that answer is left open.
    expect_done("crossbar add --unit 2 --link 7 --to-slot 22 --to-unit 1 --partial", _);
    expect_done("show statistics", Not(HasSubstr(link)));

    // Drops what the crossbar events logged, so that the texts below can only come from the
    // notifications.
    take_log();
    for (const char* each : {"notify dr --vlan 10 yes", "notify dr --vlan 10 no", "notify snooping-info 0102",
                             "notify dsg-info ff", "notify tap-aggregation on"}) {
        expect_done(each, "");
    }
    EXPECT_THAT(take_log(), AllOf(HasSubstr("recieved dsg info"), HasSubstr("recieved quib from olvan for snooping")));

    // The images have to be announced before the upgrade starts, as the start is what logs them.
    // The log has the versions without their dots, 12 for 1.2 and 13 for 1.3.
    expect_done("notify upgrade-images 1.2 1.3", "");
    expect_done("upgrade start", "context 1 is UPGRADING\n");
    EXPECT_THAT(take_log(), HasSubstr("Upgrade from 12 to 13"));
}

// What tarvik shows for none goes to standard output, and the listing is done.
TEST_F(Tarvikctl, EmptyListingsAreDone) {
    boot("line", program::host);
    // Nothing was joined yet, so each show gives its text for an empty table, and expect_done
    // wants it with status 0 and on standard output.
    const std::pair<const char*, const char*> listings[] = {
        {"show oiflists", "No Oiflists found \n"},
        {"show internal", "Vlan doesn't exist\n"},
        {"show internal --pending", "Pending MAC entries doesnt exist\n"},
        {"show pending", "Pending entries doesn't exist \n"},
        {"show forwarding", ""},
        {"history vlan show", "\n"},
    };
    for (const auto& [arguments, shown] : listings) expect_done(arguments, shown);
    // After the leave the VLAN is still known but holds no route, so the same shows give other
    // texts than for a VLAN that was not there.
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\nleave vlan 10 group 239.1.1.1 rid 5");
    expect_done("show internal", "\nNo Entry found\n");
    expect_done("show forwarding", "Entry not found\n");

    // A filter names what has to be there.
    expect_failure(1, "show internal --vlan 20", "No information exists yet for the Vlan");
    expect_failure(1, "show forwarding --vlan 10", "No information exists yet for the Vlan");
    expect_failure(1, "show oiflists --rid 9", "Oiflist not found");
}

TEST_F(Tarvikctl, DaemonTakesNoHostMessages) {
    boot();
    // The command line is right and only the running program cannot serve it, hence status 1 and
    // not 2.
    expect_failure(1, "crossbar add --link 1 --to-slot 2", "only tarvik-host takes crossbar events");
    for (const char* each : {"notify dr --vlan 10 yes", "notify tap-aggregation off", "notify upgrade-images 1 2"}) {
        expect_failure(1, each, "only tarvik-host takes this notification");
    }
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
        // The rows are built in the order of the joins, which is also the order that the table is
        // expected in: groups upwards, then the sources of the last one. All share RID 5 and so
        // one index.
        rows += formatted("10    %-19s%-19s0       5     0x2000001%s\n", ipv4_text(group).c_str(),
                          source ? ipv4_text(source).c_str() : "", source ? " " : "   ");
    }
    send(joins);

    const outcome end = ctl("show forwarding");
    EXPECT_EQ(end.status, 0);
    // Compared with ends_with inside EXPECT_TRUE, so that a failure prints the size and not
    // megabytes of rows.
    EXPECT_TRUE(end.out.ends_with("HwIndex\n" + rows)) << end.out.size() << " bytes";
}

}  // namespace
}  // namespace harness
