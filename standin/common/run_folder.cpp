#include "standin/common/run_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <utility>

#include "standin/common/descriptors.h"
#include "standin/common/text.h"
#include "tarvik_wire/opcodes.h"

namespace standin {

namespace {

// One line: the kind and the slot, as in "line 1".
constexpr const char* card_file_name = "card";
constexpr const char* new_card_file_name = "card.new";
// Far more than a card's line.
constexpr size_t card_file_limit = 64;

// A slash or a "." at the end makes every call resolve a link before it, O_NOFOLLOW or not.
std::string without_trailing_slashes(std::string path) {
    for (;;) {
        if (path.size() > 1 && path.back() == '/') {
            path.pop_back();
        } else if (path.size() >= 2 && path.ends_with("/.")) {
            path.resize(path.size() - 1);
        } else {
            return path;
        }
    }
}

// Only for the words: a link to a folder fails as no folder.
std::string reason_not_to_open(int parent, const std::string& name, int error) {
    struct stat found {};
    if ((error == ELOOP || error == ENOTDIR) && fstatat(parent, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(found.st_mode))
        return "it is a link, which its owner can point elsewhere";
    if (error == ENOTDIR) return "it is not a folder";
    return std::strerror(error);
}

// As many as the system follows in one path.
constexpr int most_links = 40;

std::deque<std::string> components(const std::string& path) {
    std::deque<std::string> found;
    std::istringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');) {
        if (!part.empty() && part != ".") found.push_back(part);
    }
    return found;
}

// A link of root's or this user's leads where they chose; another user's can be pointed elsewhere at any time.
bool is_trusted(const struct stat& link) { return link.st_uid == 0 || link.st_uid == geteuid(); }

struct way_to_folder {
    int parent;  // -1 when the way is barred
    std::string last;
    std::string objection;
    int error;
};

way_to_folder barred(int at, std::string objection, int error = 0) {
    if (at >= 0) close(at);
    return {-1, "", std::move(objection), error};
}

// Opens the folder that holds the path's last name, one name at a time, so that each link on the way is seen and
// followed only when it is trusted. The last name itself is opened by the caller, and never through a link.
way_to_folder way_to(const std::string& path) {
    std::deque<std::string> names = components(path);
    const std::string last = names.empty() ? "." : names.back();
    if (!names.empty()) names.pop_back();
    int at = ::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (at < 0) return barred(at, std::strerror(errno), errno);
    for (int links = 0; !names.empty();) {
        const std::string name = names.front();
        names.pop_front();
        // The name itself, link or not, so that what is looked at is what is followed.
        const int next = openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat found {};
        if (next < 0 || fstat(next, &found) != 0) return barred(at, std::strerror(errno), errno);
        if (S_ISDIR(found.st_mode)) {
            close(at);
            at = next;
            continue;
        }
        std::array<char, PATH_MAX> target{};
        const ssize_t length = S_ISLNK(found.st_mode) && is_trusted(found) && ++links <= most_links
                                   ? readlinkat(next, "", target.data(), target.size() - 1)
                                   : -1;
        close(next);
        if (!S_ISLNK(found.st_mode)) return barred(at, "'" + name + "' on its way is not a folder", ENOTDIR);
        if (!is_trusted(found))
            return barred(at, "'" + name + "' on its way is a link of another user's, who can point it elsewhere");
        if (length < 0) {
            const int error = links > most_links ? ELOOP : errno;
            return barred(at, std::strerror(error), error);
        }
        const std::string leads_to(target.data(), static_cast<size_t>(length));
        const std::deque<std::string> more = components(leads_to);
        names.insert(names.begin(), more.begin(), more.end());
        if (leads_to.starts_with('/')) {
            close(at);
            at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (at < 0) return barred(at, std::strerror(errno), errno);
        }
    }
    return {at, last, "", 0};
}

std::string objection_to(int folder) {
    struct stat found {};
    if (fstat(folder, &found) != 0) return std::strerror(errno);
    if (found.st_uid != geteuid()) return "another user owns it";
    // Whoever may enter it may talk to tarvik through its sockets.
    if ((found.st_mode & (S_IXGRP | S_IXOTH)) != 0) return "its group or others may enter it";
    return "";
}

// Whether the path reaches the folder that the descriptor holds. Without /proc it reaches nothing.
bool leads_to(const std::string& path, int folder) {
    struct stat by_path {};
    struct stat held {};
    return stat(path.c_str(), &by_path) == 0 && fstat(folder, &held) == 0 && by_path.st_dev == held.st_dev &&
           by_path.st_ino == held.st_ino;
}

std::optional<card_place> card_from(const std::string& line) {
    std::istringstream words(line);
    std::string kind;
    std::string slot_text;
    std::string rest;
    if (!(words >> kind >> slot_text) || words >> rest) return std::nullopt;
    const auto slot = parse_number(slot_text);
    if (!slot || *slot < 1 || *slot > UINT8_MAX) return std::nullopt;
    return card_place{kind, *slot};
}

}  // namespace

// A folder of the user's own where the session has one: in /tmp another user could take the name first.
std::string default_run_folder() {
    const char* const runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/') return std::string(runtime) + "/tarvik";
    return "/tmp/tarvik-" + std::to_string(geteuid());
}

std::string run_folder() {
    const char* const setting = std::getenv("TARVIK_RUN_DIR");
    return setting ? setting : default_run_folder();
}

std::string empty_run_folder_complaint() {
    const char* const setting = std::getenv("TARVIK_RUN_DIR");
    if (!setting || setting[0] != '\0') return "";
    return "TARVIK_RUN_DIR is empty, but must name a folder; unset, it stands for '" + default_run_folder() + "'";
}

std::string socket_name(uint32_t sap) { return "sap-" + std::to_string(sap) + ".sock"; }

std::string socket_path(const std::string& folder, uint32_t sap) { return folder + '/' + socket_name(sap); }

held_folder::held_folder(std::string path, std::string objection, int descriptor)
    : path_(std::move(path)),
      objection_(std::move(objection)),
      descriptor_(descriptor),
      through_(descriptor < 0 ? "" : "/proc/self/fd/" + std::to_string(descriptor)) {}

held_folder::held_folder(held_folder&& other) noexcept
    : path_(std::move(other.path_)),
      objection_(std::move(other.objection_)),
      descriptor_(std::exchange(other.descriptor_, -1)),
      through_(std::move(other.through_)),
      lacks_proc_(other.lacks_proc_),
      is_the_folders_fault_(other.is_the_folders_fault_) {}

held_folder& held_folder::operator=(held_folder&& other) noexcept {
    std::swap(path_, other.path_);
    std::swap(objection_, other.objection_);
    std::swap(descriptor_, other.descriptor_);
    std::swap(through_, other.through_);
    std::swap(lacks_proc_, other.lacks_proc_);
    std::swap(is_the_folders_fault_, other.is_the_folders_fault_);
    return *this;
}

held_folder::~held_folder() {
    if (descriptor_ >= 0) close(descriptor_);
}

held_folder held_folder::open(const std::string& path, bool make) {
    const std::string folder = without_trailing_slashes(path);
    // Outside scripts reach the sockets by their paths.
    if (socket_path(folder, TARVIK_SAP_UPDATE).size() >= sizeof sockaddr_un::sun_path) {
        return {folder, "its path is too long for a socket", -1};
    }
    way_to_folder way = way_to(folder);
    if (way.parent < 0) {
        held_folder barred_way(folder, way.objection + remedy_for_error(way.error), -1);
        barred_way.is_the_folders_fault_ = remedy_for_error(way.error).empty();
        return barred_way;
    }
    const bool is_made = make && mkdirat(way.parent, way.last.c_str(), 0700) == 0;
    if (make && !is_made && errno != EEXIST) {
        const int error = errno;
        close(way.parent);
        return {folder, std::strerror(error), -1};
    }

    const int descriptor = openat(way.parent, way.last.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int error = errno;
    held_folder held(folder,
                     descriptor < 0 ? reason_not_to_open(way.parent, way.last, error) : objection_to(descriptor),
                     descriptor);
    if (descriptor < 0 && !remedy_for_error(error).empty()) {
        held.objection_ += remedy_for_error(error);
        held.is_the_folders_fault_ = false;
    }
    if (held.objection().empty() && !leads_to(held.reached_through(), descriptor)) {
        held.objection_ = "/proc is needed, as the folder is reached through '" + held.reached_through() +
                          "', which does not lead to it here";
        held.lacks_proc_ = true;
        held.is_the_folders_fault_ = false;
    }
    if (is_made && !held.objection().empty()) unlinkat(way.parent, way.last.c_str(), AT_REMOVEDIR);
    close(way.parent);
    return held;
}

card_file card_in(const held_folder& folder) {
    // Not blocking, for whatever may lie at the name in place of a file.
    const int file = openat(folder.descriptor(), card_file_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return {.exists = errno != ENOENT, .card = std::nullopt};
    std::array<char, card_file_limit> text{};
    struct stat found {};
    const ssize_t length =
        fstat(file, &found) == 0 && S_ISREG(found.st_mode) ? read(file, text.data(), text.size()) : -1;
    close(file);
    if (length < 0 || static_cast<size_t>(length) == text.size()) return {.exists = true, .card = std::nullopt};
    return {.exists = true, .card = card_from(std::string(text.data(), static_cast<size_t>(length)))};
}

// Written aside and then renamed, so that an end halfway leaves the old line or the new one. Whatever lies at the
// aside name is left over, or planted, and goes first: the new file is made, never opened.
void set_card_in(const held_folder& folder, const card_place& card) {
    unlinkat(folder.descriptor(), new_card_file_name, 0);
    const int file = openat(folder.descriptor(), new_card_file_name,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (file < 0) return;
    const std::string line = card.kind + ' ' + std::to_string(card.slot) + '\n';
    const bool is_written = write(file, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    close(file);
    if (!is_written || renameat(folder.descriptor(), new_card_file_name, folder.descriptor(), card_file_name) != 0)
        unlinkat(folder.descriptor(), new_card_file_name, 0);
}

}  // namespace standin
