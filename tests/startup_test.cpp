// How the programs start and end: console lines, signals, settings, the run folder and every failing step.

#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "standin/services/machine.h"
#include "tarvik_frame/start.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

using namespace std::string_literals;

// The console lines without their "function(line): ".
std::vector<std::string> console_lines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream text(out);
    for (std::string line; std::getline(text, line);) {
        EXPECT_THAT(line, ContainsRegex(R"(^[a-z0-9_]+\([0-9]+\): )"));
        // The prefix has no space before its colon, so the first space ends it: "main(12): ready"
        // becomes "ready".
        lines.push_back(line.substr(line.find(' ') + 1));
    }
    return lines;
}

using StartUp = Spawned;

TEST_F(StartUp, DaemonTellsItsStepsInOrder) {
    // The list is matched whole and in order, so a line added to the start, dropped or moved fails
    // the test.
    std::vector<Matcher<std::string>> expected{"timer library initialization successful",
                                               "quib bind for tarvik_q_quib_sys(198) successful",
                                               "quib bind for tarvik_q_quib_l2_update(345) successful"};
    for (const int opcode :
         {1530, 185, 1360, 1361, 75790, 75780, 75829, 75834, 75791, 75838, 75783, 75784, 75782, 7679, 485, 488}) {
        // The number must be exact, while the name may be any capitals and underscores, as in
        // "registered DRAVO_DELETE(488) with tarvik_q_quib_sys".
        expected.push_back(MatchesRegex(formatted(R"(registered [A-Z_]+\(%d\) with tarvik_q_quib_sys)", opcode)));
    }
    expected.insert(expected.end(),
                    {"tarvik_ezo_initialize done", "added queues to priority select", "quib queue binding successful",
                     "dakor_dbg_init successful", "dakor_sys_init successful!!",
                     "Initialization done, handling control to fsm engine", "graceful_shutdown - shutting down"});

    start();
    // SIGTERM ends the daemon with its own status 4 rather than by the signal, and an undisturbed
    // run leaves both standard error and the log empty.
    const outcome end = tarvik->stop(SIGTERM);
    EXPECT_THAT(console_lines(end.out), ElementsAreArray(expected));
    EXPECT_EQ(end.status, 4);
    EXPECT_EQ(end.err, "");
    EXPECT_EQ(take_log(), "");
}

TEST_F(StartUp, HostLeavesQueuesAndExitHookToItsOwner) {
    start(program::host);
    // Of the daemon's lines only the first and the one about handing control remain: no queue is
    // bound, no opcode registered, and no shutdown line follows SIGTERM.
    EXPECT_THAT(
        console_lines(tarvik->stop(SIGTERM).out),
        ElementsAre("timer library initialization successful", "Initialization done, handling control to fsm engine"));
}

TEST_F(StartUp, HostTracesTheKindOfRestart) {
    set_setting("TARVIK_TRACE", "1");
    for (const std::string kind : {"stateless", "stateful", "upgrade"}) {
        set_setting("TARVIK_RESTART", kind);
        start(program::host);
        EXPECT_THAT(take_log(), HasSubstr(") tarvik " + kind + " restart\n"));
        // Two programs cannot share the run folder, so each one must be gone before the next kind
        // is started.
        kill();
    }
}

using Lifetime = EitherProgram;
FOR_BOTH_PROGRAMS(Lifetime);

TEST_P(Lifetime, WhatWasAcknowledgedOutlivesEveryEnd) {
    size_t routes = 0;
    // SIGTERM and SIGINT are handled and end in status 4. SIGKILL leaves no time to write
    // anything, and its status is 128 + 9 = 137.
    for (const auto& [signal, status] : {std::pair(SIGTERM, 4), {SIGINT, 4}, {SIGKILL, 128 + SIGKILL}}) {
        // Each pass adds one group and keeps the earlier ones, so the third pass expects 3 records
        // after SIGKILL and 3 recovered by the start that follows.
        send(formatted("join vlan 10 group 239.1.1.%zu rid 5 ports eth1/1", ++routes));
        EXPECT_EQ(tarvik->stop(signal).status, status);
        EXPECT_THAT(store().records(TARVIK_VELL_SNOOP), SizeIs(routes));
        start(GetParam());
        EXPECT_EQ(counter("Number of vell snoop recover"), routes);
    }
}

TEST_P(Lifetime, OnlyAStatelessStartForgets) {
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    // An upgrade keeps context and routes. The stateless restart below is made on the same folder
    // and must clear the context, the chip and the store alike.
    set_setting("TARVIK_RESTART", "upgrade");
    restart();
    EXPECT_TRUE(peers().context_exists());
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");

    set_setting("TARVIK_RESTART", "stateless");
    restart();
    EXPECT_FALSE(peers().context_exists());
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_THAT(store().files, IsEmpty());
}

TEST_P(Lifetime, SecondOneIsRefusedBeforeItTouchesAnything) {
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    // A stateless start empties the store, so a second program that got past the check would wipe
    // the route. That the route is still there afterwards shows that the refusal comes first.
    set_setting("TARVIK_RESTART", "stateless");
    for (const char* name : {"tarvik", "tarvik-host"}) {
        const outcome second = run_program({name});
        EXPECT_EQ(second.status, 78);
        EXPECT_THAT(second.err, AllOf(HasSubstr("another tarvik is already running"), HasSubstr(folder.path())));
    }
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
    EXPECT_TRUE(peer(folder.path()).context_exists());
}

class Settings : public Spawned {
protected:
    // Runs the daemon with one bad setting and wants status 78, exactly one line on standard error
    // that names the variable and the reason, and nothing on the console. The variable is unset
    // again before the checks, so the next call starts without it.
    void expect_refusal(const char* variable, const std::string& value, const std::string& reason) {
        SCOPED_TRACE(variable + ("=" + value));
        set_setting(variable, value);
        const outcome end = run_program({"tarvik"});
        unsetenv(variable);
        EXPECT_EQ(end.status, 78);
        EXPECT_THAT(end.err, AllOf(HasSubstr(variable), HasSubstr(reason), MatchesRegex("[^\n]+\n")));
        EXPECT_EQ(end.out, "");
    }
};

TEST_F(Settings, BadValueIsNamedWithWhatIsAccepted) {
    for (const char* card : {"", "Line"}) {
        expect_refusal("TARVIK_CARD", card, "line, corvet-line, brix, k5z, fabric, corvet-fabric, pelmo2");
    }
    // 0 and 256 lie just outside the range, "2x" starts with a good number, and 4294967297 is 2^32
    // + 1, which would pass as slot 1 if it were cut to 32 bits.
    for (const char* slot : {"", "0", "256", "-1", "2x", "4294967297"}) expect_refusal("TARVIK_SLOT", slot, "1 to 255");
    expect_refusal("TARVIK_RESTART", "warm", "stateful, upgrade, stateless");
    expect_refusal("TARVIK_TRACE", "yes", "0, 1");
    // Every refusal above came before the first file was made in the run folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

TEST_F(Settings, UnusableRunFolderIsRefused) {
    std::ofstream(folder.path() + "/file") << "text";
    expect_refusal("TARVIK_RUN_DIR", folder.path() + "/file", "not a folder");
    // Only the last folder of the path is made when it is missing, as the next test shows; a
    // missing parent is an error.
    expect_refusal("TARVIK_RUN_DIR", folder.path() + "/no/parent", "No such file");
    expect_refusal("TARVIK_RUN_DIR", "", "TARVIK_RUN_DIR is empty");
    // Made, then refused: it does not stay.
    const std::string too_long = folder.path() + "/" + std::string(100, 'x');
    // A name of 100 letters is one that file systems commonly take, so the folder can be made and
    // the refusal comes from a later check.
    expect_refusal("TARVIK_RUN_DIR", too_long, "too long");
    EXPECT_FALSE(std::filesystem::exists(too_long));

    using std::filesystem::perms;
    const std::string shared = folder.path() + "/shared";
    std::filesystem::create_directory(shared);
    // The right to enter is enough for a refusal: group_exec alone gives mode 0710 and others_exec
    // alone 0701. The third case grants group and others everything.
    for (const perms others : {perms::group_exec, perms::others_exec, perms::group_all | perms::others_all}) {
        std::filesystem::permissions(shared, perms::owner_all | others);
        expect_refusal("TARVIK_RUN_DIR", shared,
                       "its group or others may enter it (TARVIK_RUN_DIR must name a free folder that you alone own "
                       "and may enter)");
    }

    // Only root can give a folder away, and everybody else finds one of root's.
    const bool is_given_away = geteuid() == 0 && chown(folder.path().c_str(), 1, 1) == 0;
    // Root whose chown failed skips this, since both the test's folder and "/" would then be its
    // own. The check stands last because it gives the folder itself away.
    if (is_given_away || geteuid() != 0) {
        expect_refusal("TARVIK_RUN_DIR", is_given_away ? folder.path() : "/", "another user owns it");
    }
}

TEST_F(Settings, MissingRunFolderIsMadeForItsOwnerAlone) {
    const std::filesystem::path made = folder.path() + "/run";
    set_setting("TARVIK_RUN_DIR", made);
    process daemon({"tarvik"});
    // The line is printed once the start is complete, so the folder and both sockets can be looked
    // at without a race.
    ASSERT_TRUE(daemon.wait_for(started_line));
    EXPECT_EQ(status(made).permissions(), std::filesystem::perms::owner_all);
    EXPECT_TRUE(is_socket(made / "sap-198.sock"));
    EXPECT_TRUE(is_socket(made / "sap-345.sock"));
}

TEST_F(Settings, OwnFilesStayInTheirFolderAndGoThroughNoLink) {
    const std::filesystem::path outside = folder.path();
    std::ofstream(outside / "kept") << "untouched";
    const std::filesystem::path planted = outside / "planted";
    const std::filesystem::path clean = outside / "clean";
    // Both folders get mode 0700, as the daemon refuses a run folder that others may enter and
    // would never come to the links.
    for (const auto& run_folder : {planted, clean}) {
        std::filesystem::create_directory(run_folder);
        std::filesystem::permissions(run_folder, std::filesystem::perms::owner_all);
    }
    // This link points at nothing: a plain open that creates files would make the target outside
    // the folder. The two links to "kept" would instead have that file written or cut.
    std::filesystem::create_symlink(outside / "made", planted / "tarvik_log.txt");
    std::filesystem::create_symlink(outside / "kept", planted / "mfib_log_pid_0");
    std::filesystem::create_symlink(outside / "kept", planted / "trace.log");

    set_setting("TARVIK_TRACE", "1");
    // Both daemons run at once, each in its own run folder, and the pointers keep them alive until
    // the checks are done.
    std::vector<std::unique_ptr<process>> both;
    for (const auto& run_folder : {planted, clean}) {
        set_setting("TARVIK_RUN_DIR", run_folder);
        both.push_back(std::make_unique<process>(std::vector<std::string>{"tarvik"}));
        ASSERT_TRUE(both.back()->wait_for(started_line));
    }
    // Nothing was made or changed through a link, and the links themselves were neither replaced
    // nor removed.
    EXPECT_FALSE(exists(outside / "made"));
    EXPECT_EQ((std::ostringstream() << std::ifstream(outside / "kept").rdbuf()).str(), "untouched");
    for (const char* name : {"tarvik_log.txt", "mfib_log_pid_0", "trace.log"}) EXPECT_TRUE(is_symlink(planted / name));
    // The folder without links shows that these files are really written in this setup, readable
    // and writable for the owner alone. Without it the checks above could pass because nothing was
    // written at all.
    for (const char* name : {"tarvik_log.txt", "trace.log"}) {
        EXPECT_EQ(status(clean / name).permissions(),
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
}

// A store restored on another kind of card, or in another slot, would be nonsense.
TEST_F(Settings, FolderKeepsToTheCardOfItsStore) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    kill();
    // `named` is the card that the store belongs to, `card` and `slot` are what the start claims
    // to be. Both programs must refuse in one line that names both sides, the folder and the
    // remedy.
    const auto expect_refused = [&](const char* card, const char* slot, const std::string& named) {
        use_card(card);
        set_setting("TARVIK_SLOT", slot);
        for (const char* name : {"tarvik", "tarvik-host"}) {
            const outcome refused = run_program({name});
            EXPECT_EQ(refused.status, 78);
            EXPECT_THAT(refused.err, MatchesRegex("[^\n]+\n"));
            EXPECT_THAT(refused.err, AllOf(HasSubstr("belongs to " + named), HasSubstr(folder.path()),
                                           HasSubstr(formatted("not to the %s card in slot %s", card, slot)),
                                           HasSubstr("TARVIK_RESTART=stateless")));
        }
    };
    // First only the card differs, then only the slot: either one is enough.
    expect_refused("fabric", "1", "the line card in slot 1");
    expect_refused("line", "2", "the line card in slot 1");
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");

    // The last refusal left the settings at the line card in slot 2, so this stateless start hands
    // the folder to that slot.
    set_setting("TARVIK_RESTART", "stateless");
    start();
    kill();
    unsetenv("TARVIK_RESTART");
    // An ordinary start in slot 2 is now accepted and finds the store still empty. The refusal
    // after it names slot 2 as the owner.
    start();
    EXPECT_THAT(chip().routes, IsEmpty());
    kill();
    expect_refused("fabric", "1", "the line card in slot 2");
}

TEST_F(Settings, StoreThatCannotBeOpenedIsNamedWithTheRemedy) {
    const std::string file = folder.path() + "/switch.mdb";
    std::ofstream(file) << "not a store";
    const outcome refused = run_program({"tarvik"});
    // Status 1, where a bad setting gives 78: the settings are in order and it is the file that
    // cannot be used.
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.err, AllOf(MatchesRegex("[^\n]+\n"), HasSubstr("'" + file + "'"),
                                   HasSubstr("TARVIK_RESTART=stateless replaces it with an empty one")));

    // The remedy that the message names is tried on the same file and has to work.
    set_setting("TARVIK_RESTART", "stateless");
    boot();
    EXPECT_THAT(chip().routes, IsEmpty());
}

std::string bytes_of(const std::string& file) {
    // The whole file as a string; one that is missing or empty gives an empty string.
    return (std::ostringstream() << std::ifstream(file, std::ios::binary).rdbuf()).str();
}

// LMDB maps the store and believes its headers: a store cut short ended every program with SIGBUS.
TEST_F(Settings, DamagedStoreIsNamedAndNothingWritesIt) {
    boot();
    std::string joins;
    for (int i = 1; i <= 2000; ++i)
        joins += formatted("join vlan 10 group 239.1.%d.%d rid 5 ports eth1/1\n", i / 200, i % 200 + 1);
    send(joins);
    kill();
    const std::string file = folder.path() + "/switch.mdb";
    const std::string sound = bytes_of(file);
    // The longer cut below must really remove something, or that case would hand the programs a
    // sound store.
    ASSERT_GT(sound.size(), 96256);
    // Overwrites the four bytes at offset 40, where the store's first header keeps its page size,
    // and leaves the length as it was. Such damage cannot be told by the size of the file.
    const auto with_page_size = [&](uint32_t size) {
        std::string damaged = sound;
        std::memcpy(damaged.data() + 40, &size, sizeof size);
        return damaged;
    };
    // With pages of 4096 bytes, 8192 leaves just the two header pages, 96256 ends in the middle of
    // the 24th page, and the third case lacks a single byte. The page sizes 3 and 1048576 stand
    // for one far too small and one far too large.
    const std::vector<std::string> damaged{sound.substr(0, 8192), sound.substr(0, 96256),
                                           sound.substr(0, sound.size() - 1), with_page_size(3),
                                           with_page_size(1 << 20)};
    for (size_t i = 0; i < damaged.size(); ++i) {
        SCOPED_TRACE(i);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged[i];
        // The two tarvikctl commands read the store with no daemon running, so they meet the same
        // damage on a path of their own.
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"tarvik"}, {"tarvik-host"}, {"tarvikctl", "chip"}, {"tarvikctl", "contexts"}}) {
            // Stateless is left out here because it replaces the store; it has its turn at the
            // end.
            for (const char* restart : {"stateful", "upgrade"}) {
                set_setting("TARVIK_RESTART", restart);
                const outcome refused = run_program(words);
                EXPECT_EQ(refused.status, 1) << words.back() << ' ' << restart;
                EXPECT_THAT(refused.err, AllOf(MatchesRegex("[^\n]+\n"), HasSubstr("'" + file + "': it is damaged"),
                                               HasSubstr("TARVIK_RESTART=stateless")))
                    << words.back();
            }
        }
        // Compared with EXPECT_TRUE so that a failure does not print the whole binary file. All
        // runs on this damage come before it, so a write by any of them shows.
        EXPECT_TRUE(bytes_of(file) == damaged[i]);
    }
    unsetenv("TARVIK_RESTART");

    // With the sound bytes back in place the routes return, so the refused runs spoiled nothing
    // else in the folder that a start needs.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << sound;
    start();
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
    kill();
    // The store cut to 8192 bytes no longer stops a start that is told to forget it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged.front();
    set_setting("TARVIK_RESTART", "stateless");
    start();
    EXPECT_THAT(chip().routes, IsEmpty());
}

// The chip's files are mapped as the store is, so one cut short or with a damaged header is named before it is read.
TEST_F(Settings, DamagedChipIsNamedAndNothingWritesIt) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1,eth1/2\njoin vlan 10 group 239.1.1.2 rid 6 ports eth1/3");
    kill();
    for (const char* name : {"chip.routes", "chip.indices"}) {
        const std::string file = folder.path() + "/" + name;
        const std::string sound = bytes_of(file);
        std::string unmarked = sound;
        // Picks a byte that surely differs from the one there, so the header is wrong while the
        // length stays right.
        unmarked[0] = unmarked[0] == 'x' ? 'y' : 'x';
        // Ten bytes, half the file, and a full-length file with a wrong first byte: both the
        // length and the content have to be checked.
        for (const std::string& damaged : {sound.substr(0, 10), sound.substr(0, sound.size() / 2), unmarked}) {
            SCOPED_TRACE(std::string(name) + formatted(", %zu bytes", damaged.size()));
            std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
            for (const std::vector<std::string>& words : {std::vector<std::string>{"tarvik"}, {"tarvikctl", "chip"}}) {
                const outcome refused = run_program(words);
                EXPECT_EQ(refused.status, 1) << words.back();
                EXPECT_THAT(refused.err, AllOf(MatchesRegex("[^\n]+\n"), HasSubstr("'" + file + "': it is damaged")))
                    << words.back();
            }
            EXPECT_TRUE(bytes_of(file) == damaged);
        }
        // The file is made whole before the next one is damaged, so that each refusal can only be
        // about the file it names. It also lets the start after the loop find both in order.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << sound;
    }
    start();
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1,eth1/2");
    kill();
    // A stateless start makes the chip's files anew and does not stop at one that is damaged.
    std::ofstream(folder.path() + "/chip.routes", std::ios::binary | std::ios::trunc) << "cut";
    set_setting("TARVIK_RESTART", "stateless");
    start();
    EXPECT_THAT(chip().routes, IsEmpty());
}

// The empty store is made aside: one that cannot be made leaves the old one as it was.
TEST_F(Settings, StatelessStartKeepsTheOldStoreUntilTheNewOneIsMade) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    kill();
    const std::filesystem::path aside = folder.path() + "/switch.mdb.new";
    // A folder stands where the new store would be made. It holds another one, so it cannot be
    // taken away like a leftover file or an empty folder.
    std::filesystem::create_directories(aside / "in the way");
    set_setting("TARVIK_RESTART", "stateless");
    const outcome refused = run_program({"tarvik"});
    EXPECT_EQ(refused.status, 1);
    // The message names the file that could not be made. It does not advise a stateless start,
    // since this was one.
    EXPECT_THAT(refused.err, AllOf(HasSubstr("'" + aside.string() + "'"), Not(HasSubstr("TARVIK_RESTART"))));
    unsetenv("TARVIK_RESTART");
    start();
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
}

// Each of them would hand its number to the next file opened: a store's lock file took the lines of standard error.
TEST_F(Settings, ClosedStandardDescriptorsTakeNoFile) {
    // Runs in the child before the program starts, so the test keeps its own descriptors. An open
    // takes the lowest free number, which is why a file opened next would become standard input,
    // output or error.
    const auto close_standard = [] {
        for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) close(standard);
    };
    const std::string lock_file = folder.path() + "/switch.mdb-lock";
    for (const char* name : {"tarvik", "tarvik-host"}) {
        SCOPED_TRACE(name);
        process daemon({name}, "", close_standard);
        // The started line cannot be awaited, as the daemon's standard output is closed; an answer
        // to tarvikctl tells that it is up.
        const outcome shown = run_program({"tarvikctl", "--wait", "60", "show", "globals"});
        ASSERT_EQ(shown.status, 0) << shown.err;
        for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
            // All three numbers are occupied by /dev/null, so no later file or socket can get one
            // of them.
            EXPECT_EQ(std::filesystem::read_symlink(formatted("/proc/%d/fd/%d", daemon.pid(), standard)), "/dev/null")
                << standard;
        }
        // The comparison is between strings, not pointers. The context is made once, under the
        // daemon, and the round with the host finds it in the store.
        if (name == "tarvik"s) {
            EXPECT_EQ(run_program({"tarvikctl", "context", "create", "1"}).status, 0);
        }
        // tarvikctl's answer went into the lock file of the store that it read.
        EXPECT_EQ(run_program({"tarvikctl", "contexts"}, "", close_standard).status, 0);
        EXPECT_THAT(bytes_of(lock_file), Not(HasSubstr("context 1")));
        // The same command with its descriptors open does print the line, so the check of the lock
        // file looks for text that the command really writes.
        EXPECT_EQ(run_program({"tarvikctl", "contexts"}).out, "context 1 is READY\n");
        EXPECT_EQ(daemon.stop(SIGTERM).status, 4);
        // Sockets left by a tarvik that has gone refuse at once, and the next one may not have replaced them yet.
        for (const uint32_t sap : {TARVIK_SAP_SYSTEM, TARVIK_SAP_UPDATE})
            std::remove(socket_path(folder.path(), sap).c_str());
    }
}

// Without /proc the run folder cannot be reached through its descriptor. That is no fault of the store's, and the
// remedy for one, a stateless start, emptied a sound store and failed all the same.
TEST_F(Settings, WithoutProcNothingIsEmptiedAndTheCauseIsNamed) {
    const auto without_proc = [] {
        // The order matters: first a mount namespace of the child's own, then private mounts, so
        // that the empty tmpfs over /proc does not spread to the rest of the machine. Status 99
        // tells the test that one of these was not allowed.
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/proc", "tmpfs", 0, nullptr) != 0)
            _exit(99);
    };
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer reads /proc itself, and cannot run a program without it";
#endif
    // A request for the version needs no run folder, so a status of 99 can only come from the
    // preparation above.
    if (run_program({"tarvik", "--version"}, "", without_proc).status == 99)
        GTEST_SKIP() << "a mount namespace of its own needs root, or a user namespace";

    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    // tarvikctl reaches a running tarvik through the folder's descriptor too.
    for (const char* command : {"show globals", "contexts", "chip"}) {
        // The words are split at the spaces: "show globals" makes three arguments with the
        // program's name, "chip" two.
        std::istringstream words("tarvikctl "s + command);
        const outcome refused = run_program({std::istream_iterator<std::string>(words), {}}, "", without_proc);
        EXPECT_EQ(refused.status, 1) << command;
        // A daemon is running here, so a message that none is there would send the reader the
        // wrong way.
        EXPECT_THAT(refused.err, AllOf(HasSubstr("/proc is needed"), Not(HasSubstr("no tarvik")))) << command;
    }
    // A daemon that still ran would itself be a reason for status 78 and hide the one under test.
    kill();

    for (const char* restart : {"stateful", "stateless"}) {
        // The stateless case is the one that could do harm: it must be refused before the store is
        // emptied, which the route found at the end confirms.
        set_setting("TARVIK_RESTART", restart);
        for (const char* name : {"tarvik", "tarvik-host"}) {
            const outcome refused = run_program({name}, "", without_proc);
            EXPECT_EQ(refused.status, 78) << name << ' ' << restart;
            EXPECT_THAT(refused.err, AllOf(MatchesRegex("[^\n]+\n"), HasSubstr("'" + folder.path() + "'"),
                                           HasSubstr("/proc is needed"), Not(HasSubstr("TARVIK_RESTART"))));
        }
    }
    unsetenv("TARVIK_RESTART");
    start();
    // The route from before the refused starts is still there, the stateless ones included.
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
}

TEST_F(Settings, UsageAndVersionStartNothing) {
    for (const char* name : {"tarvik", "tarvik-host", "tarvikctl"}) {
        const outcome version = run_program({name, "--version"});
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.out, name + " "s + TARVIK_VERSION + "\n");
        EXPECT_EQ(version.err, "");
        // tarvikctl is held here to its version only; the usage text checked below is that of the
        // two programs that start.
        if (name == "tarvikctl"s) continue;
        for (const char* request : {"--help", "-h"}) {
            const outcome usage = run_program({name, request});
            EXPECT_EQ(usage.status, 0) << name << ' ' << request;
            EXPECT_THAT(usage.out, AllOf(StartsWith("Usage: "s + name + " [-h | --help | --version]\n"),
                                         HasSubstr("TARVIK_RUN_DIR"), HasSubstr("TARVIK_RESTART")));
            EXPECT_EQ(usage.err, "");
        }
        // Beside a request, anything more is named and the request answered.
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{name, "--help", "now"}, {name, "--version", "--help", "-x"}}) {
            // The first word decides the answer and the rest is only named: "--version --help -x"
            // prints the version, then "left unread: '--help' '-x'" on standard error, with status
            // 0.
            const outcome answered = run_program(words);
            EXPECT_EQ(answered.status, 0) << words[1];
            EXPECT_THAT(answered.out, StartsWith(words[1] == "--help" ? "Usage: " : name));
            std::string unread;
            for (size_t i = 2; i < words.size(); ++i) unread += " '" + words[i] + "'";
            EXPECT_EQ(answered.err, name + ": left unread:"s + unread + "\n");
        }
    }
    // None of the requests made a file, although the run folder was there to be used.
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// The arguments are not read: a launcher that passes some of its own gets the daemon, and a misspelt request is named.
TEST_F(Settings, ArgumentsThatAreNoRequestAreNamedAndTheProgramStarts) {
    for (const char* name : {"tarvik", "tarvik-host"}) {
        // A request counts only as the first word: after "start", "--version" is one more unread
        // word and the daemon starts.
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{name, "--hlep"}, {name, "start", "--version"}}) {
            SCOPED_TRACE(name + (' ' + words[1]));
            process daemon(words);
            ASSERT_TRUE(daemon.wait_for(started_line)) << daemon.errors();
            std::string unread;
            for (size_t i = 1; i < words.size(); ++i) unread += " '" + words[i] + "'";
            // Standard error holds this one line and nothing else, although the program has
            // already started.
            EXPECT_EQ(daemon.errors(), name + ": left unread:"s + unread + "\n");
            EXPECT_EQ(run_program({"tarvikctl", "--wait", "10", "show", "globals"}).status, 0);
            EXPECT_EQ(daemon.stop(SIGTERM).status, 4);
            for (const uint32_t sap : {TARVIK_SAP_SYSTEM, TARVIK_SAP_UPDATE})
                std::remove(socket_path(folder.path(), sap).c_str());
        }
    }
}

TEST_F(Settings, SlotIsTheOneLocalModule) {
    set_setting("TARVIK_SLOT", "2");
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1,eth2/3");
    // With slot 2, eth2/3 is the local port and eth1/1 lies on another module, the reverse of what
    // the other tests see in slot 1.
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth2/3");
}

// A death test reads standard error, and the console is standard output.
void start_with_failure(program which, fault step, unsigned nth) {
    // Text still in the buffer belongs to the old standard output; without the flush it would come
    // out on standard error and be matched as the program's own.
    std::fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    // Must be set before the start, as it makes the nth pass through that step fail; the passes
    // before it succeed.
    fail(step, nth);
    start_embedded(which);
}

using FailingStart = Embedded;

TEST_F(FailingStart, EachStepHasItsStatusAndItsLine) {
    // An empty line leaves only the status to tell the step, and a row without the last value is
    // for the daemon alone. The count picks the pass: 16 for the queue options is the last opcode
    // registered, 488, which the message names.
    const struct {
        fault step;
        unsigned nth;
        int status;
        std::string line;
        bool is_the_hosts_too;
    } failures[] = {
        {fault::timer_group, 1, 73, "Error while creating a timer group", true},
        {fault::bind, 1, 64, "98 in quib bind"},
        {fault::bind, 2, 64, "98 in quib bind"},
        {fault::queue_options, 16, 65, "in quib_options_set for DRAVO_DELETE (488)"},
        {fault::framework_defaults, 1, 76, ""},
        {fault::framework, 1, 69, "(Error) in tarvik_ezo_initialize"},
        {fault::select, 1, 66, "(Error) FAULTX_EZO_xx: 0x40520001, err_num (1) in ezo_priority_select_init"},
        {fault::completion_queue, 1, 74, "in ezo_cq_init for timer queue"},
        {fault::select_queue, 1, 66, "in ezo_priority_select_add_queue for timer queue"},
        {fault::select_queue, 3, 66, "in ezo_priority_select_add_queue\n"},
        {fault::debug_service, 1, 70, "dakor_dbg_init() failed 1"},
        {fault::syslog_service, 1, 71, "dakor_sys_init() failed 1"},
        {fault::allocation, 1, 85, "", true},
        {fault::active_timers, 1, 73, "Error while creating a timer group", true},
        {fault::active_timers, 2, 73, "Error while creating a timer group", true},
        {fault::active_timers, 3, 73, "Error while creating a timer group", true},
        {fault::store_file, 1, 69, "Error while opening global VELL file", true},
        {fault::allocation, 2, 69, "Error initializing the global data structures.", true},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(formatted("status %d, %s", failure.status, failure.line.c_str()));
        // EXPECT_EXIT runs the start in a child process, so the failure set there is gone for the
        // next row. The started line must be missing, since every one of these steps comes before
        // it.
        EXPECT_EXIT(start_with_failure(program::daemon, failure.step, failure.nth), ExitedWithCode(failure.status),
                    AllOf(HasSubstr(failure.line), EndsWith("): Exiting ...\n"), Not(HasSubstr(started_line))));
        // The host does not set up the queues and services, so those steps never run there and
        // could not fail.
        if (!failure.is_the_hosts_too) continue;
        EXPECT_EXIT(start_with_failure(program::host, failure.step, failure.nth), ExitedWithCode(failure.status),
                    HasSubstr(failure.line));
    }
}

// The console line carries the step's own name, the ERROR line the start-up's.
TEST_F(FailingStart, LastStepsLogTheStartUpThatFailed) {
    const struct {
        fault step;
        unsigned nth;
        std::string line;
    } failures[] = {
        {fault::store_file, 1, ": failed to open global vell files\n"},
        {fault::allocation, 2, ": tarvik global data structure init failed.\n"},
    };
    // The same failure is logged under the name of the function that began the start, which
    // differs between the two programs.
    const std::pair<program, std::string> starters[] = {{program::daemon, "main"}, {program::host, "tarvik_init"}};
    for (const auto& failure : failures) {
        for (const auto& [which, starter] : starters) {
            SCOPED_TRACE(starter + failure.line);
            // The log outlives the child that wrote it, so lines of an earlier row are dropped
            // before they can satisfy this one.
            forget_log();
            // The console line is checked in the test above; here any output will do, and the log
            // is what counts.
            EXPECT_EXIT(start_with_failure(which, failure.step, failure.nth), ExitedWithCode(69), _);
            EXPECT_THAT(take_log(), HasSubstr(") " + starter + failure.line));
        }
    }
}

TEST_F(FailingStart, CommandBackendEndsTheHostButIsTheDaemonsResult) {
    EXPECT_EXIT(start_with_failure(program::host, fault::command_backend, 1), ExitedWithCode(69),
                HasSubstr("fatal error: could not init the cmd lib\n"));

    // From here the daemon starts inside the test process itself. That works only because this
    // failure is handed back as false; an exit would end the test program.
    never_wait();
    power_on();
    fail(fault::command_backend);
    EXPECT_FALSE(tarvik_daemon_start());
}

TEST(ReceiveBuffer, IsAskedToGrowFourfold) {
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    // The kernel doubles what it is given.
    const int half = 4096;
    ASSERT_EQ(setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &half, sizeof half), 0);
    internal::CaptureStdout();
    // The buffer reads as 8192 after the doubling, four times that is asked for, 32768, and the
    // kernel doubles it again to 65536. The limit net.core.rmem_max must allow 32768, or the
    // kernel cuts the request without an error.
    tarvik_sockopt_change(socket);
    const std::string start = formatted("tarvik_sockopt_change: Socket 0x%x ", socket);
    EXPECT_EQ(internal::GetCapturedStdout(), start + "Get Sock Opt Retval 0 value 8192 Length 4\n" + start +
                                                 "Set Sock Opt Retval 0 value 32768 Length 4\n" + start +
                                                 "Get Sock Opt Retval 0 value 65536 Length 4\n");

    // A call that fails hands the length back as it was given.
    close(socket);
    // Capturing may open a file that takes the number just closed. The calls fail all the same,
    // since that file is no socket.
    internal::CaptureStdout();
    tarvik_sockopt_change(socket);
    EXPECT_THAT(internal::GetCapturedStdout(), StartsWith(start + "Get Sock Opt Retval -1 value 0 Length 4\n"));
}

}  // namespace
}  // namespace harness
