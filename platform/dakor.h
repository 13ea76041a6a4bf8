// The debug, event-history and syslog service, and the host's trace file. Unless noted, 0 is success.
#pragma once

#include <cstdio>
#include <ctime>

#include "platform/quib.h"
#include "platform/vell.h"

extern const char* mfib_file_name;
extern std::FILE* mfib_log_fp;
extern char mfib_log_buf[1024];
extern std::time_t mfib_localtime;
extern std::tm mfib_timeinfo;
extern uint8_t mfib_disable_tracing;  // 1: TRACE lines do nothing
extern uint8_t flog_disable;          // 1: no line reaches the trace file

struct dakor_record_t {
    uint32_t subtype;
    char text[512];
};

// 0 when the history keeps this subtype.
int dakor_hist_event_subtype_check(uint32_t event, uint32_t subtype);
void dakor_hist_event(uint32_t event, size_t length, const dakor_record_t& record);
void dakor_his_log_event_for_uuid_inst(uint32_t owner, uint32_t event, uint32_t instance, size_t length,
                                       const dakor_record_t& record);

extern const char* dakor_dbg_modname;
// Whether debug prints of this subtype are on.
bool dakor_chk_int(uint32_t subtype);
void buginf(const char* const* module, const char* text);

struct dakor_facility_t {
    const char* name;
    uint32_t number;
    uint32_t flags;
};

struct dakor_syslog_msg_t {
    const char* mnemonic;
    const dakor_facility_t* facility;
    const char* format;
    const char* tag;
    uint32_t severity;
};

extern const dakor_facility_t* dakor_sys_facility;
void dakor_syslog(int priority, const char* text);

// Where a client's settings persist; `key` is null when they do not.
struct dakor_persistence_t {
    uint32_t store;
    const vell_datum_t* key;
};

int dakor_dbg_init(quib_queue_t queue, const char* name, const char* description,
                   std::span<const char* const> categories, dakor_persistence_t persistence);
int dakor_sys_init_helper(quib_queue_t queue, const char* name, const char* description, uint32_t facility,
                          dakor_persistence_t persistence);
int dakor_dbg_init_register_quib_q(quib_queue_t queue);
void dakor_hist_init(uint32_t size);
void dakor_hist_init_for_uuid(uint32_t history, uint32_t size);
void dakor_hist_init_for_uuid_inst(uint32_t owner, uint32_t instance, uint32_t size);
void dakor_hist_set_event_subtype(uint32_t event, uint32_t subtype, bool keep);
void dakor_hist_init_buffer_dump(uint32_t history, std::span<const uint32_t> instances, uint32_t percent_full);

// Every message is offered to the service first; any other result means that it took the message.
constexpr int DAKOR_NOT_MINE = 1;
int dakor_process_msg(quib_queue_t queue, const quib_msg_t& msg);
