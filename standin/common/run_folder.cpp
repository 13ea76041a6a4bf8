#include "standin/common/run_folder.h"

#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "tarvik_wire/opcodes.h"

namespace standin {

namespace {

// One line: the kind and the slot, as in "line 1".
std::string card_file_in(const std::string& folder) { return folder + "/card"; }

}  // namespace

std::string run_folder() {
    const char* const setting = std::getenv("TARVIK_RUN_DIR");
    return setting ? setting : "/tmp/tarvik-" + std::to_string(geteuid());
}

std::string socket_path(const std::string& folder, uint32_t sap) {
    return folder + "/sap-" + std::to_string(sap) + ".sock";
}

std::string objection_to(const std::string& folder) {
    if (socket_path(folder, TARVIK_SAP_UPDATE).size() >= sizeof sockaddr_un::sun_path) {
        return "its path is too long for a socket";
    }
    // A link counts too: whoever owns it can point it elsewhere.
    struct stat link {};
    struct stat target {};
    if (lstat(folder.c_str(), &link) != 0 || stat(folder.c_str(), &target) != 0) return std::strerror(errno);
    if (!S_ISDIR(target.st_mode)) return "it is not a folder";
    if (link.st_uid != geteuid() || target.st_uid != geteuid()) return "another user owns it";
    // Whoever may enter it may talk to tarvik through its sockets.
    if ((target.st_mode & (S_IXGRP | S_IXOTH)) != 0) return "its group or others may enter it";
    return "";
}

std::optional<card_place> card_in(const std::string& folder) {
    card_place card;
    if (std::ifstream(card_file_in(folder)) >> card.kind >> card.slot) return card;
    return std::nullopt;
}

// Written aside and then renamed, so that an end halfway leaves the old line or the new one.
void set_card_in(const std::string& folder, const card_place& card) {
    const std::string file = card_file_in(folder);
    std::ofstream(file + ".new") << card.kind << ' ' << card.slot << '\n';
    std::rename((file + ".new").c_str(), file.c_str());
}

}  // namespace standin
