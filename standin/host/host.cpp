#include "standin/host/host.h"

#include <cerrno>

#include "standin/host/opcodes.h"
#include "standin/services/machine.h"
#include "standin/services/transport.h"
#include "tarvik_base/log.h"
#include "tarvik_frame/exits.h"
#include "tarvik_frame/queues.h"
#include "tarvik_frame/start.h"
#include "tarvik_history/histories.h"
#include "tarvik_msg_handlers/handlers.h"
#include "tarvik_msg_handlers/readiness.h"
#include "tarvik_ui/cli.h"
#include "tarvik_ui/oiflists.h"

namespace standin {

namespace {

uint32_t show_one_oiflist(cmd_request_t* request, uint32_t command) {
    const auto rid = number_attribute(request, TAG_OIFLIST_INDEX);
    if (!rid) return cmd_rsp_send_nok(request, 0, "The request names no oiflist");
    if (command == CMD_SHOW_OIFLIST) {
        tarvik_di_print_one_oiflist(request, *rid);
    } else {
        tarvik_di_print_one_alt_oiflist(request, *rid);
    }
    return cmd_prt_send(request);
}

uint32_t run_command(const quib_msg_t& msg) {
    std::vector<uint64_t> room(cmd_req_handle_get_1(msg) / sizeof(uint64_t) + 1);
    cmd_request_t* const request = cmd_req_handle_get_2(msg, room);
    if (!request) return 0;

    const uint32_t command = cmd_req_cmdId_getnext(request);
    const auto context = static_cast<uint16_t>(cmd_req_dravo_get(request));
    if (!cmd_req_action_is_get(request)) return tarvik_lib_cli_config_cmd(request, command, context);
    if (command == CMD_SHOW_OIFLIST || command == CMD_SHOW_ALT_OIFLIST) return show_one_oiflist(request, command);
    if (command != CMD_SHOW_OIFLISTS) return tarvik_lib_cli_show_cmd(request, command, context);

    const bytes cookie = cmd_req_cookie_get(request);
    return tarvik_di_show_all_oiflists(request, cookie.size() == sizeof(uint32_t) ? load<uint32_t>(cookie) : 0);
}

// The payload is the two image versions with a NUL between them.
void announce_images(const quib_msg_t& msg) {
    const bytes payload = quib_payload_get(msg);
    const std::string texts(payload.begin(), payload.end());
    const size_t gap = texts.find('\0');
    const char* const to_image = gap == std::string::npos ? "" : texts.c_str() + gap + 1;
    hestorcb_lc_upgrade_notification(quib_msg_id_get(msg), texts.c_str(), to_image);
}

// Whatever else the daemon takes, the host hands to the same handler.
void deliver_as_daemon(ezo_event_t& event) {
    for (const ezo_msg_info_t& row : quib_msg_info_array) {
        if (row.opcode != quib_opc_get(event.msg)) continue;
        ezo_event_list_t* follow_ups = nullptr;
        if (row.active_handler) reject_if_refused(event, row.active_handler(&event, &follow_ups));
        return;
    }
    ezo_quib_respond_reject(event.queue, event.msg);
}

void deliver(ezo_event_t& event) {
    const uint32_t opcode = quib_opc_get(event.msg);
    switch (is_crossbar_opcode(opcode) ? OPC_CROSSBAR_REMOVE : opcode) {
        case OPC_CROSSBAR_REMOVE: tarvik_handle_fabrin_event(&event); break;
        case OPC_DR_UPDATE: tarvik_ezo_olvan_snoop_dr_update(&event); break;
        case OPC_SNOOPING_INFO: tarvik_olvan_process_igmp_snp_info(&event); break;
        case OPC_DSG_INFO: tarvik_quenta_process_dsg_info(&event); break;
        case OPC_TAP_AGGREGATION: tarvik_polmgr_process_tap_agg_config(&event); break;
        case OPC_UPGRADE_IMAGES: announce_images(event.msg); break;
        case TARVIK_OPC_RONDEL_UP: tarvik_lib_rondel_up(event.msg); break;
        case TARVIK_OPC_CLI: run_command(event.msg); break;
        default: deliver_as_daemon(event);
    }
}

}  // namespace

void start_host() {
    power_on();
    for (const uint32_t sap : {TARVIK_SAP_SYSTEM, TARVIK_SAP_UPDATE}) {
        if (quib_bind(0, sap, {}, "tarvik-host") != QUIB_NO_QUEUE) continue;
        TARVIK_FATAL(TARVIK_EXIT_BIND, "tarvik-host: cannot bind SAP %u: %s\n", sap, std::strerror(errno));
    }
    dakor_hist_set_event_subtype(TARVIK_EVENT_ID, TARVIK_LOG_WARNING, true);
    tarvik_init(settings().restart != restart_kind::stateless);
}

bool turn_host() {
    const auto queue = next_message();
    if (!queue) return false;
    ezo_event_t event{.category = EZO_EVENT_CAT_QUIB, .queue = *queue};
    if (ezo_quib_recv(*queue, &event.msg, {}) == 0) deliver(event);
    return true;
}

}  // namespace standin
