#include "standin/ctl/commands.h"

#include <fstream>
#include <iostream>

#include "standin/common/chip.h"
#include "standin/common/run_folder.h"
#include "standin/ctl/update_lines.h"
#include "standin/host/opcodes.h"

namespace standin::ctl {

namespace {

std::string own_run_folder() {
    std::string folder = run_folder();
    const std::string objection = objection_to(folder);
    if (!objection.empty()) throw peer_error("no tarvik of yours is running in '" + folder + "': " + objection);
    return folder;
}

struct session : peer {
    explicit session(uint16_t id) : peer(own_run_folder()) { context = id; }

    tarvik_report_msg_t report() {
        if (const auto latest = readiness()) return *latest;
        throw peer_error(formatted("context %u does not exist", context));
    }

    void expect_state(tarvik_dravo_state wanted) {
        static constexpr const char* names[] = {"NOT-READY",  "READY",  "LOADING",  "ACTIVE",
                                                "RESTARTING", "EXITED", "UPGRADING"};
        const uint8_t state = report().state;
        const std::string line =
            formatted("context %u is %s", context, state < std::size(names) ? names[state] : "UNKNOWN");
        if (state != wanted) throw peer_error(line + ", not " + names[wanted]);
        std::cout << line << '\n';
    }
};

std::vector<record> read_updates(const std::string& file) {
    std::ifstream opened;
    if (file != "-") opened.open(file);
    std::istream& lines = file == "-" ? std::cin : opened;
    std::vector<record> updates = parse_updates(lines);
    if (!lines.eof()) throw bad_line("cannot read '" + file + "': " + std::strerror(errno));
    return updates;
}

std::string counted(size_t count, const char* thing) {
    return formatted("%zu %s%s", count, thing, count == 1 ? "" : "s");
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \n");
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \n") + 1 - first);
}

}  // namespace

void create_context(uint16_t context) {
    session tarvik(context);
    if (tarvik.context_exists()) throw peer_error(formatted("context %u exists already", context));
    tarvik.create_context(context);
    tarvik.expect_state(TARVIK_STATE_READY);
}

void delete_context(uint16_t context) {
    session tarvik(context);
    if (!tarvik.context_exists()) throw peer_error(formatted("context %u does not exist", context));
    tarvik.delete_context(context);
    std::cout << "context " << context << " is deleted\n";
}

void send(uint16_t context, const std::string& file) {
    const std::vector<record> updates = read_updates(file);
    session tarvik(context);
    if (!tarvik.context_exists())
        std::cerr << "tarvikctl: context " << context << " does not exist, so nothing will be applied\n";
    const size_t bundles = tarvik.send(updates);
    std::cout << counted(updates.size(), "update") << " sent, " << counted(bundles, "bundle") << " acknowledged\n";
}

void download(uint16_t context, rondel_download_phase_t phase) {
    session tarvik(context);
    tarvik.download(phase);
    tarvik.expect_state(phase == RONDEL_DOWNLOAD_COMMENCE ? TARVIK_STATE_LOADING : TARVIK_STATE_ACTIVE);
}

void upgrade(uint16_t context, tarvik_upgrade_type_t type) {
    session tarvik(context);
    tarvik.upgrade(type, tarvik.report().slot);
    tarvik.expect_state(type == TARVIK_UPGRADE_START ? TARVIK_STATE_UPGRADING : TARVIK_STATE_ACTIVE);
}

void run(uint16_t context, const command& command) {
    const answer result = session(context).run(command);
    if (!result.is_ok) {
        const bool needs_host = command.id >= CMD_SHOW_OIFLISTS && command.id <= CMD_SHOW_ALT_OIFLIST &&
                                result.text == "Command is not applicable.";
        throw peer_error(trimmed(result.text) + (needs_host ? " Only tarvik-host shows oiflists." : ""));
    }
    std::cout << result.text << (result.text.empty() || result.text.ends_with('\n') ? "" : "\n");
}

void list_chip() {
    const std::string folder = own_run_folder();
    if (!database::exists(folder)) throw peer_error("no tarvik has run in '" + folder + "' yet");
    // The database is let go before the printing, which a pager can hold up for a long time.
    const std::string listing = [&] {
        database tables(folder, database::access::read);
        return chip(tables).listing();
    }();
    std::cout << listing;
}

}  // namespace standin::ctl
