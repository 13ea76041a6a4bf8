/*
 * Runs programs as child processes, with input and errors in memory files and output on a pipe.
 * Waiting for a text and finishing both read that pipe into one growing buffer, and finishing then
 * reaps the child. The pid becomes 0 at that point, which tells the destructor that there is
 * nothing left to kill.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

namespace harness {

namespace {

// Bounds each silence, not the whole run: any output starts the wait anew.
constexpr int patience_ms = 60'000;

template <class Result>
Result checked(Result result, const char* call) {
    if (result < 0) throw std::system_error(errno, std::generic_category(), call);
    return result;
}

int memory_file(const std::string& content) {
    const int file = checked(memfd_create("tarvik-test", MFD_CLOEXEC), "memfd_create");
    // pwrite leaves the file offset at 0, so a child that gets this file as its input reads it
    // from the start.
    checked(pwrite(file, content.data(), content.size(), 0), "pwrite");
    return file;
}

std::string content_of(int file) {
    std::ostringstream text;
    // Opening the file anew through /proc gives an offset of its own, so reading does not move the
    // position at which the child writes.
    text << std::ifstream("/proc/self/fd/" + std::to_string(file)).rdbuf();
    return text.str();
}

// Found before the fork: the child may have no /proc.
std::string program_path(const std::string& name) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

[[noreturn]] void become(const std::string& path, const std::vector<std::string>& words) {
    std::vector<char*> arguments;
    arguments.reserve(words.size() + 1);
    for (const std::string& word : words) arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);
    // This setting survives the execv that follows.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    execv(path.c_str(), arguments.data());
    _exit(127);
}

}  // namespace

scratch_folder::scratch_folder() : path_(std::filesystem::temp_directory_path() / "tarvik-test-XXXXXX") {
    checked(mkdtemp(path_.data()) ? 0 : -1, "mkdtemp");
    for (const char* variable : {"TARVIK_CARD", "TARVIK_SLOT", "TARVIK_RESTART", "TARVIK_TRACE"}) unsetenv(variable);
    set_setting("TARVIK_RUN_DIR", path_);
}

scratch_folder::~scratch_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void set_setting(const char* variable, const std::string& value) { setenv(variable, value.c_str(), 1); }

int wait_for_exit(pid_t child) {
    int status = 0;
    checked(waitpid(child, &status, 0), "waitpid");
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

process::process(const std::vector<std::string>& words, const std::string& input, const std::function<void()>& in_child)
    : err_(memory_file("")) {
    const std::string path = program_path(words[0]);
    const int in = memory_file(input);
    std::array<int, 2> out{};
    checked(pipe2(out.data(), O_CLOEXEC), "pipe2");
    pid_ = checked(fork(), "fork");
    if (pid_ == 0) {
        // dup2 clears close-on-exec on the new descriptor, so the program keeps these three while
        // the originals close at execv.
        dup2(in, STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err_, STDERR_FILENO);
        if (in_child) in_child();
        become(path, words);
    }
    close(in);
    // While the parent held this end open, reading would never come to the end of the output.
    close(out[1]);
    out_ = out[0];
}

process::~process() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
}

bool process::read_more() {
    pollfd watched{out_, POLLIN};
    if (poll(&watched, 1, patience_ms) <= 0) {
        kill(pid_, SIGKILL);
        return false;
    }
    std::array<char, 1 << 16> chunk;
    const ssize_t count = read(out_, chunk.data(), chunk.size());
    if (count > 0) out_text_.append(chunk.data(), static_cast<size_t>(count));
    return count > 0;
}

bool process::wait_for(const std::string& text) {
    // Searches everything read since the start, so a text that has already arrived is found at
    // once, without reading.
    while (out_text_.find(text) == std::string::npos) {
        if (!read_more()) return false;
    }
    return true;
}

std::string process::errors() const { return content_of(err_); }

outcome process::finish() {
    while (read_more()) continue;
    // The pid is cleared as it is handed over, because the number may belong to another process
    // once the child is reaped.
    const int status = wait_for_exit(std::exchange(pid_, 0));
    return {status, out_text_, content_of(err_)};
}

outcome process::stop(int signal) {
    // Needs a child that has not been reaped: with pid 0, kill would signal the caller's whole
    // process group.
    kill(pid_, signal);
    return finish();
}

}  // namespace harness
