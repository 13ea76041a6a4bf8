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

// Every operation that a host, the card layer or the multicast library may call by name, with its arguments. Those
// that tarvik itself never calls, and the small ones that it calls through a header, are the ones a link would miss.
TEST(HostProgram, DefinesTheEntryPointsThatAHostOrCardLayerCalls) {
    const std::string functions = defined_functions("tarvik-host");
    // The longer signatures are split into pieces that the compiler joins.
    // NOLINTBEGIN(bugprone-suspicious-missing-comma)
    const char* const entry_points[] = {
        // Start-up, and the flag of the re-program walks.
        "tarvik_init(unsigned int)",
        "tarvik_mem_init()",
        "tarvik_set_dest_index_mode(unsigned int)",
        "tarvik_db_initialize()",
        "tarvik_sigterm_signal_handler(int)",
        "tarvik_sockopt_change(int)",
        "mcast_set_avl_walk_in_progress()",
        "mcast_clear_avl_walk_in_progress()",
        "mcast_is_avl_walk_in_progress()",
        "compare(int const*, int const*)",
        // The wrappers of the operation table's slots, and the card checks.
        "tarvik_is_card_fabric()",
        "tarvik_is_card_lc()",
        "tarvik_is_mod_num_local(unsigned int)",
        "tarvik_set_qel_mode(unsigned char)",
        "tarvik_is_qel_mode()",
        "tarvik_dest_index_alloc(tarvik_di_t*)",
        "tarvik_dest_index_dealloc(unsigned int, tarvik_di_t*, unsigned int, unsigned int)",
        "tarvik_get_null_dest_index()",
        "tarvik_fm_hw_pgm_dest_index(bitfield_t const*, unsigned int*, unsigned int, unsigned int, unsigned int, "
        "unsigned int, tarvik_di_walk_ctx_t*)",
        "tarvik_is_vxlan_vlan(unsigned short)",
        "tarvik_is_card_pelmo2()",
        "tarvik_platform_is_corvet_family()",
        "tarvik_platform_is_brix_family()",
        "tarvik_is_halden_family()",
        // The debug service and the memory types.
        "tarvik_dakor_make_key(unsigned char, unsigned long)",
        "ezo_debug_show_fsm_log(void*, void*)",
        "tarvik_debug_eng_print_all(int, std::span<unsigned char const, 18446744073709551615ul>)",
        "tarvik_debug_eng_print_system_info(int)",
        "__ipfib_mem_type_t_find(unsigned int)",
        "__ipfib_mem_type_t_str2enum(char const*)",
        // The database.
        "tarvik_dravo_find(unsigned short)",
        "tarvik_current_dravo_context()",
        "tarvik_vlan_compare_func(tarvik_vlan_entry_t const*, tarvik_vlan_entry_t const*)",
        "tarvik_lookup_dravo_vlan_entry(unsigned short, unsigned short)",
        "tarvik_lookup_bd_group_entry(unsigned short, unsigned short, tarvik_mc_addr_t const&)",
        "tarvik_mc_addr_cmp(tarvik_mc_addr_t const&, tarvik_mc_addr_t const&)",
        "tarvik_print_mac(std::span<char, 18446744073709551615ul>, std::array<unsigned char, 6ul> const&)",
        "tarvik_is_ip_mcast_mac(std::array<unsigned char, 6ul> const&)",
        // DIs, for the card layer.
        "tarvik_populate_dmod_in_di(tarvik_di_t*)",
        "tarvik_update_dest_index_for_pc(tarvik_di_next_hop_t*, unsigned int, unsigned int, unsigned int, unsigned int, "
        "unsigned short, tarvik_di_walk_ctx_t const*)",
        "tarvik_fm_create_di_by_phy_ports(std::span<unsigned int const, 18446744073709551615ul>, unsigned int*, bool*)",
        "tarvik_fm_create_di_by_rondel_nh_list(rondel_nh_block_t const&, unsigned int*, bool*)",
        "tarvik_fm_release_di(tarvik_di_t*)",
        // Programming answers, events and notifications.
        "tarvik_pi_handle_v4_route_create_response(unsigned int, unsigned short, unsigned int, unsigned int, "
        "unsigned char, unsigned int, unsigned int)",
        "tarvik_pi_handle_macg_create_response(unsigned int, tarvik_mc_addr_t, unsigned int)",
        "tarvik_current_dravo_stats()",
        "tarvik_in_dravo(unsigned short, std::function<void ()> const&)",
        "tarvik_visit_programmed_routes(std::function<void (tarvik_programmed_route_t const&)> const&)",
        "tarvik_fm_l3_vlan_mac_update(tarvik_l3_mac_group_t const*, std::span<unsigned int const, "
        "18446744073709551615ul>, std::span<unsigned int const, 18446744073709551615ul>, unsigned short, unsigned int, "
        "bool, unsigned char)",
        "tarvik_handle_fabrin_event(ezo_event_t*)",
        "hestorcb_lc_upgrade_notification(unsigned int, char const*, char const*)",
        // Contexts, readiness and the timers.
        "tarvik_get_active_dravos(bool, std::span<unsigned short, 18446744073709551615ul>, unsigned int*)",
        "tarvik_lib_rondel_up(quib_msg_t const&)",
        "tarvik_stop_reporting(tarvik_dravo_entry_t*, tarvik_dravo_state)",
        "tarvik_vxlan_di_retry_timer_start()",
        "tarvik_vxlan_di_retry_timer_stop()",
        "tarvik_vxlan_di_retry_timer_running()",
        "ezo_cb_restore_vell_data(void*)",
        "tarvik_restore_from_saved_config()",
        // The store.
        "tarvik_vell_buf_commit()",
        "tarvik_flush_pending_vell_updates()",
        "tarvik_vell_was_dravo_known(unsigned short, unsigned int*)",
        "tarvik_vell_restore_null_hw_ptr_entries(unsigned short)",
        "tarvik_get_di_vxlan_vell_info_sz()",
        "tarvik_vell_get_first_dravo(unsigned short*, tarvik_vell_dravo_info*)",
        "tarvik_vell_get_next_dravo(unsigned short*, tarvik_vell_dravo_info*)",
        // Command lines that a host has decoded, and the histories of a card layer.
        "tarvik_lib_cli_show_cmd(cmd_request_t*, unsigned int, unsigned short)",
        "tarvik_lib_cli_config_cmd(cmd_request_t*, unsigned int, unsigned short)",
        "tarvik_di_show_all_oiflists(cmd_request_t*, unsigned int)",
        "tarvik_vlan_bt_global_init(bt_control_t*, unsigned int, unsigned int, unsigned int, unsigned int)",
        "tarvik_l2_oiflist_bt_global_init(bt_control_t*, unsigned int, unsigned int, unsigned int, unsigned int)",
        "tarvik_xbar_bt_global_init(bt_control_t*, unsigned int, unsigned int, unsigned int, unsigned int)",
    };
    // NOLINTEND(bugprone-suspicious-missing-comma)
    for (const char* entry_point : entry_points) {
        EXPECT_THAT(functions, HasSubstr(std::string(" T ") + entry_point + "\n"));
    }

    // The walks of the store's files: each has a first and a next, which take the file's handle first.
    const std::pair<const char*, const char*> walks[] = {
        {"snoop_entry", "tarvik_vell_snoop_key*, unsigned char const**, unsigned int*"},
        {"di_entry", "tarvik_vell_di_key*, unsigned char const**"},
        {"vxlan_di_entry", "tarvik_vell_di_key*, unsigned char const**"},
        {"di_pd_info_entry", "tarvik_vell_di_key*, unsigned char const**"},
        {"pending_entry", "tarvik_vell_pending_key*, tarvik_vell_pending_data*"},
        {"static_mac_entry", "tarvik_vell_static_mac_key*, tarvik_vell_static_mac_data*"},
        {"pending_static_mac_entry", "tarvik_vell_pending_static_mac_key*, tarvik_vell_pending_static_mac_data*"},
        {"proxy_nh_id", "tarvik_vell_proxy_nh_key*, tarvik_vell_proxy_nh_data*"},
        {"hg", "tarvik_vell_hg_key*, tarvik_vell_hg_data*"},
        {"global", "unsigned char const**, unsigned char*, unsigned char const**, unsigned int*"},
    };
    for (const auto& [file, parameters] : walks) {
        for (const std::string step : {"first", "next"}) {
            EXPECT_THAT(functions, HasSubstr(" T tarvik_vell_get_" + step + "_" + file + "(unsigned int const*, " +
                                             parameters + ")\n"));
        }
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
