// The store's pages: a sound store after any story opens, and one whose pages LMDB cannot read is named.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "tests/support/fixtures.h"

namespace harness {
namespace {

using namespace std::string_literals;

// Within a header page of the store.
constexpr uint64_t page_size_at = 40;
constexpr uint64_t free_root_at = 80;
constexpr uint64_t main_root_at = 128;
constexpr uint64_t last_page_at = 136;
constexpr uint64_t transaction_at = 144;

std::string contents_of(const std::string& file) {
    return (std::ostringstream() << std::ifstream(file, std::ios::binary).rdbuf()).str();
}

unsigned long long shown(uint64_t number) { return number; }

uint64_t u64_at(const std::string& page, uint64_t at) {
    uint64_t value = 0;
    std::memcpy(&value, page.data() + at, sizeof value);
    return value;
}

class StorePages : public Spawned {
protected:
    std::string store_file() const { return folder.path() + "/switch.mdb"; }

    static uint64_t page_size_of(const std::string& file) { return u64_at(file, page_size_at) & UINT32_MAX; }
    // Where the header in use starts.
    static uint64_t header_in_use(const std::string& file) {
        const uint64_t second = page_size_of(file);
        return u64_at(file, second + transaction_at) > u64_at(file, transaction_at) ? second : 0;
    }

    // The pages that the header in use counts, against those in the file.
    std::pair<uint64_t, uint64_t> counted_and_held() const {
        const std::string file = contents_of(store_file());
        return {u64_at(file, header_in_use(file) + last_page_at) + 1, file.size() / page_size_of(file)};
    }

    static std::string group(int i) {
        return formatted("vlan 10 group 239.2.%d.%d rid %d", i / 250, i % 250 + 1, 100 + i);
    }

    void joins_with_alternates(int count) {
        std::string joins;
        for (int i = 0; i < count; ++i) {
            joins += formatted("join %s ports eth1/%d alt-rid 0x%x alt-ports eth1/%d,lag3\n", group(i).c_str(),
                               i % 20 + 1, 0x80000000 + 100 + i, i % 20 + 21);
        }
        send(joins);
    }

    // The joins, their leaves and the RID deletes are a bundle each: commits that take pages and give them back.
    void joins_leaves_and_rid_deletes(int count) {
        joins_with_alternates(count);
        std::string leaves;
        std::string rid_deletes;
        for (int i = 0; i < count; ++i) {
            leaves += "leave " + group(i) + '\n';
            rid_deletes += formatted("rid-delete rid %d\nrid-delete rid 0x%x\n", 100 + i, 0x80000000 + 100 + i);
        }
        send(leaves);
        send(rid_deletes);
    }

    // tarvik, and tarvikctl before and beside it, read the store as the last run left it.
    void expect_read_as_left(const store_view& left) {
        const auto expect_read = [](const char* when) {
            for (const char* command : {"contexts", "chip"}) {
                const outcome read = run_program({"tarvikctl", command});
                EXPECT_EQ(read.status, 0) << command << ' ' << when << ": " << read.err;
            }
        };
        expect_read("without tarvik");
        EXPECT_EQ(store(), left);
        start();
        expect_read("beside tarvik");
    }
};

// LMDB counts the pages that a commit took and gave back unwritten, so a sound file may end before the last page
// that its header counts. Every restart after such a story was refused as damaged.
TEST_F(StorePages, StoreThatEndsBeforeItsCountedPagesOpensAfterAKill) {
    boot();
    send("join vlan 20 group 239.1.1.1 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/2");
    joins_leaves_and_rid_deletes(200);
    const store_view left = store();
    const chip_view chip_left = chip();
    kill();
    const auto [counted, held] = counted_and_held();
    ASSERT_GT(counted, held) << "the story must leave counted pages out of the file";

    expect_read_as_left(left);
    EXPECT_TRUE(peers().context_exists());
    const chip_view restored = chip();
    EXPECT_EQ(restored.listing, chip_left.listing);
    EXPECT_THAT(restored.findings, IsEmpty());
    EXPECT_EQ(restored.to({20, "239.1.1.1"}), "eth1/1");
}

TEST_F(StorePages, StoreThatEndsBeforeItsCountedPagesOpensAfterAContextDelete) {
    boot();
    joins_with_alternates(1400);
    peers().delete_context(1);
    const outcome end = tarvik->stop(SIGTERM);
    EXPECT_EQ(end.status, 4) << end.err;
    tarvik.reset();
    const store_view left = store();
    const auto [counted, held] = counted_and_held();
    ASSERT_GT(counted, held) << "the story must leave counted pages out of the file";

    expect_read_as_left(left);
    EXPECT_FALSE(peers().context_exists());
    peers().create_context(1);
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
}

uint16_t u16_at(const std::string& page, uint64_t at) {
    uint16_t value = 0;
    std::memcpy(&value, page.data() + at, sizeof value);
    return value;
}

// A root that named a header aborted every program inside LMDB; one past the end was refused without the file's name,
// or only at the first write. Damage inside the pages that the trees reach is named as well.
TEST_F(StorePages, TreeThatNamesNoPageOfItsOwnIsNamed) {
    boot();
    joins_with_alternates(100);
    kill();
    const std::string file = store_file();
    const std::string sound = contents_of(file);
    const uint64_t header = header_in_use(sound);
    const uint64_t page_size = page_size_of(sound);
    const uint64_t past_the_end = sound.size() / page_size + 10;
    // The main tree's root holds the named tables, each with the root of its own tree.
    const uint64_t main_root = u64_at(sound, header + main_root_at) * page_size;
    const uint64_t first_node = main_root + u16_at(sound, main_root + 16);
    const uint64_t table_root_at = first_node + 8 + u16_at(sound, first_node + 6) + 40;
    const struct {
        const char* name;
        uint64_t at;
        uint64_t value;
        size_t size;
        std::string named;
    } damages[] = {
        {"main tree on the first header", header + main_root_at, 0, 8, "page 0, which is a header"},
        {"main tree on the second header", header + main_root_at, 1, 8, "page 1, which is a header"},
        {"free tree on a header", header + free_root_at, 1, 8, "page 1, which is a header"},
        {"main tree past the end", header + main_root_at, past_the_end, 8, formatted("page %llu", shown(past_the_end))},
        {"free tree past the end", header + free_root_at, past_the_end, 8, formatted("page %llu", shown(past_the_end))},
        {"main tree past any file", header + main_root_at, uint64_t{1} << 60, 8, "beyond its last page"},
        {"a table's tree on a header", table_root_at, 1, 8, "page 1, which is a header"},
        {"a table's tree past the end", table_root_at, past_the_end, 8, formatted("page %llu", shown(past_the_end))},
        {"a node beyond its page", main_root + 16, page_size - 4, 2, "has a node beyond its end"},
        {"a page of no kind", main_root + 10, 0, 2, "is no branch or leaf"},
        {"free space beyond the page", main_root + 12, page_size + 2, 2, "gives its free space"},
    };
    for (const auto& damage : damages) {
        SCOPED_TRACE(damage.name);
        std::string damaged = sound;
        std::memcpy(damaged.data() + damage.at, &damage.value, damage.size);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
        for (const std::vector<std::string>& words :
             {std::vector<std::string>{"tarvik"}, {"tarvik-host"}, {"tarvikctl", "chip"}, {"tarvikctl", "contexts"}}) {
            const outcome refused = run_program(words);
            EXPECT_EQ(refused.status, 1) << words.back();
            EXPECT_THAT(refused.err, AllOf(MatchesRegex("[^\n]+\n"), HasSubstr("'" + file + "': it is damaged"),
                                           HasSubstr(damage.named),
                                           HasSubstr("(TARVIK_RESTART=stateless replaces it with an empty one)")))
                << words.back();
        }
        EXPECT_TRUE(contents_of(file) == damaged);
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << sound;
    start();
    EXPECT_EQ(chip().to({10, "239.2.0.1"}), "eth1/1");
}

}  // namespace
}  // namespace harness
