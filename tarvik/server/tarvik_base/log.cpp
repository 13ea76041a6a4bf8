#include "tarvik_base/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "platform/hestor.h"

namespace {

constexpr long trace_file_limit = 0x1400000;
constexpr const char* rotated_trace_file = "/tmp/mfib_log_pid_0";
constexpr uint32_t event_log_instance = 2;

void write_trace_file(const char* function, int line, const char* text) {
    mfib_localtime = std::time(nullptr);
    localtime_r(&mfib_localtime, &mfib_timeinfo);
    if (!mfib_log_fp) mfib_log_fp = tarvik_open_private_file(mfib_file_name, "w");
    if (!mfib_log_fp) return;

    // The month counts from 0, as in the lines that the host writes to the same file.
    const std::tm& now = mfib_timeinfo;
    std::fprintf(mfib_log_fp, "%02d%02d %02d:%02d:%02d mfib: %s(%d) ", now.tm_mon, now.tm_mday, now.tm_hour, now.tm_min,
                 now.tm_sec, function, line);
    std::fputs(text, mfib_log_fp);
    std::fflush(mfib_log_fp);

    // A rename replaces a link that stands at the new name, and never writes through it.
    if (std::ftell(mfib_log_fp) > trace_file_limit &&
        std::rename(mfib_file_name, tarvik_own_file_path(rotated_trace_file).c_str()) == 0) {
        std::fclose(mfib_log_fp);
        mfib_log_fp = nullptr;
    }
}

size_t length_of(const dakor_record_t& record) { return sizeof record.subtype + std::strlen(record.text) + 1; }

bool history_keeps(uint32_t subtype) { return dakor_hist_event_subtype_check(TARVIK_EVENT_ID, subtype) == 0; }

void hand_to_debug_service(const dakor_record_t& record) {
    if (history_keeps(record.subtype)) dakor_hist_event(TARVIK_EVENT_ID, length_of(record), record);
    if (dakor_chk_int(record.subtype)) buginf(&dakor_dbg_modname, record.text);
}

}  // namespace

std::string tarvik_own_file_path(const char* fixed_path) {
    const char* const folder = hestor_files_folder();
    if (!folder) return fixed_path;
    const char* const slash = std::strrchr(fixed_path, '/');
    return std::string(folder) + '/' + (slash ? slash + 1 : fixed_path);
}

std::FILE* tarvik_open_private_file(const char* path, const char* mode) {
    const bool appends = std::strcmp(mode, "a+") == 0;
    const int flags = appends ? O_RDWR | O_CREAT | O_APPEND : O_WRONLY | O_CREAT | O_TRUNC;
    // Not blocking, and only a plain file: a FIFO at the name would hold the process up at its first line.
    const int file = open(path, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file < 0) return nullptr;
    struct stat found {};
    std::FILE* const stream = fstat(file, &found) == 0 && S_ISREG(found.st_mode) ? fdopen(file, mode) : nullptr;
    if (!stream) close(file);
    return stream;
}

void tarvik_log_line(tarvik_log_subtype_t subtype, const char* function, int line, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(mfib_log_buf, sizeof mfib_log_buf, format, arguments);
    va_end(arguments);

    if (flog_disable != 1) write_trace_file(function, line, mfib_log_buf);

    dakor_record_t record{.subtype = subtype};
    const char* frame = subtype == TARVIK_LOG_ERROR ? "%s(%d):ERROR: %s" : "%s(%d):TRACE: %s";
    if (std::snprintf(record.text, sizeof record.text, frame, function, line, mfib_log_buf) < 0) return;
    hand_to_debug_service(record);
    dakor_his_log_event_for_uuid_inst(TARVIK_OWNER_ID, TARVIK_EVENT_ID, event_log_instance, length_of(record), record);
}

bool tarvik_history_is_on(tarvik_log_subtype_t subtype) { return history_keeps(subtype) || dakor_chk_int(subtype); }

void tarvik_history_line(tarvik_log_subtype_t subtype, const char* format, ...) {
    dakor_record_t record{.subtype = subtype};
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(record.text, sizeof record.text, format, arguments);
    va_end(arguments);
    hand_to_debug_service(record);
}
