// The run folder is opened once and never through a link: nothing outside it is made, written or read, whatever
// stands at its path or at the names in it, and however that changes while a start goes on.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "tests/support/fixtures.h"

namespace harness {
namespace {

namespace fs = std::filesystem;

std::string contents_of(const fs::path& file) { return (std::ostringstream() << std::ifstream(file).rdbuf()).str(); }

// Everything under a folder, links as links.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::file_status status = entry.symlink_status();
        found[fs::relative(entry.path(), folder)] = is_symlink(status) ? "link to " + read_symlink(entry).string()
                                                    : is_regular_file(status) ? "file " + contents_of(entry)
                                                                              : "folder";
    }
    return found;
}

void make_private_folder(const fs::path& path) {
    fs::create_directory(path);
    fs::permissions(path, fs::perms::owner_all);
}

// A second user, for what another user may do. Only root can make one and act as it; parallel tests may both try.
std::optional<uid_t> other_user() {
    constexpr const char* name = "tarvik-other";
    if (geteuid() != 0) return std::nullopt;
    for (int attempt = 0; attempt < 20 && !getpwnam(name); ++attempt) {
        const pid_t child = fork();
        if (child == 0) {
            execl("/usr/sbin/useradd", "useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", name,
                  nullptr);
            _exit(127);
        }
        if (wait_for_exit(child) != 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const passwd* const user = getpwnam(name);
    return user ? std::optional(user->pw_uid) : std::nullopt;
}

void give_to(const fs::path& path, std::optional<uid_t> user) {
    if (user) {
        ASSERT_EQ(lchown(path.c_str(), *user, *user), 0) << path;
    }
}

class RunFolder : public Spawned {
protected:
    // Run folders of the test's own lie below `base`, and `outside` holds what none may reach.
    void SetUp() override {
        make_private_folder(base);
        make_private_folder(outside);
        std::ofstream(outside / "kept") << "untouched";
    }

    void TearDown() override {
        Spawned::TearDown();
        fs::remove_all(outside);
    }

    void use_folder(const std::string& path) { set_setting("TARVIK_RUN_DIR", path); }

    const fs::path base = fs::path(folder.path()) / "base";
    const fs::path outside = folder.path() + "-outside";
};

// With or without slashes after it, a link is never taken for the folder it names, by tarvik or by tarvikctl.
TEST_F(RunFolder, LinkIsNoFolderWithSlashesOrWithout) {
    const fs::path mine = base / "mine";
    make_private_folder(mine);
    std::ofstream(mine / "trace.log") << "untouched";
    const fs::path link = base / "link";
    fs::create_directory_symlink(mine, link);
    give_to(link, other_user());
    const auto before = snapshot(mine);

    for (const std::string& named : {link.string(), link.string() + "/", link.string() + "//", link.string() + "/.",
                                     link.string() + "/./", link.string() + "/./.", link.string() + "/.//./"}) {
        SCOPED_TRACE(named);
        use_folder(named);
        for (const char* name : {"tarvik", "tarvik-host"}) {
            const outcome refused = run_program({name});
            EXPECT_EQ(refused.status, 78);
            EXPECT_THAT(refused.err, AllOf(MatchesRegex("[^\n]+\n"), HasSubstr("'" + link.string() + "'"),
                                           HasSubstr("it is a link")));
            EXPECT_EQ(refused.out, "");
        }
        for (const std::vector<std::string>& words : {std::vector<std::string>{"tarvikctl", "chip"},
                                                      {"tarvikctl", "contexts"},
                                                      {"tarvikctl", "--wait", "0", "show", "globals"}}) {
            const outcome refused = run_program(words);
            EXPECT_EQ(refused.status, 1) << words.back();
            EXPECT_THAT(refused.err, HasSubstr("it is a link")) << words.back();
        }
    }
    EXPECT_EQ(snapshot(mine), before);

    // Slashes and dots after a folder's own path change nothing.
    use_folder(mine.string() + "/.");
    process daemon({"tarvik"});
    ASSERT_TRUE(daemon.wait_for(started_line));
    use_folder(mine.string() + "/./");
    EXPECT_EQ(run_program({"tarvikctl", "context", "create", "1"}).out, "context 1 is READY\n");
    EXPECT_EQ(daemon.stop(SIGTERM).status, 4);
    EXPECT_EQ(run_program({"tarvikctl", "contexts"}).out, "context 1 is READY\n");
}

// A link on the way leads where its owner points it. Another user's is not followed, whatever comes after it; root's
// and one's own are.
TEST_F(RunFolder, LinkOnTheWayIsFollowedOnlyWhenItIsTrusted) {
    const fs::path target = outside / "chosen";
    make_private_folder(target);
    make_private_folder(target / "sub2");
    const fs::path link = base / "link";
    fs::create_directory_symlink(target, link);
    const auto other = other_user();
    if (other) {
        give_to(link, other);
        const auto before = snapshot(outside);
        for (const fs::path& named : {link / "..", link / "sub2", link / "sub2" / "new", link / "sub2" / ".."}) {
            SCOPED_TRACE(named);
            use_folder(named);
            const std::string reason = "'link' on its way is a link of another user's";
            for (const char* name : {"tarvik", "tarvik-host"}) {
                process start({name});
                // One that starts, as through the link, is ended rather than waited for.
                const bool is_started = start.wait_for(started_line);
                const outcome refused = is_started ? start.stop(SIGTERM) : start.finish();
                EXPECT_EQ(refused.status, 78);
                EXPECT_THAT(refused.err,
                            AllOf(MatchesRegex("[^\n]+\n"), HasSubstr("'" + named.string() + "'"), HasSubstr(reason)));
            }
            for (const char* command : {"chip", "contexts"}) {
                const outcome refused = run_program({"tarvikctl", command});
                EXPECT_EQ(refused.status, 1);
                EXPECT_THAT(refused.err, HasSubstr(reason));
            }
        }
        EXPECT_EQ(snapshot(outside), before);
        ASSERT_EQ(lchown(link.c_str(), geteuid(), getegid()), 0);
    }

    // One's own, and through it a link of root's or one's own that leads back: followed both.
    fs::create_directory_symlink(base, target / "back");
    use_folder(link / "back" / "link" / "sub2" / "run");
    process daemon({"tarvik"});
    ASSERT_TRUE(daemon.wait_for(started_line)) << daemon.errors();
    EXPECT_TRUE(is_socket(target / "sub2" / "run" / "sap-198.sock"));
    EXPECT_EQ(daemon.stop(SIGTERM).status, 4);
    if (!other) GTEST_SKIP() << "only root can make a second user and give it a link";
}

// Whoever owns the folder could read the trace and talk to tarvik through its sockets.
TEST_F(RunFolder, FolderOfAnotherUserIsRefused) {
    const auto other = other_user();
    if (!other) GTEST_SKIP() << "only root can make a second user and give it a folder";
    const fs::path theirs = base / "theirs";
    make_private_folder(theirs);
    std::ofstream(theirs / "trace.log") << "untouched";
    give_to(theirs, other);
    const auto before = snapshot(theirs);

    use_folder(theirs);
    for (const char* name : {"tarvik", "tarvik-host"}) {
        const outcome refused = run_program({name});
        EXPECT_EQ(refused.status, 78);
        EXPECT_THAT(refused.err, AllOf(HasSubstr("'" + theirs.string() + "'"), HasSubstr("another user owns it")));
    }
    for (const char* command : {"chip", "contexts"}) {
        const outcome refused = run_program({"tarvikctl", command});
        EXPECT_EQ(refused.status, 1);
        EXPECT_THAT(refused.err, HasSubstr("another user owns it"));
    }
    EXPECT_EQ(snapshot(theirs), before);
}

// A link at a name in the folder, left over or planted, is replaced or refused, and never followed.
TEST_F(RunFolder, LinksAtTheNamesInsideLeadNowhere) {
    const std::vector<std::string> replaced_or_passed{"trace.log", "mfib_log_pid_0", "tarvik_log.txt", "card",
                                                      "card.new",  "sap-198.sock",   "sap-345.sock"};
    set_setting("TARVIK_TRACE", "1");
    const auto before = snapshot(outside);
    int made = 0;
    for (const std::string target : {"missing", "kept"}) {
        SCOPED_TRACE("links to " + target);
        const auto plant = [&](const std::vector<std::string>& names) {
            fs::path run = base / std::to_string(++made);
            make_private_folder(run);
            for (const std::string& name : names) fs::create_symlink(outside / target, run / name);
            use_folder(run);
            return run;
        };

        const fs::path run = plant(replaced_or_passed);
        process daemon({"tarvik"});
        ASSERT_TRUE(daemon.wait_for(started_line));
        EXPECT_EQ(run_program({"tarvikctl", "context", "create", "1"}).status, 0);
        EXPECT_EQ(daemon.stop(SIGTERM).status, 4);
        EXPECT_EQ(run_program({"tarvikctl", "contexts"}).out, "context 1 is READY\n");
        EXPECT_EQ(contents_of(run / "card"), "line 1\n");
        EXPECT_TRUE(is_socket(run / "sap-198.sock") && is_socket(run / "sap-345.sock"));

        // A stateless start replaces the store, links and all.
        for (const char* name : {"switch.mdb", "switch.mdb-lock"}) {
            plant({name});
            for (const std::vector<std::string>& words : {std::vector<std::string>{"tarvik"},
                                                          {"tarvik-host"},
                                                          {"tarvikctl", "chip"},
                                                          {"tarvikctl", "contexts"}}) {
                const outcome refused = run_program(words);
                EXPECT_EQ(refused.status, 1) << words.back();
                // An empty store in place of the lock file's would lose the store for nothing.
                const bool is_the_store = name == std::string("switch.mdb");
                EXPECT_THAT(refused.err,
                            AllOf(HasSubstr("/" + std::string(name) + "': it is a link"),
                                  is_the_store ? HasSubstr("TARVIK_RESTART=stateless") : HasSubstr("(remove it")))
                    << words.back();
            }
            set_setting("TARVIK_RESTART", "stateless");
            process stateless({"tarvik"});
            EXPECT_TRUE(stateless.wait_for(started_line)) << name;
            unsetenv("TARVIK_RESTART");
        }
    }
    EXPECT_EQ(snapshot(outside), before);
}

// tarvik writes its log files from its first line on. A FIFO there held it up for good, with its sockets bound.
TEST_F(RunFolder, LogNameThatIsNoFileIsRefused) {
    set_setting("TARVIK_TRACE", "1");
    const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> kinds{
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }},
        {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
    };
    for (const char* name : {"trace.log", "tarvik_log.txt"}) {
        for (const auto& [kind, plant] : kinds) {
            SCOPED_TRACE(name + (" is " + std::string(kind)));
            const fs::path run = base / (std::string(name) + "-" + kind);
            make_private_folder(run);
            plant(run / name);
            use_folder(run);
            for (const char* program : {"tarvik", "tarvik-host"}) {
                const outcome refused = run_program({program});
                EXPECT_EQ(refused.status, 78) << program;
                EXPECT_THAT(refused.err, AllOf(MatchesRegex("[^\n]+\n"), HasSubstr("'" + run.string() + "'"),
                                               HasSubstr("its '" + std::string(name) + "' is not a file")));
                EXPECT_FALSE(fs::exists(run / "sap-198.sock"));
            }
            fs::remove(run / name);
            process daemon({"tarvik"});
            EXPECT_TRUE(daemon.wait_for(started_line));
            EXPECT_EQ(daemon.stop(SIGTERM).status, 4);
        }
    }
}

// In /tmp another user can take the default name first, and so keep every start out of it for good.
TEST_F(RunFolder, DefaultFolderLiesInTheSessionsOwnFolder) {
    unsetenv("TARVIK_RUN_DIR");
    set_setting("XDG_RUNTIME_DIR", base);
    process daemon({"tarvik"});
    ASSERT_TRUE(daemon.wait_for(started_line));
    EXPECT_TRUE(is_socket(base / "tarvik" / "sap-198.sock"));
    EXPECT_EQ(status(base / "tarvik").permissions(), fs::perms::owner_all);
    const outcome created = run_program({"tarvikctl", "--wait", "0", "context", "create", "1"});
    EXPECT_EQ(created.out, "context 1 is READY\n") << created.err;
    EXPECT_EQ(daemon.stop(SIGTERM).status, 4);
    const outcome gone = run_program({"tarvikctl", "contexts"});
    EXPECT_EQ(gone.out, "context 1 is READY\n");
    EXPECT_THAT(gone.err, HasSubstr("'" + (base / "tarvik").string() + "'"));
    unsetenv("XDG_RUNTIME_DIR");
}

// Another user swaps the folder's path between the folder and a link to one of theirs as fast as they can while
// tarvik starts: every start is wholly in the folder, or is refused.
TEST_F(RunFolder, PathSwappedWhileStartingSplitsNothing) {
    const auto other = other_user();
    fs::permissions(base, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    give_to(base, other);
    give_to(outside, other);
    const fs::path run = base / "run";
    make_private_folder(run);
    const auto before = snapshot(outside);

    const pid_t swapper = fork();
    if (swapper == 0) {
        // Opened first: the other user need not reach it through the test's folders.
        const int parent = open(base.c_str(), O_RDONLY | O_DIRECTORY);
        if (other && setuid(*other) != 0) _exit(1);
        // After the change of user, which clears it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (symlinkat(outside.c_str(), parent, "swap") != 0) _exit(1);
        while (renameat2(parent, "run", parent, "swap", RENAME_EXCHANGE) == 0) continue;
        _exit(1);
    }
    // Seen once: the swapper goes on swapping, so the path is looked at no more after that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool was_swapped = false;
    while (!was_swapped && std::chrono::steady_clock::now() < deadline)
        was_swapped = is_symlink(fs::symlink_status(run));
    ASSERT_TRUE(was_swapped) << "the path was never swapped";

    use_folder(run);
    set_setting("TARVIK_TRACE", "1");
    for (int start = 0; start < 12; ++start) {
        process daemon({"tarvik"});
        if (!daemon.wait_for(started_line)) {
            const outcome refused = daemon.finish();
            EXPECT_EQ(refused.status, 78) << refused.err;
            // A link when opened, which may be a folder again by the time the words are chosen.
            EXPECT_THAT(refused.err, AnyOf(HasSubstr("it is a link"), HasSubstr("it is not a folder")));
            continue;
        }
        EXPECT_EQ(daemon.stop(SIGTERM).status, 4);
    }
    ::kill(swapper, SIGKILL);
    wait_for_exit(swapper);
    EXPECT_EQ(snapshot(outside), before);
}

// A store is restored only on the card that it belongs to, and a card file that says nothing readable could belong
// to any.
TEST_F(RunFolder, CardFileThatCannotBeReadIsRefusedUnlessTheStartIsStateless) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    kill();
    const fs::path card = fs::path(folder.path()) / "card";
    std::ofstream(outside / "line") << "line 1\n";
    const std::vector<std::function<void()>> unreadable{
        [&] { std::ofstream(card) << ""; },
        [&] { std::ofstream(card) << "line\n"; },
        [&] { std::ofstream(card) << "line one\n"; },
        [&] { std::ofstream(card) << "line 1 2\n"; },
        [&] { std::ofstream(card) << "line 0\n"; },
        [&] { std::ofstream(card) << "line 1" << std::string(100, ' ') << '\n'; },
        [&] { std::ofstream(card) << std::string("\0\1\2", 3); },
        [&] { fs::create_directory(card); },
        // This card's own line, but not in the folder.
        [&] { fs::create_symlink(outside / "line", card); },
    };
    for (size_t i = 0; i < unreadable.size(); ++i) {
        SCOPED_TRACE(i);
        fs::remove_all(card);
        unreadable[i]();
        for (const char* name : {"tarvik", "tarvik-host"}) {
            const outcome refused = run_program({name});
            EXPECT_EQ(refused.status, 78);
            EXPECT_THAT(refused.err, AllOf(MatchesRegex("[^\n]+\n"), HasSubstr("'" + folder.path() + "'"),
                                           HasSubstr("cannot be read as a card"), HasSubstr("the line card in slot 1"),
                                           HasSubstr("TARVIK_RESTART=stateless")));
        }
    }
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");

    // A folder from before the card file existed.
    fs::remove_all(card);
    start();
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
    EXPECT_EQ(contents_of(card), "line 1\n");
    kill();

    std::ofstream(card) << "line\n";
    set_setting("TARVIK_RESTART", "stateless");
    start();
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(contents_of(card), "line 1\n");
}

}  // namespace
}  // namespace harness
