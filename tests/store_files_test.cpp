// A context's fourteen store files: their names and ids, opening that fails halfway, closing, and walking one.

#include "standin/services/machine.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_vell/batch.h"
#include "tarvik_vell/iterators.h"
#include "tests/support/fixtures.h"
#include "tests/support/writable_store.h"

namespace harness {
namespace {

class StoreFiles : public Embedded {
protected:
    void SetUp() override { boot(); }

    // The service ids by file name.
    static std::map<std::string, uint32_t> installed() {
        std::map<std::string, uint32_t> files;
        the_store().for_each(table::store_names, {}, [&](const database::row& row) {
            files[{row.key.begin(), row.key.end()}] = load<uint32_t>(row.value);
        });
        return files;
    }

    static void put(vell_type type, uint16_t context, const byte_buffer& key) {
        queue_record(type, context, key, key);
        tarvik_vell_buf_commit();
    }
};

TEST_F(StoreFiles, NamesAndServiceIdsAreWhatALaterRunLooksFor) {
    const std::map<std::string, uint32_t> of_context_1{{"snoop_entries", 134},      {"pending", 135},
                                                       {"static_mac", 136},         {"static_mac_pending", 137},
                                                       {"tarvik_hg", 138},          {"tarvik_oif", 139},
                                                       {"tarvik_oiflist_di", 140},  {"tarvik_proxy_nh_id", 144},
                                                       {"tarvik_global", 148},      {"tarvik_oiflist_vxlan_di", 153},
                                                       {"tarvik_met", 155},         {"tarvik_oiflist_di_pd_info", 156},
                                                       {"tarvik_vxlan_encap", 157}, {"tarvik_vxlan_vlan_db", 158}};
    std::map<std::string, uint32_t> expected{{"trv_dravo", 133}};
    for (const auto& [name, id] : of_context_1) {
        expected[name + "_dravo_1"] = id;
        expected[name + "_dravo_3"] = id + 2 * 78;
    }
    peers().create_context(3);
    EXPECT_EQ(installed(), expected);
    for (const uint32_t type : {48, 56, 74}) EXPECT_EQ(tarvik_vell_file_name(type, 3), nullptr);
}

TEST_F(StoreFiles, OpeningStopsAtTheFirstRefusalAndTheContextLivesOn) {
    // A file takes one step to install, and all but the four route files another for their limit.
    const struct {
        unsigned step;
        int files_open;
        const char* file;
        const char* reason;
    } refusals[] = {
        {1, 0, "proxy nh id entries", "tarvik_vell_open_proxy_nh_id_entries_file: Entry Install failed for dravo"},
        {4, 2, "hg entries", "Failed to set the MAX VELL2 DB size for hg"},
        {6, 3, "oif entries", "Failed to set the MAX VELL2 DB size for di"},
        {16, 8, "vxlan encap", "Failed to set the MAX VELL2 DB size for vxlan encap"},
        {19, 9, "snoop entries", "tarvik_vell_open_snoop_entries_file: Entry Install failed for dravo"},
        {20, 10, "pending entries", nullptr},
        {22, 12, "pending static mac entries", nullptr},
        {24, 14, "tarvik global", "Failed to set the MAX VELL2 DB size for global"},
    };
    const auto before = installed();
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.file);
        take_log();
        fail(fault::store_file, refusal.step);
        peers().create_context(2);
        const std::string log = take_log();
        EXPECT_THAT(log, HasSubstr(formatted("tarvik_vell_open_files: Error opening %s file\n", refusal.file)));
        EXPECT_THAT(log, HasSubstr("Open failed for dravo 2\n"));
        if (refusal.reason) {
            EXPECT_THAT(log, HasSubstr(refusal.reason));
        } else {
            EXPECT_THAT(log, Not(HasSubstr("Entry Install failed")));
        }
        const auto handles = std::bit_cast<std::array<vell_handle_t, 14>>(tarvik_dravo_find(2)->files);
        EXPECT_THAT(handles, Contains(Ne(0)).Times(refusal.files_open));

        peers().delete_context(2);
        EXPECT_EQ(installed(), before);
    }
}

TEST_F(StoreFiles, ClosingDestroysThatContextsRecordsOnly) {
    peers().create_context(2);
    put(TARVIK_VELL_VXLAN_VLAN_DB, 1, {1});
    const store_view before = store();
    for (uint32_t type = 0; type < 80; ++type) {
        if (tarvik_vell_file_name(type, 2)) put(static_cast<vell_type>(type), 2, {2});
    }
    EXPECT_THAT(store().files, SizeIs(before.files.size() + 14));
    vell_handle_t handle = 0;
    EXPECT_TRUE(tarvik_vell_was_dravo_known(2, &handle));
    EXPECT_EQ(handle, tarvik_dravo_find(2)->files.snoop_entries);

    EXPECT_TRUE(tarvik_vell_close_files(tarvik_dravo_find(2)));
    EXPECT_EQ(store(), before);
    EXPECT_THAT(bytes_of(tarvik_dravo_find(2)->files), Each(0));
    EXPECT_FALSE(tarvik_vell_was_dravo_known(2, &handle));
    EXPECT_EQ(take_log(), "");

    EXPECT_TRUE(tarvik_vell_close_files(tarvik_dravo_find(2)));
    EXPECT_THAT(take_log(), HasSubstr("ERROR - failed to close VELL file for dravo 2\n"));
}

TEST_F(StoreFiles, WalkGoesInByteOrderThroughOneFileWhateverIsCommittedMeanwhile) {
    const tarvik_vell_files_t& files = tarvik_dravo_find(1)->files;
    const auto walk = [](const vell_handle_t& file) {
        return vell_records(file, vell_first_pending_entry, vell_next_pending_entry);
    };
    put(TARVIK_VELL_STATIC_MAC, 1, {0});
    EXPECT_TRUE(walk(files.pending).empty());
    EXPECT_TRUE(walk(0).empty());

    for (const byte_buffer& key : {byte_buffer{0xff}, {1, 0}, {1}, {0, 9}}) put(TARVIK_VELL_PENDING, 1, key);
    std::vector<byte_buffer> seen;
    for (const vell_record_t& record : walk(files.pending)) {
        queue_delete(TARVIK_VELL_PENDING, 1, record.key);
        settle();
        seen.emplace_back(record.value.begin(), record.value.end());
    }
    EXPECT_THAT(seen, ElementsAre(ElementsAre(0, 9), ElementsAre(1), ElementsAre(1, 0), ElementsAre(0xff)));
}

// The walks that a card layer or a host calls: one that copies out, one that points into the store.
TEST_F(StoreFiles, ExportedWalksHandOutOnlyRecordsOfTheFilesSizes) {
    const tarvik_vell_files_t& files = tarvik_dravo_find(1)->files;
    const tarvik_vell_pending_key first_key{.rid = 5, .bd = 10, .group = 0xe1010101, .source = 0};
    const tarvik_vell_pending_key second_key{.rid = 6, .bd = 10, .group = 0xe1010101, .source = 0};
    const tarvik_vell_pending_data value{.epoch = 3};
    queue_record(TARVIK_VELL_PENDING, 1, bytes_of(first_key), bytes_of(value));
    queue_record(TARVIK_VELL_PENDING, 1, bytes_of(second_key), byte_buffer(sizeof value + 64, 0xee));
    queue_record(TARVIK_VELL_PENDING, 1, byte_buffer(sizeof first_key + 1, 0xff), bytes_of(value));
    const tarvik_vell_di_key di_key{.key_type = 1, .oiflist_index = 7};
    const vell_di_info di{.num_nhs = 2, .dest_index = 0x2000001};
    queue_record(TARVIK_VELL_DI, 1, bytes_of(di_key), bytes_of(di));
    tarvik_vell_buf_commit();
    take_log();

    tarvik_vell_pending_key key{};
    tarvik_vell_pending_data data{};
    EXPECT_EQ(tarvik_vell_get_first_pending_entry(&files.pending, &key, &data), 1);
    EXPECT_EQ(buffer_of(key), buffer_of(first_key));
    EXPECT_EQ(buffer_of(data), buffer_of(value));
    EXPECT_EQ(tarvik_vell_get_next_pending_entry(&files.pending, &key, &data), 0);
    EXPECT_EQ(buffer_of(key), buffer_of(first_key));
    EXPECT_THAT(take_log(), AllOf(HasSubstr("tarvik_vell_get_next_pending_entry: skipping a stored record of "
                                            "impossible length: key 14, value 80 bytes\n"),
                                  HasSubstr("key 15, value 16 bytes\n")));
    EXPECT_EQ(tarvik_vell_get_first_pending_entry(&files.pending, nullptr, &data), 0);
    EXPECT_EQ(tarvik_vell_get_first_pending_entry(&files.static_mac, &key, &data), 0);

    tarvik_vell_di_key found{};
    const uint8_t* stored = nullptr;
    EXPECT_EQ(tarvik_vell_get_first_di_entry(&files.oiflist_di, &found, &stored), 1);
    EXPECT_EQ(buffer_of(found), buffer_of(di_key));
    EXPECT_EQ(load<vell_di_info>(bytes(stored, sizeof di)).dest_index, di.dest_index);
    EXPECT_EQ(tarvik_vell_get_next_di_entry(&files.oiflist_di, &found, &stored), 0);
}

}  // namespace
}  // namespace harness
