#include "tarvik_msg_handlers/readiness.h"

#include <cerrno>

#include "tarvik_msg_handlers/handlers.h"
#include "tarvik_msg_handlers/timers.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/context_info.h"
#include "tarvik_wire/opcodes.h"

uint32_t tarvik_lc_upgrade_from_ver;
uint32_t tarvik_lc_upgrade_to_ver;

namespace {

constexpr uint32_t distributor_node = 0xfe000001;

tarvik_dravo_entry_t* sender_context(const quib_msg_t& msg, const char* handler = __builtin_FUNCTION()) {
    tarvik_dravo_entry_t* const dravo = tarvik_set_current_dravo_context(msg);
    if (!dravo) TARVIK_TRACE("%s: Dravo entry NULL\n", handler);
    return dravo;
}

void echo_upgrade(const quib_msg_t& msg, const char* handler = __builtin_FUNCTION()) {
    const bytes payload = quib_payload_get(msg);
    std::array<uint8_t, TARVIK_UPGRADE_MSG_SIZE> reply{};
    std::copy_n(payload.begin(), std::min(payload.size(), reply.size()), reply.begin());
    if (ezo_quib_send_response(fib_q_quib_tarvik, reply, msg) == -1) {
        TARVIK_TRACE("ERROR - %s: quib_send_response failed, errno: %d\n", handler, errno);
    } else {
        TARVIK_TRACE("sent LC upgrade response to RONDEL\n");
    }
}

}  // namespace

const char* tarvik_report_state_str(uint32_t state) {
    static constexpr const char* names[] = {"NOT-READY",  "READY",  "LOADING",  "ACTIVE",
                                            "RESTARTING", "EXITED", "UPGRADING"};
    return state < std::size(names) ? names[state] : "UNKNOWN";
}

bool tarvik_report_state_is_ready(uint32_t state) {
    return state == TARVIK_STATE_READY || state == TARVIK_STATE_LOADING || state == TARVIK_STATE_ACTIVE;
}

uint32_t tarvik_quib_dravo_local_addr(uint32_t node, uint8_t dravo_index) {
    const bool is_local = node >> 24 >= 0xfe;
    return is_local ? (node & 0xff00ffff) | uint32_t{dravo_index} << 16 : node;
}

void tarvik_send_report(const tarvik_dravo_entry_t* dravo) {
    if (!dravo) return TARVIK_ERROR("%s: NULL dravo entry\n", __func__);
    const tarvik_report_msg_t report{my_slot, static_cast<uint8_t>(dravo->state),
                                     tarvik_report_state_is_ready(dravo->state) ? TARVIK_REPORT_READY : uint16_t{0}};
    const quib_address_t to{
        .node = tarvik_quib_dravo_local_addr(distributor_node, static_cast<uint8_t>(dravo->dravo_id - 1))};
    if (ezo_quib_send(fib_q_quib_tarvik, to, TARVIK_OPC_STATE_REPORT, bytes_of(report),
                      {.version = 1, .dravo_id = dravo->dravo_id}) == -1) {
        TARVIK_ERROR("%s: quib_send failed, errno:%s\n", __func__, std::strerror(errno));
    }
}

void tarvik_send_all_reports() {
    for (const tarvik_dravo_entry_t* dravo : *tarvik_dravo_tree) tarvik_send_report(dravo);
}

void tarvik_state_change(tarvik_dravo_entry_t* dravo, tarvik_dravo_state state) {
    if (!dravo) return TARVIK_ERROR("%s: NULL dravo entry\n", __func__);
    if (dravo->state == state) return;
    dravo->state = state;
    tarvik_vell_insert_dravo_info(dravo);
    tarvik_send_report(dravo);
}

void tarvik_commence_reporting(tarvik_dravo_entry_t* dravo, tarvik_dravo_state state) {
    // Each logs its own failure, which does not hold up the state.
    tarvik_report_timer_init();
    tarvik_report_timer_start();
    tarvik_state_change(dravo, state);
}

void tarvik_lib_rondel_up(const quib_msg_t& msg) {
    if (const tarvik_dravo_entry_t* const dravo = sender_context(msg)) tarvik_rondel_up(dravo);
}

uint32_t tarvik_ezo_rondel_up(ezo_event_t* event, ezo_event_list_t** follow_ups) {
    if (const uint32_t refusal = tarvik_msgh_event_check_opcode(event, follow_ups, TARVIK_OPC_RONDEL_UP))
        return refusal;
    if (const tarvik_dravo_entry_t* const dravo = sender_context(message_of(*event))) tarvik_rondel_up(dravo);
    return EZO_OK;
}

void tarvik_rondel_download_commence(tarvik_dravo_entry_t* dravo) {
    if (dravo->state == TARVIK_STATE_READY) return tarvik_state_change(dravo, TARVIK_STATE_LOADING);
    TARVIK_TRACE("rcvd rondel DOWNLOAD COMMENCE in %s state dravo:%d ", tarvik_report_state_str(dravo->state),
                 dravo->dravo_id);
}

void tarvik_rondel_download_end(tarvik_dravo_entry_t* dravo) {
    if (dravo->state == TARVIK_STATE_LOADING) return tarvik_state_change(dravo, TARVIK_STATE_ACTIVE);
    TARVIK_TRACE("rcvd rondel DOWNLOAD END in %s state dravo:%d", tarvik_report_state_str(dravo->state),
                 dravo->dravo_id);
}

void tarvik_rondel_download(tarvik_dravo_entry_t* dravo, const rondel_download_msg_t* msg) {
    if (!msg) return;
    switch (msg->phase) {
        case RONDEL_DOWNLOAD_COMMENCE: return tarvik_rondel_download_commence(dravo);
        case RONDEL_DOWNLOAD_END: return tarvik_rondel_download_end(dravo);
        default: TARVIK_TRACE("ERROR - invalid download opcode");
    }
}

uint32_t tarvik_ezo_rondel_download(ezo_event_t* event, ezo_event_list_t** follow_ups) {
    if (const uint32_t refusal = tarvik_msgh_event_check_opcode(event, follow_ups, TARVIK_OPC_RONDEL_DOWNLOAD))
        return refusal;
    const quib_msg_t& msg = message_of(*event);
    const auto download = read_plain<rondel_download_msg_t>(quib_payload_get(msg));
    if (!download) return EZO_BAD_EVENT;
    if (tarvik_dravo_entry_t* const dravo = sender_context(msg)) tarvik_rondel_download(dravo, &*download);
    return EZO_OK;
}

int hestorcb_lc_upgrade_notification(hestor_handle_t handle, const char* from_image, const char* to_image) {
    constexpr uint32_t longest_image_text = 128;
    tarvik_lc_upgrade_from_ver = img_ver_toi(from_image, longest_image_text);
    tarvik_lc_upgrade_to_ver = img_ver_toi(to_image, longest_image_text);
    hestor_lc_upgrade_notification_done(handle, 0);
    return 0;
}

uint32_t tarvik_process_upgrade_msg(tarvik_dravo_entry_t* dravo, const tarvik_upgrade_msg_t* msg, uint32_t from_version,
                                    uint32_t to_version) {
    if (!msg) TARVIK_ERROR("%s Null upgrade message received  \n", __func__);
    if (!msg || (msg->type != TARVIK_UPGRADE_START && msg->type != TARVIK_UPGRADE_DONE)) return 1;
    if (msg->slot != my_slot) return 0;

    if (msg->type == TARVIK_UPGRADE_START) {
        TARVIK_TRACE("%s: upgrade rcvd for this slot changing state\n", __func__);
        TARVIK_TRACE("Upgrade from %d to %d", from_version, to_version);
        tarvik_state_change(dravo, TARVIK_STATE_UPGRADING);
    } else {
        tarvik_state_change(dravo, TARVIK_STATE_ACTIVE);
        TARVIK_TRACE("Upgrade from %d to %d", from_version, to_version);
    }
    return 0;
}

uint32_t tarvik_ezo_upgrade(ezo_event_t* event, ezo_event_list_t** follow_ups) {
    if (const uint32_t refusal = tarvik_msgh_event_check_opcode(event, follow_ups, TARVIK_OPC_UPGRADE)) return refusal;
    const quib_msg_t& msg = message_of(*event);
    const bool has_versions = quib_opc_version_get(msg) != 0;
    const auto upgrade = read_upgrade(quib_payload_get(msg), has_versions);
    if (!upgrade) return refuse_payload(quib_payload_get(msg));
    tarvik_dravo_entry_t* const dravo = sender_context(msg);
    if (!dravo) return EZO_OK;

    tarvik_process_upgrade_msg(dravo, &*upgrade, has_versions ? upgrade->from_version : tarvik_lc_upgrade_from_ver,
                               has_versions ? upgrade->to_version : tarvik_lc_upgrade_to_ver);
    echo_upgrade(msg);
    return EZO_OK;
}

void tarvik_stop_reporting(tarvik_dravo_entry_t* dravo, tarvik_dravo_state state) { tarvik_state_change(dravo, state); }

int ezo_cb_restore_vell_data(void* /*argument*/) { return 0; }

void tarvik_restore_from_saved_config() {}
