/*
 * Finds out who has a run folder by comparing device and inode, not path text, so that different
 * paths to one folder agree. `is_claimed` looks for the folder's flock in /proc/locks first, then
 * walks /proc for a process of this user that runs one of the programs and whose environment leads
 * to the same folder. `traces` needs that process itself, so it goes straight to the walk and
 * reads a setting from its environment. Whatever cannot be read, such as a process that has just
 * ended, counts as not found.
 */
#include "standin/ctl/presence.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "standin/common/run_folder.h"
#include "standin/common/text.h"

namespace standin::ctl {

namespace {

// The names of the shipped programs that take a run folder.
constexpr const char* programs[] = {"tarvik", "tarvik-host"};

struct identity {
    dev_t device;
    ino_t inode;
    bool operator==(const identity&) const = default;
};

std::optional<identity> identity_of(const std::string& path) {
    struct stat found {};
    if (stat(path.c_str(), &found) != 0) return std::nullopt;
    return identity{found.st_dev, found.st_ino};
}

// /proc/locks names each lock's file by device and inode; the flock of a folder is one of them.
bool is_locked(const identity& folder) {
    std::ifstream locks("/proc/locks");
    // Device 8:1 and inode 1234 give " 08:01:1234 ". The blanks at both ends keep it from matching
    // inside longer numbers, such as inode 12345.
    const std::string wanted = formatted(" %02x:%02x:%lu ", major(folder.device), minor(folder.device),
                                         static_cast<unsigned long>(folder.inode));
    for (std::string line; std::getline(locks, line);) {
        if (line.find(" FLOCK ") != std::string::npos && line.find(wanted) != std::string::npos) return true;
    }
    return false;
}

std::string read_all(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // Files in /proc report a size of zero, so this reads to the end instead of asking for the
    // length. A file that cannot be opened gives an empty string.
    return {std::istreambuf_iterator<char>(file), {}};
}

std::optional<std::string> setting_in(const std::string& environment, const std::string& name) {
    // With the '=' included, a longer name that begins the same does not match. A variable set to
    // nothing is still found, as an empty string.
    const std::string start = name + '=';
    std::istringstream entries(environment);
    for (std::string entry; std::getline(entries, entry, '\0');) {
        if (entry.starts_with(start)) return entry.substr(start.size());
    }
    return std::nullopt;
}

// The folder that a tarvik of ours was started for, as it reads its settings.
std::optional<identity> folder_of(const std::string& process) {
    const std::string environment = read_all(process + "/environ");
    std::string path;
    if (const auto named = setting_in(environment, "TARVIK_RUN_DIR")) {
        // A variable that is set but empty does not fall through to the next choice; it ends in no
        // folder below.
        path = *named;
    } else if (const auto runtime = setting_in(environment, "XDG_RUNTIME_DIR")) {
        path = *runtime + "/tarvik";
    } else {
        // Our own user id serves here because `program_in` passes on only processes of the same
        // user.
        path = formatted("/tmp/tarvik-%u", static_cast<unsigned>(getuid()));
    }
    if (path.empty()) return std::nullopt;
    // A relative path is meant from the other process's working directory: "run" of process 42
    // becomes /proc/42/cwd/run.
    return identity_of(path.starts_with('/') ? path : process + "/cwd/" + path);
}

bool runs_a_program(const std::string& process) {
    std::array<char, 4096> target{};
    const ssize_t length = readlink((process + "/exe").c_str(), target.data(), target.size() - 1);
    if (length <= 0) return false;
    std::string_view name(target.data(), static_cast<size_t>(length));
    // Without a slash `rfind` gives npos, and adding 1 wraps to 0, which keeps the whole name.
    name = name.substr(name.rfind('/') + 1);
    return std::any_of(std::begin(programs), std::end(programs), [name](const char* each) { return name == each; });
}

// Before it takes the lock, a tarvik that is starting is known only as a process. Gives its folder in /proc.
std::optional<std::string> program_in(const identity& folder) {
    DIR* const processes = opendir("/proc");
    if (!processes) return std::nullopt;
    std::optional<std::string> found;
    // `found` is tested before the next entry is read, so the walk stops at the first match.
    for (const dirent* entry; !found && (entry = readdir(processes));) {
        if (!std::isdigit(static_cast<unsigned char>(entry->d_name[0]))) continue;
        const std::string process = std::string("/proc/") + entry->d_name;
        struct stat owner {};
        if (stat(process.c_str(), &owner) != 0 || owner.st_uid != getuid()) continue;
        // An empty result of `folder_of` compares unequal to any folder, so a process without a
        // usable folder is passed over.
        if (runs_a_program(process) && folder_of(process) == folder) found = process;
    }
    closedir(processes);
    return found;
}

std::optional<identity> identity_of(const held_folder& folder) {
    struct stat found {};
    if (fstat(folder.descriptor(), &found) != 0) return std::nullopt;
    return identity{found.st_dev, found.st_ino};
}

}  // namespace

bool is_claimed(const held_folder& folder) {
    const auto self = identity_of(folder);
    return self && (is_locked(*self) || program_in(*self));
}

std::optional<bool> traces(const held_folder& folder) {
    const auto self = identity_of(folder);
    const auto process = self ? program_in(*self) : std::nullopt;
    if (!process) return std::nullopt;
    // Only the exact value "1" counts. An unset variable gives false, which differs from the empty
    // result for no process.
    return setting_in(read_all(*process + "/environ"), "TARVIK_TRACE") == "1";
}

}  // namespace standin::ctl
