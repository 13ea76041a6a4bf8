// What a host process or a card layer that links tarvik calls of it by name.

#include <cstdio>
#include <filesystem>

#include "tarvik_history/histories.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// The functions with external linkage that a program of this build defines, as `nm` lists them.
std::string defined_functions(const std::string& program) {
    const auto path = std::filesystem::read_symlink("/proc/self/exe").parent_path() / program;
    FILE* const nm = popen(("nm --demangle --defined-only --extern-only " + path.string()).c_str(), "r");
    if (!nm) return {};
    std::string listing;
    char chunk[4096];
    for (size_t read = 0; (read = std::fread(chunk, 1, sizeof chunk, nm)) > 0;) listing.append(chunk, read);
    EXPECT_EQ(pclose(nm), 0);
    return listing;
}

TEST(HostProgram, DefinesTheEntryPointsThatAHostOrCardLayerCalls) {
    const std::string functions = defined_functions("tarvik-host");
    const char* const entry_points[] = {
        "tarvik_lib_cli_show_cmd(cmd_request_t*, unsigned int, unsigned short)",
        "tarvik_lib_cli_config_cmd(cmd_request_t*, unsigned int, unsigned short)",
        "tarvik_vlan_bt_global_init(bt_control_t*, unsigned int, unsigned int, unsigned int, unsigned int)",
        "tarvik_l2_oiflist_bt_global_init(bt_control_t*, unsigned int, unsigned int, unsigned int, unsigned int)",
        "tarvik_xbar_bt_global_init(bt_control_t*, unsigned int, unsigned int, unsigned int, unsigned int)",
    };
    for (const char* entry_point : entry_points) {
        EXPECT_THAT(functions, HasSubstr(std::string(" T ") + entry_point + "\n"));
    }
}

// A card layer's own history, beside the program's three.
bt_control_t card_history;

using CardLayerHistory = Embedded;

TEST_F(CardLayerHistory, IsSetUpWithTheLengthsItGivesAndTheSizeOfItsKind) {
    start();
    constexpr uint32_t key_length = 2;
    constexpr uint32_t record_length = 13;
    EXPECT_EQ(tarvik_l2_oiflist_bt_global_init(&card_history, key_length, BT_KEY_OFFSET, record_length,
                                               BT_KEY_OFFSET + key_length),
              0);
    EXPECT_EQ(card_history.enable, 1);
    EXPECT_EQ(card_history.max_entries, 4096);
    EXPECT_EQ(card_history.records_per_entry, 16);
    EXPECT_EQ(card_history.key_length, key_length);
    EXPECT_EQ(card_history.record_length, record_length);
    EXPECT_EQ(card_history.record_offset, BT_KEY_OFFSET + key_length);

    const std::array<uint8_t, key_length> key{7, 1};
    const std::array<uint8_t, record_length> record{1};
    EXPECT_EQ(bt_add_rec(&card_history, key, record), 0);
    EXPECT_EQ(bt_get_num_entries(&card_history), 1);
    EXPECT_EQ(bt_get_num_entries(&tarvik_l2_oiflist_global), 0);

    bt_control_t refused{};
    EXPECT_EQ(tarvik_xbar_bt_global_init(&refused, 1000, BT_KEY_OFFSET, record_length, BT_KEY_OFFSET + 1000), -1);
    EXPECT_EQ(refused.enable, 0);
    EXPECT_EQ(refused.record_length, 0);
}

}  // namespace
}  // namespace harness
