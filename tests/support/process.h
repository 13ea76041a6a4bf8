// The shipped programs as child processes, and the scratch folder that they run in.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace harness {

// A new run folder, which TARVIK_RUN_DIR names from now on. The other settings go back to their defaults.
class scratch_folder {
public:
    scratch_folder();
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// For the programs that start from now on, in this process too.
void set_setting(const char* variable, const std::string& value);

// The exit status, or 128 plus the signal that ended the child.
int wait_for_exit(pid_t child);

struct outcome {
    int status;
    std::string out;
    std::string err;
};

// It is killed when it goes out of scope, and when its parent dies.
class process {
public:
    // The first word names a program of this build. `in_child` runs in the child just before the program starts,
    // with its standard descriptors in place.
    explicit process(const std::vector<std::string>& words, const std::string& input = "",
                     const std::function<void()>& in_child = {});
    ~process();
    process(const process&) = delete;
    process& operator=(const process&) = delete;

    // Reads its standard output up to that text. False when it ends, or falls silent, without it.
    bool wait_for(const std::string& text);
    // What it has written to standard error so far.
    std::string errors() const;
    outcome finish();
    outcome stop(int signal);

    pid_t pid() const { return pid_; }

private:
    bool read_more();

    pid_t pid_;
    int out_;
    int err_;
    std::string out_text_;
};

inline outcome run_program(const std::vector<std::string>& words, const std::string& input = "",
                           const std::function<void()>& in_child = {}) {
    return process(words, input, in_child).finish();
}

// The last console line of a start; the sockets listen by then.
constexpr const char* started_line = "Initialization done";

}  // namespace harness
