// The debug service. It keeps a short event history; debug prints are off, and the trace file stands in for the
// event log. Nothing sends it messages, so it has no use for most of what a client registers.

#include <deque>

#include "platform/dakor.h"
#include "standin/controls.h"

const char* mfib_file_name;
std::FILE* mfib_log_fp;
char mfib_log_buf[1024];
std::time_t mfib_localtime;
std::tm mfib_timeinfo;
uint8_t mfib_disable_tracing;
uint8_t flog_disable;

const char* dakor_dbg_modname = "mfib";
const dakor_facility_t* dakor_sys_facility;

namespace {

constexpr size_t history_length = 256;

// Never torn down: the exit hook still logs while the process ends.
struct history {
    std::set<uint32_t> subtypes;
    std::deque<std::string> lines;
};
history& the_history() {
    static history& instance = *new history();
    return instance;
}

}  // namespace

std::vector<std::string> standin::event_history() { return {the_history().lines.begin(), the_history().lines.end()}; }

void dakor_hist_set_event_subtype(uint32_t /*event*/, uint32_t subtype, bool keep) {
    the_history().subtypes.erase(subtype);
    if (keep) the_history().subtypes.insert(subtype);
}

int dakor_hist_event_subtype_check(uint32_t /*event*/, uint32_t subtype) {
    return !the_history().subtypes.contains(subtype);
}

void dakor_hist_event(uint32_t /*event*/, size_t /*length*/, const dakor_record_t& record) {
    std::deque<std::string>& lines = the_history().lines;
    if (lines.size() == history_length) lines.pop_front();
    lines.emplace_back(record.text);
}

bool dakor_chk_int(uint32_t /*subtype*/) { return false; }
void buginf(const char* const* module, const char* text) { std::fprintf(stderr, "%s: %s", *module, text); }
void dakor_syslog(int priority, const char* text) { std::fprintf(stderr, "<%d>%s\n", priority, text); }
int dakor_process_msg(quib_queue_t /*queue*/, const quib_msg_t& /*msg*/) { return DAKOR_NOT_MINE; }

int dakor_dbg_init(quib_queue_t, const char*, const char*, std::span<const char* const>, dakor_persistence_t) {
    return standin::fails(standin::fault::debug_service);
}

int dakor_sys_init_helper(quib_queue_t, const char*, const char*, uint32_t, dakor_persistence_t) {
    return standin::fails(standin::fault::syslog_service);
}

int dakor_dbg_init_register_quib_q(quib_queue_t) { return 0; }
void dakor_his_log_event_for_uuid_inst(uint32_t, uint32_t, uint32_t, size_t, const dakor_record_t&) {}
void dakor_hist_init(uint32_t) {}
void dakor_hist_init_for_uuid(uint32_t, uint32_t) {}
void dakor_hist_init_for_uuid_inst(uint32_t, uint32_t, uint32_t) {}
void dakor_hist_init_buffer_dump(uint32_t, std::span<const uint32_t>, uint32_t) {}
