/*
 * Carries an operator's command to the function that serves it and returns the result of the call
 * that answered. A message passes the opcode check, is unpacked into a request and goes by its
 * action to the show or the config side, where the command id is taken from it; a host that has
 * already decoded the id joins at that point. Both sides end in a `_cmn` dispatcher. Most commands
 * answer for themselves, but the route displays only print, so the show dispatcher sends for them.
 */
#include "tarvik_ui/cli.h"

#include <vector>

#include "tarvik_dest_index/walks.h"
#include "tarvik_history/histories.h"
#include "tarvik_msg_handlers/record_handlers.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_ui/route_shows.h"
#include "tarvik_ui/statistics.h"
#include "tarvik_wire/opcodes.h"

namespace {

// By command id, from TARVIK_CMD_VLAN_HISTORY on.
constexpr uint32_t (*history_commands[])(cmd_request_t*) = {
    tarvik_bt_vlan_set_enable,
    tarvik_bt_vlan_set_num_entries,
    tarvik_bt_vlan_set_num_records,
    tarvik_bt_vlan_clear_entries,
    tarvik_show_vlan_hist,
    tarvik_show_vlan_conf,
    tarvik_bt_l2_oiflist_set_enable,
    tarvik_bt_l2_oiflist_set_num_entries,
    tarvik_bt_l2_oiflist_set_num_records,
    tarvik_bt_l2_oiflist_clear_entries,
    tarvik_show_l2_oiflist_hist,
    tarvik_show_l2_oiflist_conf,
    tarvik_bt_xbar_set_enable,
    tarvik_bt_xbar_set_num_entries,
    tarvik_bt_xbar_set_num_records,
    tarvik_bt_xbar_clear_entries,
    tarvik_show_xbar_hist,
    tarvik_show_xbar_conf,
};

// The common end for ids that no table or case knows, so that even these requests are answered.
uint32_t not_applicable(cmd_request_t* request) { return cmd_rsp_send_nok(request, 0, "Command is not applicable."); }

// Nothing comes back from the simulated change, so the answer is OK whatever effect it had.
uint32_t change_region(cmd_request_t* request, uint32_t role) {
    tarvik_simulate_aasatlink_dvif_region_change(role);
    return cmd_rsp_send_ok(request);
}

// The table is indexed by distance from TARVIK_CMD_VLAN_HISTORY, so its order must follow the
// command ids. The subtraction is unsigned: an id one below the base wraps to 0xFFFFFFFF, and the
// single upper bound turns away ids on both sides. Base + 4 gives row 4, `tarvik_show_vlan_hist`.
uint32_t history_command(cmd_request_t* request, uint32_t command) {
    const uint32_t row = command - TARVIK_CMD_VLAN_HISTORY;
    return row < std::size(history_commands) ? history_commands[row](request) : not_applicable(request);
}

}  // namespace

uint32_t tarvik_process_cli_show_cmd_cmn(cmd_request_t* request, uint32_t command, uint16_t dravo_id) {
    switch (command) {
        case TARVIK_CMD_SHOW_STATISTICS: return tarvik_show_internal_info_statistics(request, dravo_id);
        case TARVIK_CMD_SHOW_FUNCSTATS: return tarvik_show_internal_funcstats(request, dravo_id);
        case TARVIK_CMD_CLEAR_STATISTICS: return tarvik_clear_info_statistics(request, dravo_id);
        case TARVIK_CMD_SHOW_GLOBALS: return tarvik_show_internal_info_global(request, dravo_id);
        case TARVIK_CMD_REGION_ROLE_1: return change_region(request, TWINLAG_ROLE_LOWER);
        case TARVIK_CMD_REGION_ROLE_2: return change_region(request, TWINLAG_ROLE_UPPER);
        // The place of `default` among the labels has no effect: the four ids below still reach
        // their own cases.
        default: return history_command(request, command);

        case TARVIK_CMD_SHOW_SNOOPING: tarvik_process_show_ip_igmp_snooping_vlan(request, dravo_id); break;
        // Skips `run_display`, so no attributes are read: the display gets the context id and the
        // request, with the other fields zero.
        case TARVIK_CMD_SHOW_PENDING: tarvik_show_pending_entries({{.dravo_id = dravo_id}, request}); break;
        case TARVIK_CMD_SHOW_FORWARDING: tarvik_process_show_forwarding_l2_mcast(request, dravo_id); break;
        case TARVIK_CMD_SHOW_INTERNAL: tarvik_process_show_internal_forwarding_l2_mcast(request, dravo_id); break;
    }
    // The route displays only print. If one has refused the request, the backend drops this send.
    return cmd_prt_send(request);
}

uint32_t tarvik_process_cli_config_cmd_cmn(cmd_request_t* request, uint32_t command, uint16_t dravo_id) {
    return command == TARVIK_CMD_CLEAR_STATISTICS ? tarvik_clear_info_statistics(request, dravo_id)
                                                  : not_applicable(request);
}

uint32_t tarvik_process_cli_show_cmd(cmd_request_t* request, uint16_t dravo_id) {
    return tarvik_process_cli_show_cmd_cmn(request, cmd_req_cmdId_getnext(request), dravo_id);
}

uint32_t tarvik_process_cli_config_cmd(cmd_request_t* request, uint16_t dravo_id) {
    return tarvik_process_cli_config_cmd_cmn(request, cmd_req_cmdId_getnext(request), dravo_id);
}

uint32_t tarvik_lib_cli_show_cmd(cmd_request_t* request, uint32_t command, uint16_t dravo_id) {
    return tarvik_process_cli_show_cmd_cmn(request, command, dravo_id);
}

uint32_t tarvik_lib_cli_config_cmd(cmd_request_t* request, uint32_t command, uint16_t dravo_id) {
    return tarvik_process_cli_config_cmd_cmn(request, command, dravo_id);
}

uint32_t tarvik_process_cli_msg(const quib_msg_t& msg) {
    // Whole 64-bit words keep the buffer aligned, and the extra one covers the remainder of the
    // division: 20 bytes give 2 + 1 words, 0 bytes give 1. It is declared at this level so that it
    // outlives the handling of the request.
    std::vector<uint64_t> room(cmd_req_handle_get_1(msg) / sizeof(uint64_t) + 1);
    cmd_request_t* const request = cmd_req_handle_get_2(msg, room);
    if (!request) return 0;

    const auto dravo_id = static_cast<uint16_t>(cmd_req_dravo_get(request));
    return cmd_req_action_is_get(request) ? tarvik_process_cli_show_cmd(request, dravo_id)
                                          : tarvik_process_cli_config_cmd(request, dravo_id);
}

uint32_t tarvik_ezo_process_cli_msg(ezo_event_t* event, ezo_event_list_t** follow_ups) {
    if (const uint32_t refusal = tarvik_msgh_event_check_opcode(event, follow_ups, TARVIK_OPC_CLI)) return refusal;
    // The command's own result is dropped. The operator has the answer through the request, and
    // the event counts as handled even if the command was refused.
    tarvik_process_cli_msg(message_of(*event));
    return EZO_OK;
}
