/*
 * Registers the daemon for debugging, histories and syslog, and answers the debug engine's print
 * commands over a socket. tarvik_dakor_debug_init registers debugging first and syslog after it,
 * and a failure of either ends the process. Both can be given a key under which their settings
 * persist, if there is a debug store. The print functions share one send helper and one failure
 * flag, so a broken connection is noticed once and the remaining sends of that command are
 * skipped.
 */
#include "tarvik_frame/debug.h"

#include <sys/socket.h>

#include "tarvik_base/log.h"
#include "tarvik_frame/exits.h"
#include "tarvik_frame/queues.h"
#include "tarvik_wire/big_endian.h"

const std::array<const char*, 8> tarvik_dbg_elem_desc{
    "High Availability", "Event", "Error", "Warning", "Trace", "Trace Detail", "Demux", "Dequeue",
};

const dakor_facility_t syslog_fac_LOG_TARVIK{"tarvik", 2424, 0x202};

// Bits of the value above the low 56 are dropped to make room for the type. Type 100 (0x64) with
// 0x100000001 gives 0x6400000100000001. The type is widened before the shift, as a shift by 56
// would not fit an int.
uint64_t tarvik_dakor_make_key(uint8_t type, uint64_t value) {
    return (value & 0x00ffffffffffffff) | uint64_t{type} << 56;
}

void ezo_debug_show_fsm_log(void* /*machine*/, void* /*output*/) {}

namespace {

constexpr const char* name = "tarvik";
constexpr const char* description = "tarvik Daemon";

constexpr uint8_t settings_key_type = 100;
const uint64_t tarvik_dakor_debug_key = tarvik_dakor_make_key(settings_key_type, 0x100000001);
const uint64_t tarvik_dakor_syslog_key = tarvik_dakor_make_key(settings_key_type, 0x100000002);
// These live at file scope because persistence() returns their addresses, which must stay valid
// after it has returned.
vell_datum_t tarvik_dakor_debug_key_datum;
vell_datum_t tarvik_dakor_syslog_key_datum;

constexpr uint32_t history_instances[] = {7};
constexpr uint32_t history_size = 0x80000;
constexpr uint32_t own_history_size = 0x10000;
constexpr uint32_t dump_at_percent = 95;

// Set once a send to the debug engine has failed.
bool engine_is_gone;

dakor_persistence_t persistence(const uint64_t& key, vell_datum_t& datum) {
    // Without a store the result is empty and the datum stays untouched.
    if (ezo_global.debug_store == 0) return {};
    datum = vell_datum(bytes_of(key));
    return {ezo_global.debug_store, &datum};
}

constexpr dakor_syslog_msg_t message(const char* mnemonic, uint32_t severity, const char* format) {
    return {mnemonic, &syslog_fac_LOG_TARVIK, format, "LC", severity};
}

// The text goes with its NUL.
int send_to_engine(int socket, const char* text) {
    if (engine_is_gone) return -1;
    // MSG_NOSIGNAL turns a closed peer into a plain -1; otherwise SIGPIPE could end the daemon.
    const auto sent = static_cast<int>(send(socket, text, std::strlen(text) + 1, MSG_NOSIGNAL));
    engine_is_gone = sent == -1;
    return sent;
}

}  // namespace

// Each format starts with a literal percent sign and then takes a string and a number before the
// message's own arguments: tarvik and 6 would give %tarvik-6- ahead of the mnemonic. The array
// size is repeated in the header; too small a number does not compile, too large a one leaves
// empty rows at the end.
const std::array<dakor_syslog_msg_t, 11> tarvik_syslog_messages{
    message("TARVIK_INITIALIZED", 6, "<<%%%s-%d-TARVIK_INITIALIZED>> Internal state created %s"),
    message("TARVIK_DRAVO_CREATED", 6, "<<%%%s-%d-TARVIK_DRAVO_CREATED>> DRAVO %d created"),
    message("TARVIK_DRAVO_REMOVED", 6, "<<%%%s-%d-TARVIK_DRAVO_REMOVED>> DRAVO %d Removed"),
    message("TARVIK_DRAVO_VLAN_CREATED", 6, "<<%%%s-%d-TARVIK_DRAVO_VLAN_CREATED>> VLAN %d created"),
    message("TARVIK_DRAVO_VLAN_REMOVED", 6, "<<%%%s-%d-TARVIK_DRAVO_VLAN_REMOVED>> VLAN %d removed from DRAVO %d"),
    message("TARVIK_VLAN_NOT_FOUND", 2, "<<%%%s-%d-TARVIK_VLAN_NOT_FOUND>> VLAN %d not found in TARVIK database!"),
    message("TARVIK_HW_INSTALL_FAIL", 3,
            "<<%%%s-%d-TARVIK_HW_INSTALL_FAIL>> Hw install failed for vlan %d (%d, %s, %s) entry!"),
    message("TARVIK", 2, "<<%%%s-%d-TARVIK>> Memory allocation failed. %s"),
    message("TARVIK_TIMER_INIT_FAILED", 0,
            "<<%%%s-%d-TARVIK_TIMER_INIT_FAILED>> Timer subsystem initialization failed!"),
    message("TARVIK_CLI_INIT_FAILED", 0, "<<%%%s-%d-TARVIK_CLI_INIT_FAILED>> CLI library initialization failed!"),
    message(
        "TARVIK_MAC_FULL_LC", 2,
        "<<%%%s-%d-TARVIK_MAC_FULL_LC>> Failed to insert entry in MAC table for FE %d swidx %d (0x%x) with err (%s)."
        " To avoid the loss of multicast traffic, switch optimised flooding off in the configuration."),
};

void tarvik_dakor_debug_init() {
    if (const int error = dakor_dbg_init(tarvik_q_quib_sys, name, description, tarvik_dbg_elem_desc,
                                         persistence(tarvik_dakor_debug_key, tarvik_dakor_debug_key_datum))) {
        // Does not return, so everything below can rely on the registration.
        TARVIK_FATAL(TARVIK_EXIT_DEBUG, "%s(%d): dakor_dbg_init() failed %d\n", TARVIK_HERE, error);
    }
    dakor_hist_init(history_size);
    dakor_hist_init_for_uuid(TARVIK_HISTORY_ID, own_history_size);
    dakor_hist_init_for_uuid_inst(TARVIK_SERVICE_ID, history_instances[0], history_size);
    std::printf("%s(%d): dakor_dbg_init successful\n", TARVIK_HERE);

    dakor_sys_facility = &syslog_fac_LOG_TARVIK;
    if (const int error = dakor_sys_init_helper(tarvik_q_quib_sys, name, description, syslog_fac_LOG_TARVIK.number,
                                                persistence(tarvik_dakor_syslog_key, tarvik_dakor_syslog_key_datum))) {
        TARVIK_FATAL(TARVIK_EXIT_SYSLOG, "%s(%d): dakor_sys_init() failed %d\n", TARVIK_HERE, error);
    }
    std::printf("%s(%d): dakor_sys_init successful!!\n", TARVIK_HERE);

    dakor_hist_set_event_subtype(TARVIK_EVENT_ID, TARVIK_LOG_WARNING, true);
    dakor_hist_init_buffer_dump(TARVIK_HISTORY_ID, history_instances, dump_at_percent);
    // Unlike the two registrations above, a failure here is only printed and the daemon carries
    // on.
    if (dakor_dbg_init_register_quib_q(tarvik_q_quib_sys) != 0) std::puts("dakor quib q init failed ");
}

// Does not reset the failure flag, so after a failed send it stays silent until the next command.
void tarvik_debug_eng_print_system_info(int socket) {
    send_to_engine(socket, "System info:\n");
    send_to_engine(socket, "  No information to be printed\n");
}

int tarvik_debug_eng_print_all(int socket, bytes command) {
    enum : uint32_t { print_all = 1, print_system = 3 };
    // The flag outlives a command. Without this reset, one broken connection would silence all
    // later commands.
    engine_is_gone = false;
    // A command shorter than four bytes counts as 0, which is no valid word and gets the syntax
    // error. The bytes 00 00 00 03 give 3; anything after them is ignored.
    const uint32_t word = command.size() >= sizeof(uint32_t) ? load_be32(command, 0) : 0;
    if (word == print_all || word == print_system) {
        tarvik_debug_eng_print_system_info(socket);
        send_to_engine(socket, "\n");
    } else {
        send_to_engine(socket, "(Error) Incorrect command syntax\n");
    }
    // Goes through the same helper, so the result is -1 if any send of this command failed, and
    // normally 2 otherwise: the newline and its NUL.
    return send_to_engine(socket, "\n");
}
