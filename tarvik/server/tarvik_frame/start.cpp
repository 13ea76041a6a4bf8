#include "tarvik_frame/start.h"

#include <sys/socket.h>

#include "platform/hestor.h"
#include "tarvik_base/log.h"
#include "tarvik_base/operations.h"
#include "tarvik_dest_index/globals.h"
#include "tarvik_frame/debug.h"
#include "tarvik_frame/exits.h"
#include "tarvik_frame/loop.h"
#include "tarvik_frame/queues.h"
#include "tarvik_history/histories.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_msg_handlers/contexts.h"
#include "tarvik_msg_handlers/timers.h"
#include "tarvik_vell/context_info.h"

std::FILE* tarvik_dfptr;
volatile uint8_t application_is_healthy = 1;

// To the event history and the console alike.
#define ANNOUNCE(...) (TARVIK_HISTORY(TARVIK_LOG_INFO, __VA_ARGS__), std::printf(__VA_ARGS__))

namespace {

void open_start_log() {
    tarvik_dfptr = tarvik_open_private_file(tarvik_own_file_path("/tmp/tarvik_log.txt").c_str(), "a+");
}

[[noreturn]] void timers_failed() {
    TARVIK_FATAL(TARVIK_EXIT_TIMERS, "%s(%d): Error while creating a timer group\n", TARVIK_HERE);
}

void create_timer_group() {
    tg_handle = tg_create_group("TARVIK_TIMERS");
    if (!tg_handle) timers_failed();
    std::printf("%s(%d): timer library initialization successful\n", TARVIK_HERE);
}

void join_framework() {
    if (tarvik_quib_queue_initialize() != 0) {
        TARVIK_FATAL(TARVIK_EXIT_BIND, "%s(%d): (Error) in tarvik_quib_queue_initialize\n", TARVIK_HERE);
    }
    if (tarvik_ezo_initialize() != 0) {
        TARVIK_FATAL(TARVIK_EXIT_UNAVAILABLE, "%s(%d): (Error) in tarvik_ezo_initialize\n", TARVIK_HERE);
    }
    std::printf("%s(%d): tarvik_ezo_initialize done\n", TARVIK_HERE);
    if (tarvik_quib_ezo_initialize() != 0) {
        TARVIK_FATAL(TARVIK_EXIT_UNAVAILABLE, "%s(%d): (Error) in tarvik_quib_ezo_initialize\n", TARVIK_HERE);
    }
    std::printf("%s(%d): quib queue binding successful\n", TARVIK_HERE);
}

// The daemon's start-up is main's own work.
constexpr const char* daemon_starter = "main";

void create_database() {
    if (tarvik_db_init() != 0) {
        TARVIK_HISTORY(TARVIK_LOG_WARNING, "%s(%d): (Error) in tarvik_db_init\n", TARVIK_HERE);
        std::exit(TARVIK_EXIT_DATABASE);
    }
    TARVIK_HISTORY(TARVIK_LOG_INFO, "%s(%d): tarvik_db_init done\n", TARVIK_HERE);
}

bool start_command_backend(quib_queue_t queue) {
    if (cmd_backend_init(queue) == 0) return true;
    std::puts("fatal error: could not init the cmd lib");
    return false;
}

// The ERROR lines of the last steps name the start-up that failed: main or tarvik_init.
void start_timers_store_and_card(const char* starter, bool stateful) {
    if (!tarvik_timer_init()) timers_failed();
    if (!tarvik_vell_open_global_files()) {
        std::printf("%s(%d): Error while opening global VELL file\n", TARVIK_HERE);
        TARVIK_ERROR("%s: failed to open global vell files\n", starter);
        std::exit(TARVIK_EXIT_UNAVAILABLE);
    }
    tarvik_platform_init(stateful);
}

void create_dis_and_histories(const char* starter) {
    if (tarvik_init_global_data_structures() != 0) {
        std::printf("%s(%d): Error initializing the global data structures.\n", TARVIK_HERE);
        TARVIK_ERROR("%s: tarvik global data structure init failed.\n", starter);
        std::exit(TARVIK_EXIT_UNAVAILABLE);
    }
    tarvik_l2_oiflist_bintrace_init();
    tarvik_vlan_bintrace_init();
    tarvik_xbar_bintrace_init();
}

void restore_contexts(const char* starter) {
    if (tarvik_create_active_dravos()) return;
    std::printf("%s(%d): Error in create active DRAVO \n", TARVIK_HERE);
    TARVIK_ERROR("%s: tarvik dravo create failed\n", starter);
    std::exit(TARVIK_EXIT_UNAVAILABLE);
}

const char* restart_kind(bool stateful) {
    if (!stateful) return "stateless";
    return hestor_is_upgrade_restart() ? "upgrade" : "stateful";
}

// The size of the socket's receive buffer.
int report_receive_buffer(const char* function, int socket) {
    int size = 0;
    socklen_t length = sizeof size;
    const int result = getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, &length);
    ANNOUNCE("%s: Socket 0x%x Get Sock Opt Retval %d value %d Length %d\n", function, socket, result, size, length);
    return size;
}

}  // namespace

bool tarvik_daemon_start() {
    open_start_log();
    if (on_exit(tarvik_on_exit, nullptr) != 0) {
        TARVIK_FATAL(TARVIK_EXIT_HOOK, "%s(%d): Error when installing on_exit() function\n", TARVIK_HERE);
    }
    tarvik_mem_init();
    tarvik_set_dest_index_mode(TARVIK_DI_MODE_DATABASE);
    create_timer_group();
    join_framework();
    tarvik_ezo_mivo_subcriber_init();
    tarvik_dakor_debug_init();
    create_database();
    if (!start_command_backend(tarvik_q_quib_sys)) return false;

    const bool stateful = !ezo_is_stateless_restart();
    start_timers_store_and_card(daemon_starter, stateful);
    create_dis_and_histories(daemon_starter);
    if (stateful) restore_contexts(daemon_starter);
    std::printf("%s(%d): Initialization done, handling control to fsm engine\n", TARVIK_HERE);
    return true;
}

void tarvik_init(uint32_t stateful) {
    open_start_log();
    tarvik_mem_init();
    tarvik_set_dest_index_mode(TARVIK_DI_MODE_DATABASE);
    create_timer_group();
    tarvik_ezo_mivo_subcriber_init();
    create_database();
    if (!start_command_backend(fib_q_quib_sys_tarvik)) std::exit(TARVIK_EXIT_UNAVAILABLE);

    start_timers_store_and_card(__func__, stateful != 0);
    std::printf("%s(%d): Initialization done, handling control to fsm engine\n", TARVIK_HERE);
    create_dis_and_histories(__func__);
    TARVIK_TRACE("tarvik %s restart\n", restart_kind(stateful != 0));
    if (stateful) restore_contexts(__func__);
}

void tarvik_on_exit(int status, void* /*argument*/) {
    ANNOUNCE(status == TARVIK_EXIT_GRACEFUL ? "%s(%d): graceful_shutdown - shutting down\n" : "%s(%d): Exiting ...\n",
             TARVIK_HERE);
}

void tarvik_sigterm_signal_handler(int /*signal*/) { application_is_healthy = 0; }

void tarvik_mem_init() {}

int tarvik_db_initialize() { return 0; }

void tarvik_sockopt_change(int socket) {
    constexpr int growth = 4;
    const int size = std::min(report_receive_buffer(__func__, socket), INT32_MAX / growth) * growth;
    const socklen_t length = sizeof size;
    const int result = setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, length);
    ANNOUNCE("%s: Socket 0x%x Set Sock Opt Retval %d value %d Length %d\n", __func__, socket, result, size, length);
    report_receive_buffer(__func__, socket);
}
