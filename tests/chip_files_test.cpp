// The chip's two files on their own: tables that grow and shrink where they are, kills in the middle of a move,
// damaged and full files, and readers that look while a tarvik writes.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include "standin/common/chip.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

constexpr size_t header_size = 64;
constexpr size_t slot_size = 24;
constexpr size_t table_word_at = 16;
constexpr size_t leaving_word_at = 24;

route_key key_number(size_t n) { return {1, static_cast<uint16_t>(10 + n % 7), 0xef010000 + uint32_t(n), 0}; }
route_attributes attributes_number(size_t n) { return {uint32_t(n % 3), 0x2000001 + uint32_t(n % 50)}; }

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

uint64_t word_at(const std::string& text, size_t at) {
    uint64_t word = 0;
    std::memcpy(&word, text.data() + at, sizeof word);
    return word;
}

// The blocks that the file takes, not its length: a table that was left is given back.
size_t disk_bytes(const std::string& path) {
    struct stat found {};
    return stat(path.c_str(), &found) == 0 ? static_cast<size_t>(found.st_blocks) * 512 : 0;
}

class ChipFiles : public Test {
protected:
    std::string routes_path() const { return folder.path() + "/chip.routes"; }
    held_folder held() const { return held_folder::open(folder.path()); }

    scratch_folder folder;
};

// Each check compares the table with what was written, route by route and as a whole.
void expect_holds(const chip_tables& files, const std::map<size_t, bool>& present, size_t count) {
    size_t expected = 0;
    for (size_t n = 0; n < count; ++n) {
        const auto found = files.route(key_number(n));
        const bool is_there = present.contains(n) && present.at(n);
        ASSERT_EQ(found.has_value(), is_there) << n;
        if (is_there) {
            EXPECT_EQ(found->index, attributes_number(n).index) << n;
            ++expected;
        }
    }
    EXPECT_EQ(files.route_count(), expected);
    EXPECT_EQ(files.routes().size(), expected);
}

TEST_F(ChipFiles, TablesGrowAndShrinkWhereTheyAreAndKeepEveryRoute) {
    constexpr size_t routes = 40'000;
    std::map<size_t, bool> present;
    size_t reopened_in_a_move = 0;
    {
        auto files = std::make_unique<chip_tables>(held(), chip_tables::access::write);
        for (size_t n = 0; n < routes; ++n) {
            EXPECT_TRUE(files->write_route(key_number(n), attributes_number(n)));
            present[n] = true;
            // Now and then the writer goes and another comes, also while routes move between tables.
            if (n % 4999 == 0) {
                reopened_in_a_move += word_at(file_text(routes_path()), leaving_word_at) != 0;
                files.reset();
                files = std::make_unique<chip_tables>(held(), chip_tables::access::write);
            }
        }
        expect_holds(*files, present, routes);
        EXPECT_LE(disk_bytes(routes_path()), routes * 100) << "after loading";

        for (size_t n = 0; n < routes; ++n) {
            if (n % 400 == 0) continue;
            EXPECT_TRUE(files->erase_route(key_number(n)));
            present[n] = false;
            if (n % 4999 == 0) {
                reopened_in_a_move += word_at(file_text(routes_path()), leaving_word_at) != 0;
                files.reset();
                files = std::make_unique<chip_tables>(held(), chip_tables::access::write);
            }
        }
        EXPECT_FALSE(files->erase_route(key_number(1)));
        // Each write moves a few slots: enough of them end the last move.
        for (size_t round = 0; round < 30; ++round) {
            for (size_t n = 0; n < routes; n += 400)
                EXPECT_FALSE(files->write_route(key_number(n), attributes_number(n)));
        }
        expect_holds(*files, present, routes);
    }
    EXPECT_GT(reopened_in_a_move, 0u) << "no writer came while routes moved";
    // A hundred routes are left, in a table of the fewest slots.
    EXPECT_LE(disk_bytes(routes_path()), 64u << 10) << "after leaving";
    EXPECT_EQ(word_at(file_text(routes_path()), table_word_at) & 0xffffffff, 1024u);
    EXPECT_FALSE(std::filesystem::exists(routes_path() + ".new"));
    EXPECT_FALSE(std::filesystem::exists(folder.path() + "/chip.indices.new"));

    const chip_tables reader(held(), chip_tables::access::read);
    expect_holds(reader, present, routes);
}

// Routes join and then leave while the tables move, and the writer is killed after every so many stores. Whatever
// the next reader or writer finds is one moment of that story: a run of the routes, each with its attributes.
TEST_F(ChipFiles, KillsDuringMovesLeaveOneMomentOfTheStory) {
    constexpr size_t routes = 2'000;
    constexpr size_t stride = 17;
    const auto story = [&](const held_folder& where, unsigned kill_after) {
        static unsigned writes_left;
        writes_left = kill_after;
        chip_tables::after_each_write = [] {
            if (--writes_left == 0) raise(SIGKILL);
        };
        chip_tables files(where, chip_tables::access::write);
        for (size_t n = 0; n < routes; ++n) files.write_route(key_number(n), attributes_number(n));
        for (size_t n = 0; n < routes; ++n) files.erase_route(key_number(n));
        return 0;
    };
    // The run of routes that a moment of the story holds: [first, end).
    const auto judge = [&](const chip_tables& files) -> std::pair<size_t, size_t> {
        const auto found = files.routes();
        std::set<size_t> numbers;
        for (size_t n = 0; n < routes; ++n) {
            const auto attributes = files.route(key_number(n));
            if (!attributes) continue;
            numbers.insert(n);
            EXPECT_EQ(attributes->vpn_id, attributes_number(n).vpn_id) << n;
        }
        EXPECT_EQ(found.size(), numbers.size());
        if (numbers.empty()) return {0, 0};
        const size_t first = *numbers.begin();
        const size_t end = *numbers.rbegin() + 1;
        EXPECT_EQ(numbers.size(), end - first) << "not one run of routes";
        EXPECT_TRUE(first == 0 || end == routes) << first << " to " << end;
        return {first, end};
    };

    size_t kills = 0;
    size_t kills_in_a_move = 0;
    for (unsigned kill_after = 1;; kill_after += stride) {
        SCOPED_TRACE(kill_after);
        scratch_folder each;
        const held_folder where = held_folder::open(each.path());
        const int status = in_child_process([&] { return story(where, kill_after); });
        if (status == 0) break;
        ASSERT_EQ(status, 128 + SIGKILL);
        ++kills;
        kills_in_a_move += word_at(file_text(each.path() + "/chip.routes"), leaving_word_at) != 0;
        const auto as_read = judge(chip_tables(where, chip_tables::access::read));
        chip_tables files(where, chip_tables::access::write);
        EXPECT_EQ(judge(files), as_read);
        // The writer carries on from there.
        for (size_t n = 0; n < routes; ++n) files.erase_route(key_number(n));
        EXPECT_EQ(files.route_count(), 0u);
        EXPECT_TRUE(files.routes().empty());
    }
    EXPECT_GT(kills, 300u);
    EXPECT_GT(kills_in_a_move, 100u);
    EXPECT_FALSE(std::filesystem::exists(routes_path() + ".new"));
}

// A file whose every slot is taken would make a probe for a new key run for ever; a key in two slots is listed twice
// and outlives its leave; a key off its probe's way is never found. Each is refused by name before it is used.
TEST_F(ChipFiles, TablesThatNoProbeCanTrustAreRefusedByName) {
    {
        chip_tables files(held(), chip_tables::access::write);
        for (size_t n = 0; n < 3; ++n) files.write_route(key_number(n), attributes_number(n));
    }
    const std::string sound = file_text(routes_path());
    const auto used_slot = [&] {
        for (size_t slot = 0;; ++slot)
            if (sound[header_size + slot * slot_size] == 1) return slot;
    }();
    const auto with_slots = [&](const std::function<void(std::string&, size_t)>& change) {
        std::string damaged = sound;
        for (size_t slot = 0; slot < 1024; ++slot) change(damaged, slot);
        return damaged;
    };
    const auto slot_text = [&](size_t slot) { return sound.substr(header_size + slot * slot_size, slot_size); };
    const struct {
        const char* name;
        std::string file;
        const char* reason;
    } cases[] = {
        {"every slot deleted or used", with_slots([](std::string& text, size_t slot) {
             if (text[header_size + slot * slot_size] == 0) text[header_size + slot * slot_size] = 2;
         }),
         "its table has no empty slot"},
        {"a route in two slots", with_slots([&](std::string& text, size_t slot) {
             if (slot == (used_slot + 1) % 1024 && sound[header_size + slot * slot_size] == 0)
                 text.replace(header_size + slot * slot_size, slot_size, slot_text(used_slot));
         }),
         "a route is in two slots"},
        {"a route off its way", with_slots([&](std::string& text, size_t slot) {
             if (slot == used_slot) text.replace(header_size + slot * slot_size, slot_size, std::string(slot_size, 0));
             if (slot == (used_slot + 9) % 1024)
                 text.replace(header_size + slot * slot_size, slot_size, slot_text(used_slot));
         }),
         "a route is off its probe's way"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        ASSERT_NE(each.file, sound);
        write_text(routes_path(), each.file);
        for (const auto access : {chip_tables::access::read, chip_tables::access::write}) {
            EXPECT_EXIT({ const chip_tables opened(held(), access); }, ExitedWithCode(1),
                        HasSubstr("'" + routes_path() + "': it is damaged: " + each.reason));
        }
        EXPECT_EQ(file_text(routes_path()), each.file);
    }

    // Damage that comes after the open: a probe for a key that is not there still ends.
    write_text(routes_path(), sound);
    const chip_tables reader(held(), chip_tables::access::read);
    std::fstream(routes_path(), std::ios::binary | std::ios::in | std::ios::out) << cases[0].file;
    EXPECT_FALSE(reader.route(key_number(99)).has_value());
    EXPECT_TRUE(reader.route(key_number(1)).has_value());
}

// A full file system: the space of every table and member list is reserved before it is mapped, so a write into the
// mapping never finds it missing. Needs a small file system of its own, mounted in a namespace of this test's.
TEST_F(ChipFiles, AFullFileSystemEndsTheWriterWithALineThatNamesTheFile) {
    const std::string errors = folder.path() + "/errors";
    const std::string small = folder.path() + "/small";
    std::filesystem::create_directory(small);
    std::filesystem::permissions(small, std::filesystem::perms::owner_all);
    const auto on_small_file_system = [&](const std::function<void(chip_tables&)>& fill) {
        return in_child_process([&] {
            if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("small", small.c_str(), "tmpfs", 0,
                      formatted("size=1400k,mode=0700,uid=%u,gid=%u", getuid(), getgid()).c_str()) != 0)
                return 99;
            const int file = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(file, STDERR_FILENO);
            chip_tables files(held_folder::open(small), chip_tables::access::write);
            fill(files);
            return 0;
        });
    };
    const struct {
        const char* file;
        std::function<void(chip_tables&)> fill;
    } cases[] = {
        {"chip.routes",
         [](chip_tables& files) {
             for (size_t n = 0;; ++n) files.write_route(key_number(n), attributes_number(n));
         }},
        {"chip.indices",
         [](chip_tables& files) {
             std::vector<uint32_t> ports(4096);
             for (uint32_t port = 0; port < ports.size(); ++port) ports[port] = port;
             for (uint32_t index = 0;; ++index) files.write_index(0x2000000 + index % 1000, {false, ports});
         }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.file);
        const int status = on_small_file_system(each.fill);
        if (status == 99) GTEST_SKIP() << "a mount namespace of its own needs root, or a user namespace";
        EXPECT_EQ(status, 1) << "128 + " << SIGBUS << " is SIGBUS";
        EXPECT_THAT(file_text(errors),
                    AllOf(MatchesRegex("[^\n]+\n"),
                          HasSubstr("'" + small + "/" + each.file + "': there is no room for it to grow: No space")));
    }
}

using FullRunFolder = Spawned;

std::string joins(size_t first, size_t count) {
    std::string lines;
    for (size_t n = first; n < first + count; ++n)
        lines += formatted("join vlan 10 group 239.2.%zu.%zu rid 5 ports eth1/1\n", n / 250, n % 250 + 1);
    return lines;
}

// The same on the whole road: tarvik's run folder fills up while its chip's table grows.
TEST_F(FullRunFolder, TarvikEndsWithOneAndALineThatNamesTheChipFile) {
    const std::string routes = folder.path() + "/chip.routes";
    const int status = in_child_process([&] {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("small", folder.path().c_str(), "tmpfs", 0,
                  formatted("size=4m,mode=0700,uid=%u,gid=%u", getuid(), getgid()).c_str()) != 0)
            return 99;
        boot();
        EXPECT_EQ(run_program({"tarvikctl", "send", "-"}, joins(0, 600)).status, 0);
        // What is left is enough for the store's next pages, not for the chip's next table of 2,048 slots.
        struct statvfs space {};
        statvfs(folder.path().c_str(), &space);
        const off_t free_bytes = static_cast<off_t>(space.f_bavail * space.f_frsize);
        const int filler = open((folder.path() + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
        EXPECT_EQ(posix_fallocate(filler, 0, free_bytes - (36 << 10)), 0);
        close(filler);
        const outcome sent = run_program({"tarvikctl", "send", "-"}, joins(600, 300));
        EXPECT_EQ(sent.status, 1) << sent.out;
        const outcome end = tarvik->finish();
        tarvik.reset();
        EXPECT_EQ(end.status, 1) << "128 + " << SIGBUS << " is SIGBUS";
        EXPECT_THAT(end.err, AllOf(MatchesRegex("[^\n]+\n"),
                                   HasSubstr("'" + routes + "': there is no room for it to grow: No space")));
        // What the chip held stays readable.
        std::remove((folder.path() + "/filler").c_str());
        const outcome listed = run_program({"tarvikctl", "chip"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_TRUE(listed.out.find("vlan 10 group 239.2.2.100 source * vpn 1 index") != std::string::npos);
        return HasFailure() ? 1 : 0;
    });
    if (status == 99) GTEST_SKIP() << "a mount namespace of its own needs root, or a user namespace";
    EXPECT_EQ(status, 0);
}

using ChipBesideADamagedStore = Spawned;

// A store that LMDB does not take as its own: the chip is listed all the same, and what only the store knows is said
// to be unknown. The check cannot say that it found nothing.
TEST_F(ChipBesideADamagedStore, IsListedWithWhatIsUnknown) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    kill();
    const std::string store = folder.path() + "/switch.mdb";
    write_text(store, std::string(file_text(store).size(), 'x'));
    const outcome listed = run_program({"tarvikctl", "chip"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_THAT(listed.out,
                HasSubstr("context 1 vlan 10 group 239.1.1.1 source * vpn 1 index 0x2000001 ports eth1/1\n"));
    EXPECT_THAT(listed.err, AllOf(MatchesRegex("[^\n]+\n"), HasSubstr("'" + store + "'"),
                                  HasSubstr("which indices are allocated is unknown")));
    const outcome checked = run_program({"tarvikctl", "chip", "--check"});
    EXPECT_EQ(checked.status, 1);
    EXPECT_THAT(checked.out, Not(HasSubstr("no findings")));
    EXPECT_THAT(checked.err, HasSubstr("which indices are allocated is unknown"));
}

using ChipReaders = Spawned;

// Two lists take turns on one index: each RID is deleted once its routes have left, and the next gets the lowest free
// index. A listing or a check taken while the bundles run shows one moment between two of them, so no route is ever
// on the other list's ports, and nothing is unallocated.
TEST_F(ChipReaders, ListingsAndChecksDuringBundlesShowOneMoment) {
    constexpr int most_cycles = 2'000;
    constexpr size_t fewest_looks = 30;
    constexpr int routes = 300;
    boot();
    const auto bundle = [&](int vlan, int rid, const char* ports, bool joins) {
        std::string lines;
        for (int n = 1; n <= routes; ++n) {
            lines += joins ? formatted("join vlan %d group 239.3.%d.%d rid %d ports %s\n", vlan, n / 250, n % 250 + 1,
                                       rid, ports)
                           : formatted("leave vlan %d group 239.3.%d.%d rid %d\n", vlan, n / 250, n % 250 + 1, rid);
        }
        return joins ? lines : lines + formatted("rid-delete rid %d\n", rid);
    };
    // Routes that stay, listed first, so that a listing takes long enough for several bundles to pass.
    for (int first = 0; first < 20'000; first += 1'000) {
        std::string lines;
        for (int n = first; n < first + 1'000; ++n)
            lines += formatted("join vlan 5 group 239.4.%d.%d rid 7 ports eth1/5\n", n / 250, n % 250 + 1);
        send(lines);
    }
    const std::map<std::string, std::string> ports_of_vlan{{"5", "eth1/5"}, {"10", "eth1/1"}, {"20", "eth1/30"}};

    std::atomic<bool> sending = true;
    std::atomic<size_t> listings = 0;
    std::atomic<size_t> listed_routes = 0;
    std::atomic<size_t> checks = 0;
    std::thread reader([&] {
        const std::regex route_line(
            "context 1 vlan ([0-9]+) group [0-9.]+ source \\* vpn [0-9]+ index 0x[0-9a-f]+ ports (\\S+)");
        while (sending) {
            const outcome listed = run_program({"tarvikctl", "chip"});
            EXPECT_EQ(listed.status, 0) << listed.err;
            ++listings;
            std::istringstream lines(listed.out);
            for (std::string line; std::getline(lines, line);) {
                std::smatch field;
                if (!std::regex_match(line, field, route_line)) continue;
                ++listed_routes;
                EXPECT_EQ(field[2].str(), ports_of_vlan.at(field[1].str())) << line;
            }
            const outcome checked = run_program({"tarvikctl", "chip", "--check"});
            EXPECT_EQ(checked.status, 0) << checked.out.substr(0, 2000) << checked.err;
            ++checks;
        }
    });
    for (int cycle = 0; cycle < most_cycles && checks < fewest_looks; ++cycle) {
        send(bundle(10, 5, "eth1/1", true));
        send(bundle(10, 5, "", false));
        send(bundle(20, 6, "eth1/30", true));
        send(bundle(20, 6, "", false));
    }
    sending = false;
    reader.join();
    EXPECT_GE(listings, fewest_looks);
    EXPECT_GT(listed_routes, listings * 20'000) << "the listings saw no routes";
    EXPECT_GE(checks, fewest_looks);
}

// A reader that stops while it holds the chip, as a tarvikctl stopped in its copy does, holds tarvik up for a moment
// only: the bundle is acknowledged, the stopped reader learns that what it copied is of no one moment, and a new
// reader lists the chip as it is.
TEST_F(ChipReaders, AReaderThatStopsHoldsTarvikUpOnlyForAWhile) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    const held_folder held = held_folder::open(folder.path());
    const chip_tables stopped(held, chip_tables::access::read);
    EXPECT_TRUE(stopped.is_one_moment());
    send("join vlan 10 group 239.1.1.2 rid 5 ports eth1/1");
    send("join vlan 10 group 239.1.1.3 rid 5 ports eth1/1");
    EXPECT_FALSE(stopped.is_one_moment());
    const outcome listed = run_program({"tarvikctl", "chip"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr("group 239.1.1.3 source * vpn 1 index 0x2000001 ports eth1/1\n"));
    const outcome checked = run_program({"tarvikctl", "chip", "--check"});
    EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
}

}  // namespace
}  // namespace harness
