// The daemon's two transport queues, and the table of the opcodes that arrive on them. A set-up step gives 0; where
// the platform refuses one, the process ends.
#pragma once

#include <array>

#include "platform/ezo.h"

// The program's id with the transport and the framework.
constexpr uint32_t TARVIK_SERVICE_ID = 415;
constexpr uint8_t TARVIK_QUEUE_PRIORITY = 7;

// A queue's row is also its id in the select.
enum tarvik_queue_row_t : uint32_t { TARVIK_QUEUE_SYSTEM = 1, TARVIK_QUEUE_UPDATE = 2, TARVIK_QUEUE_TIMERS = 3 };

struct tarvik_queue_t {
    quib_queue_t handle;
    uint32_t sap;
    uint8_t priority;
};

extern quib_queue_t tarvik_q_quib_sys;
extern quib_queue_t tarvik_q_quib_l2_update;
extern std::array<tarvik_queue_t, 3> tarvik_quib_q_array;
extern const std::array<ezo_msg_info_t, 16> quib_msg_info_array;

inline int tarvik_sizeof_quib_msg_info_array() { return quib_msg_info_array.size(); }

// Binds both queues and sets the options of every opcode.
int tarvik_quib_queue_initialize();
int tarvik_bind_quib_queues();
int tarvik_bind_quib_sys_q();
int tarvik_bind_quib_l2_update_q();
void tarvik_quib_q_array_init();
int tarvik_quib_set_msg_options(int row);

// Adds both queues to the framework's select.
int tarvik_quib_ezo_initialize();
int tarvik_ezo_mivo_subcriber_init();

// The text of a framework error, valid until the next call.
const char* tarvik_ezo_err_str(uint32_t error);
inline const char* tarvik_quib_ezo_err_str(uint32_t error) { return tarvik_ezo_err_str(error); }
