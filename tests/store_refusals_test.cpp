// A store that cannot be used is named, with what to do about it: an empty store only where the store is at fault.

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "tests/support/fixtures.h"

namespace harness {
namespace {

namespace fs = std::filesystem;

constexpr const char* empty_store_remedy = "TARVIK_RESTART=stateless";

std::string contents_of(const std::string& file) {
    return (std::ostringstream() << std::ifstream(file, std::ios::binary).rdbuf()).str();
}

class StoreRefusals : public Spawned {
protected:
    std::string in_folder(const std::string& name) const { return folder.path() + "/" + name; }

    void boot_with_routes(int count) {
        boot();
        std::string joins;
        for (int i = 0; i < count; ++i) joins += formatted("join vlan 10 group 239.1.1.%d rid 5 ports eth1/1\n", i + 1);
        send(joins);
        kill();
    }
};

// LMDB takes a missing store, or one of no bytes, for a new one. Beside a chip that holds routes, their indices then
// went to the next lists that were given them.
TEST_F(StoreRefusals, StoreBesideRoutesOnTheChipIsLostWhenEmptyOrMissing) {
    boot_with_routes(100);
    const std::string store_file = in_folder("switch.mdb");
    const auto chip_files = [&] {
        return contents_of(in_folder("chip.routes")) + contents_of(in_folder("chip.indices"));
    };
    const std::string chip_before = chip_files();
    for (const char* state : {"empty", "missing"}) {
        SCOPED_TRACE(state);
        if (state == std::string("empty")) fs::resize_file(store_file, 0);
        if (state == std::string("missing")) fs::remove(store_file);
        for (const char* restart : {"stateful", "upgrade"}) {
            set_setting("TARVIK_RESTART", restart);
            for (const char* name : {"tarvik", "tarvik-host"}) {
                const outcome refused = run_program({name});
                EXPECT_EQ(refused.status, 1) << name << ' ' << restart;
                EXPECT_THAT(refused.err, AllOf(MatchesRegex("[^\n]+\n"),
                                               HasSubstr("'" + store_file + "': it is " + state + ", but the chip"),
                                               HasSubstr("holds 100 routes"), HasSubstr(empty_store_remedy)))
                    << name << ' ' << restart;
            }
        }
    }
    EXPECT_FALSE(fs::exists(store_file));
    EXPECT_TRUE(chip_files() == chip_before);
    const outcome listed = run_program({"tarvikctl", "chip"});
    EXPECT_EQ(listed.status, 1) << "no store: " << listed.err;

    set_setting("TARVIK_RESTART", "stateless");
    start();
    EXPECT_THAT(chip().routes, IsEmpty());
}

// Without routes on the chip nothing is lost: such a store is new, as LMDB takes it.
TEST_F(StoreRefusals, EmptyStoreBesideAnEmptyChipIsNew) {
    boot_with_routes(3);
    for (const char* name : {"switch.mdb", "chip.routes", "chip.indices"}) fs::remove(in_folder(name));
    std::ofstream(in_folder("switch.mdb")) << "";
    ASSERT_EQ(fs::file_size(in_folder("switch.mdb")), 0);
    start();
    peers().create_context(1);
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/2");
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/2");
}

// The lock file holds nothing of the store's; an empty store in place of a sound one was the wrong advice for it.
TEST_F(StoreRefusals, LockFileThatIsNoFileIsToBeRemoved) {
    boot_with_routes(1);
    const std::string lock = in_folder("switch.mdb-lock");
    const std::vector<std::pair<const char*, std::function<void()>>> kinds{
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }},
        {"a folder", [&] { fs::create_directory(lock); }},
        {"a link", [&] { fs::create_symlink(in_folder("kept"), lock); }},
    };
    for (const auto& [kind, plant] : kinds) {
        SCOPED_TRACE(kind);
        fs::remove_all(lock);
        plant();
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"tarvik"}, {"tarvik-host"}, {"tarvikctl", "chip"}, {"tarvikctl", "contexts"}}) {
            const outcome refused = run_program(words);
            EXPECT_EQ(refused.status, 1) << words.back();
            EXPECT_THAT(refused.err, AllOf(MatchesRegex("[^\n]+\n"), HasSubstr("'" + lock + "'"),
                                           HasSubstr("(remove it"), Not(HasSubstr(empty_store_remedy))))
                << words.back();
        }
    }
    fs::remove_all(lock);
    start();
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
}

// Each program under every limit of open files up to what it needs: where it runs out, it says to raise the limit,
// and never to empty the store.
TEST_F(StoreRefusals, LimitOfOpenFilesIsToBeRaised) {
    boot_with_routes(1);
    const auto with_limit = [](rlim_t files) {
        return [files] {
            const rlimit limit{files, files};
            setrlimit(RLIMIT_NOFILE, &limit);
        };
    };
    int ran_out = 0;
    for (rlim_t files = 4; files < 24; ++files) {
        SCOPED_TRACE(formatted("%llu files", static_cast<unsigned long long>(files)));
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"tarvik"}, {"tarvik-host"}, {"tarvikctl", "chip"}, {"tarvikctl", "contexts"}}) {
            process run(words, "", with_limit(files));
            const bool is_running = words.size() == 1 && run.wait_for(started_line);
            const outcome end = is_running ? run.stop(SIGTERM) : run.finish();
            if (end.err.find("Too many open files") == std::string::npos) continue;
            ++ran_out;
            EXPECT_THAT(end.err, AllOf(HasSubstr("raise the limit of open files"), Not(HasSubstr(empty_store_remedy))))
                << words.front();
        }
    }
    EXPECT_GT(ran_out, 0) << "no limit was low enough";
    start();
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
}

}  // namespace
}  // namespace harness
