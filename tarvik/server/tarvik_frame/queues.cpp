#include "tarvik_frame/queues.h"

#include <cerrno>

#include "platform/ports.h"
#include "tarvik_base/log.h"
#include "tarvik_frame/exits.h"
#include "tarvik_msg_handlers/handlers.h"
#include "tarvik_ui/cli.h"
#include "tarvik_wire/opcodes.h"

namespace {

// The flags of an opcode's row. The transport gives them their meaning.
enum row_flag_t : uint32_t { OPTION_1 = 1, OPTION_2 = 2, OPTION_16 = 4, NO_OPTIONS = 8 };
constexpr uint32_t peer_flags = OPTION_1 | OPTION_16;

uint16_t transport_options(uint32_t flags) {
    return (flags & OPTION_1 ? 0x1 : 0) | (flags & OPTION_2 ? 0x2 : 0) | (flags & OPTION_16 ? 0x10 : 0);
}

quib_queue_t bind_queue(uint32_t sap, const char* description) {
    constexpr uint32_t domain = 4;
    constexpr quib_bind_options_t options{
        .version = 1, .queue_count = 1, .queue_depth = 4096, .owner = TARVIK_SERVICE_ID, .timeout = 15};
    const quib_queue_t queue = quib_bind(domain, sap, options, description);
    if (queue == QUIB_NO_QUEUE) TARVIK_FATAL(TARVIK_EXIT_BIND, "%s(%d): (Error) %d in quib bind\n", TARVIK_HERE, errno);
    return queue;
}

}  // namespace

quib_queue_t tarvik_q_quib_sys;
quib_queue_t tarvik_q_quib_l2_update;
std::array<tarvik_queue_t, 3> tarvik_quib_q_array;

const std::array<ezo_msg_info_t, 16> quib_msg_info_array{{
    // The platform sends these four to every daemon; they are taken and dropped.
    {0x5fa, OPTION_1, TARVIK_QUEUE_SYSTEM},
    {0xb9, 0, TARVIK_QUEUE_SYSTEM},
    {0x550, 0, TARVIK_QUEUE_SYSTEM},
    {0x551, 0, TARVIK_QUEUE_SYSTEM},
    {TARVIK_OPC_BUNDLE_1, peer_flags, TARVIK_QUEUE_UPDATE, tarvik_rondel_update_msg},
    {TARVIK_OPC_BUNDLE_2, peer_flags, TARVIK_QUEUE_UPDATE, tarvik_rondel_update_msg},
    {TARVIK_OPC_BUNDLE_3, peer_flags, TARVIK_QUEUE_UPDATE, tarvik_rondel_update_msg},
    {TARVIK_OPC_BUNDLE_4, peer_flags, TARVIK_QUEUE_UPDATE, tarvik_rondel_update_msg},
    {TARVIK_OPC_BUNDLE_5, peer_flags, TARVIK_QUEUE_UPDATE, tarvik_rondel_update_msg},
    {TARVIK_OPC_MANY_TO_ONE_ENHANCE, peer_flags, TARVIK_QUEUE_UPDATE, tarvik_ezo_many_to_one_enhance_update},
    {TARVIK_OPC_RONDEL_UP, peer_flags, TARVIK_QUEUE_SYSTEM, tarvik_ezo_rondel_up},
    {TARVIK_OPC_RONDEL_DOWNLOAD, peer_flags, TARVIK_QUEUE_UPDATE, tarvik_ezo_rondel_download},
    {TARVIK_OPC_UPGRADE, peer_flags, TARVIK_QUEUE_UPDATE, tarvik_ezo_upgrade},
    {TARVIK_OPC_CLI, OPTION_1, TARVIK_QUEUE_SYSTEM, tarvik_ezo_process_cli_msg},
    {TARVIK_OPC_DRAVO_CREATE, peer_flags, TARVIK_QUEUE_SYSTEM, tarvik_ezo_dravo_create},
    {TARVIK_OPC_DRAVO_DELETE, peer_flags, TARVIK_QUEUE_SYSTEM, tarvik_ezo_dravo_delete},
}};

int tarvik_bind_quib_sys_q() {
    tarvik_q_quib_sys = bind_queue(TARVIK_SAP_SYSTEM, "Tarvik SAP for sys msgs");
    std::printf("%s(%d): quib bind for tarvik_q_quib_sys(%d) successful\n", TARVIK_HERE, tarvik_q_quib_sys);
    return 0;
}

int tarvik_bind_quib_l2_update_q() {
    tarvik_q_quib_l2_update = bind_queue(TARVIK_SAP_UPDATE, "Tarvik SAP for l2 msgs");
    std::printf("%s(%d): quib bind for tarvik_q_quib_l2_update(%d) successful\n", TARVIK_HERE, tarvik_q_quib_l2_update);
    return 0;
}

int tarvik_bind_quib_queues() {
    const int result = tarvik_bind_quib_sys_q();
    return result != 0 ? result : tarvik_bind_quib_l2_update_q();
}

void tarvik_quib_q_array_init() {
    tarvik_quib_q_array = {{{},
                            {tarvik_q_quib_sys, TARVIK_SAP_SYSTEM, TARVIK_QUEUE_PRIORITY},
                            {tarvik_q_quib_l2_update, TARVIK_SAP_UPDATE, TARVIK_QUEUE_PRIORITY}}};
}

int tarvik_quib_set_msg_options(int row) {
    const ezo_msg_info_t& info = quib_msg_info_array[row];
    if (info.flags & NO_OPTIONS) return 0;
    const char* const name = quib_opc_name_get(info.opcode);
    if (quib_options_set(tarvik_quib_q_array[info.queue_row].handle, info.opcode, transport_options(info.flags)) ==
        -1) {
        TARVIK_FATAL(TARVIK_EXIT_OPTIONS, "%s(%d): (Error) %d in quib_options_set for %s (%d)\n", TARVIK_HERE, errno,
                     name, info.opcode);
    }
    std::printf("%s(%d): registered %s(%d) with tarvik_q_quib_sys\n", TARVIK_HERE, name, info.opcode);
    return 0;
}

int tarvik_quib_queue_initialize() {
    if (const int result = tarvik_bind_quib_queues()) return result;
    tarvik_quib_q_array_init();
    for (int row = 0; row < tarvik_sizeof_quib_msg_info_array(); ++row) tarvik_quib_set_msg_options(row);
    return 0;
}

int tarvik_quib_ezo_initialize() {
    for (const uint32_t row : {TARVIK_QUEUE_SYSTEM, TARVIK_QUEUE_UPDATE}) {
        const tarvik_queue_t& queue = tarvik_quib_q_array[row];
        if (const uint32_t error = ezo_priority_select_add_queue(
                &ezo_global.select,
                {.type = EZO_QUEUE_QUIB, .priority = queue.priority, .handle = queue.handle, .id = row})) {
            TARVIK_FATAL(TARVIK_EXIT_SELECT, "%s(%d): (Error) %s in ezo_priority_select_add_queue\n", TARVIK_HERE,
                         tarvik_quib_ezo_err_str(error));
        }
    }
    std::printf("%s(%d): added queues to priority select\n", TARVIK_HERE);
    return 0;
}

int tarvik_ezo_mivo_subcriber_init() {
    pelko_mivo_subscriber_init({.version = 3,
                                .name = "tarvik",
                                .owner = TARVIK_OWNER_ID,
                                .dravo_id = PORTS_DRAVO,
                                .queue_object = &fib_q_quib_sys_tarvik,
                                .queue = fib_q_quib_sys_tarvik});
    return 0;
}

const char* tarvik_ezo_err_str(uint32_t error) {
    static char text[64];
    std::snprintf(text, sizeof text, "FAULTX_EZO_xx: 0x%x, err_num (%d)", error, error & 0xfff);
    return text;
}
