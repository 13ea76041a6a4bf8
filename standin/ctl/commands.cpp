#include "standin/ctl/commands.h"

#include <fcntl.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "standin/common/chip.h"
#include "standin/common/lmdb_pages.h"
#include "standin/common/run_folder.h"
#include "standin/ctl/connection.h"
#include "standin/ctl/presence.h"
#include "standin/ctl/send_report.h"
#include "standin/ctl/update_lines.h"
#include "standin/host/opcodes.h"
#include "standin/services/store.h"
#include "tarvik_vell/files.h"
#include "tarvik_wire/commands.h"

namespace standin::ctl {

std::chrono::milliseconds patience = std::chrono::seconds(5);

namespace {

using clock = std::chrono::steady_clock;
constexpr auto retry_interval = std::chrono::milliseconds(20);
constexpr uint32_t both_saps[] = {TARVIK_SAP_SYSTEM, TARVIK_SAP_UPDATE};

const char* state_name(uint32_t state) {
    static constexpr const char* names[] = {"NOT-READY",  "READY",  "LOADING",  "ACTIVE",
                                            "RESTARTING", "EXITED", "UPGRADING"};
    return state < std::size(names) ? names[state] : "UNKNOWN";
}

void check_folder_is_named() {
    if (const std::string complaint = empty_run_folder_complaint(); !complaint.empty()) throw peer_error(complaint);
}

// `refusal` starts the line that says why the folder cannot be used.
held_folder own_run_folder(const char* refusal = "no tarvik of yours is running in") {
    check_folder_is_named();
    held_folder folder = held_folder::open(run_folder());
    if (folder.lacks_proc()) throw peer_error("cannot use '" + folder.path() + "': " + folder.objection());
    if (!folder.objection().empty())
        throw peer_error(std::string(refusal) + " '" + folder.path() + "': " + folder.objection());
    return folder;
}

bool has_sockets(const held_folder& folder) {
    struct stat found {};
    return std::all_of(std::begin(both_saps), std::end(both_saps), [&](uint32_t sap) {
        return fstatat(folder.descriptor(), socket_name(sap).c_str(), &found, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISSOCK(found.st_mode);
    });
}

// Sockets that refuse are left over from a tarvik that has gone, or belong to one that has not bound them anew. A
// tarvik that is starting binds them one after the other, so both are asked.
bool is_listened_to(const held_folder& folder) {
    try {
        for (const uint32_t sap : both_saps) const connection probe(folder, socket_name(sap), {});
        return true;
    } catch (const peer_error&) {
        return false;
    }
}

enum class presence { listening, starting, gone };

// A tarvik that is starting may not have made its folder or its sockets yet, or may find the sockets of one that has
// gone still there. Both are waited for; sockets that refuse while nothing claims the folder are not. Without
// `waits_for_sockets`, only a tarvik that claims the folder is waited for.
presence await_tarvik(const std::string& shown, bool waits_for_sockets = true) {
    const auto deadline = clock::now() + patience;
    bool is_told = false;
    for (;;) {
        const held_folder folder = held_folder::open(run_folder());
        const bool has_them = has_sockets(folder);
        if (has_them && is_listened_to(folder)) return presence::listening;
        const bool is_claimed_now = is_claimed(folder);
        if ((has_them || !waits_for_sockets) && !is_claimed_now) return presence::gone;
        if (clock::now() >= deadline) return is_claimed_now ? presence::starting : presence::gone;
        // A person who forgot to start one is told at once; a script that has just started one goes on.
        if (!has_them && !is_claimed_now && !is_told) {
            std::cerr << formatted(
                "tarvikctl: no tarvik listens in '%s' yet, as its sockets are absent; waiting %.1f "
                "seconds for one that is starting (see --wait)\n",
                shown.c_str(), std::chrono::duration<double>(patience).count());
            is_told = true;
        }
        std::this_thread::sleep_for(retry_interval);
    }
}

held_folder reachable_folder() {
    check_folder_is_named();
    const double seconds = std::chrono::duration<double>(patience).count();
    const std::string shown = printable(held_folder::open(run_folder()).path());
    const presence found = await_tarvik(shown);
    held_folder folder = own_run_folder();
    const char* const hint = "'tarvik &' starts one there, as TARVIK_RUN_DIR names the same folder for both";
    if (found == presence::starting) {
        throw peer_error(
            formatted("a tarvik is starting in '%s', but its sockets did not answer within %.1f seconds "
                      "(see --wait)",
                      shown.c_str(), seconds));
    }
    if (found == presence::gone && has_sockets(folder)) {
        throw peer_error(
            formatted("no tarvik is running in '%s': its sockets refuse (Connection refused), as the "
                      "tarvik that made them has gone; %s",
                      shown.c_str(), hint));
    }
    if (found == presence::gone) {
        throw peer_error(
            formatted("no tarvik is running in '%s': it has no sockets, and none came in %.1f seconds "
                      "(see --wait); %s",
                      shown.c_str(), seconds, hint));
    }
    return folder;
}

struct session : peer {
    explicit session(uint16_t id, held_folder held = reachable_folder()) : peer(held), folder(std::move(held)) {
        context = id;
    }

    held_folder folder;

    tarvik_report_msg_t report() {
        if (const auto latest = readiness()) return *latest;
        throw peer_error(formatted("context %u does not exist", context));
    }

    void expect_context() {
        if (!context_exists()) throw peer_error(formatted("context %u does not exist", context));
    }

    // `why` tells, when the state is not the wanted one, what tarvik needed in order to get there.
    void expect_state(tarvik_dravo_state wanted, const std::string& why = "") {
        const uint8_t state = report().state;
        const std::string line = formatted("context %u is %s", context, state_name(state));
        if (state != wanted) throw peer_error(line + ", not " + state_name(wanted) + (why.empty() ? "" : ": " + why));
        std::cout << line << '\n';
    }

    // The context's counters, by label.
    std::map<std::string, uint32_t> statistics() {
        const answer shown = run({TARVIK_CMD_SHOW_STATISTICS});
        if (!shown.is_ok) throw peer_error("tarvik did not show the statistics: " + shown.text);
        std::map<std::string, uint32_t> counters;
        std::istringstream lines(shown.text);
        for (std::string line; std::getline(lines, line);) {
            const size_t colon = line.rfind(" :");
            if (colon == std::string::npos) continue;
            if (const auto value = parse_number(line.substr(colon + 2)))
                counters[line.substr(0, line.find_last_not_of(' ', colon) + 1)] = *value;
        }
        return counters;
    }
};

std::vector<record> read_updates(const std::string& file, std::vector<update_line>* described = nullptr) {
    std::ifstream opened;
    // A file that cannot be read is a refusal, as a folder that cannot be used is; a line that cannot be read is
    // bad usage.
    const auto unreadable = [&] {
        return peer_error("cannot read '" + printable(file) + "': " + std::strerror(errno));
    };
    if (file != "-") opened.open(file);
    if (file != "-" && !opened.is_open()) throw unreadable();
    std::istream& lines = file == "-" ? std::cin : opened;
    std::vector<std::string> warnings;
    std::vector<record> updates = parse_updates(lines, &warnings, described);
    if (!lines.eof()) throw unreadable();
    for (const std::string& each : warnings) std::cerr << "tarvikctl: " << each << "; it is sent as it stands\n";
    return updates;
}

std::string counted(size_t count, const char* thing) {
    return formatted("%zu %s%s", count, thing, count == 1 ? "" : "s");
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \n");
    return first == std::string::npos ? "" : text.substr(first, text.find_last_not_of(" \n") + 1 - first);
}

// The commands that look at the context. tarvik answers some of them with nothing when it does not exist.
bool acts_in_context(uint32_t id) {
    switch (id) {
        case TARVIK_CMD_SHOW_SNOOPING:
        case TARVIK_CMD_SHOW_PENDING:
        case TARVIK_CMD_SHOW_STATISTICS:
        case TARVIK_CMD_SHOW_FORWARDING:
        case TARVIK_CMD_SHOW_INTERNAL:
        case TARVIK_CMD_CLEAR_STATISTICS: return true;
        default: return false;
    }
}

// tarvik refuses some listings that have nothing to list, in these words. Without a filter, which names something
// that has to be there, that is an empty listing: done, with the words on standard output.
bool is_empty_listing(const command& request, std::string_view text) {
    static constexpr std::pair<uint32_t, std::string_view> nothing_to_list[] = {
        {CMD_SHOW_OIFLISTS, "No Oiflists found \n"},
        {TARVIK_CMD_SHOW_FORWARDING, "Entry not found"},
        {TARVIK_CMD_SHOW_INTERNAL, "Vlan doesn't exist"},
        {TARVIK_CMD_SHOW_INTERNAL, "\nNo Entry found\n"},
        {TARVIK_CMD_SHOW_INTERNAL, "Pending MAC entries doesnt exist"},
    };
    const bool is_filtered = std::any_of(request.attributes.begin(), request.attributes.end(),
                                         [](const attribute& each) { return !each.value.empty(); });
    return !is_filtered && std::find(std::begin(nothing_to_list), std::end(nothing_to_list),
                                     std::pair{request.id, text}) != std::end(nothing_to_list);
}

// On a terminal a send of more than one bundle says how far it has come; elsewhere it would only clutter a log. The
// line is erased at the end, where the summary follows.
peer::progress progress_on_terminal(size_t total) {
    if (!isatty(STDERR_FILENO)) return {};
    return [total, shown = false](size_t, size_t records) mutable {
        if (records == total && !shown) return;
        shown = true;
        std::cerr << formatted("\r%zu of %zu updates acknowledged", records, total)
                  << (records == total ? "\r\033[K" : "") << std::flush;
    };
}

// What the context's statistics counted while the updates went in. An acknowledgement says only that a bundle was
// handled, so this is what there is to tell how it went.
std::string counted_by_statistics(uint16_t context, const std::map<std::string, uint32_t>& before,
                                  const std::map<std::string, uint32_t>& after) {
    const auto gained = [&](const char* label) {
        const auto was = before.find(label);
        const auto is = after.find(label);
        return is == after.end() ? 0 : is->second - (was == before.end() ? 0 : was->second);
    };
    // Nothing raises these for a join that the card refuses, so they are told only when they count something.
    const uint32_t errors = gained("Number of bd mismatch") + gained("Number of hw install Errors") +
                            gained("Number of VELL recovery Errors");
    const auto entries = [](const std::map<std::string, uint32_t>& counters) {
        const auto found = counters.find("Total HW entries");
        return found == counters.end() ? 0 : found->second;
    };
    return formatted(
        "context %u counted %s received, %u of an unknown type, %u with their download flag ignored; "
        "its hardware entries went from %u to %u%s",
        context, counted(gained("Total number of entries rcvd"), "record").c_str(),
        gained("Number of unknown message type"), gained("Number of entries with download flag ignored"),
        entries(before), entries(after), errors == 0 ? "" : ("; it counted " + counted(errors, "error")).c_str());
}

// The contexts that the store holds, with their states, in the order of their ids.
std::vector<std::pair<uint16_t, uint32_t>> stored_contexts(database& tables) {
    std::vector<std::pair<uint16_t, uint32_t>> found;
    byte_buffer prefix;
    tables.for_each(table::store_records, table_key(prefix, vell_service_id(TARVIK_VELL_DRAVO, TARVIK_DEFAULT_DRAVO)),
                    [&](const database::row& row) {
                        const bytes key = row.key.subspan(file_prefix_size);
                        if (key.size() == sizeof(uint16_t) && row.value.size() >= sizeof(tarvik_vell_dravo_info))
                            found.emplace_back(load<uint16_t>(key), load<tarvik_vell_dravo_info>(row.value).state);
                    });
    std::sort(found.begin(), found.end());
    return found;
}

// The database is let go before the printing, which a pager can hold up for a long time. No tarvik needs to run: the
// store is all that is read.
template <class Look>
auto with_folder_tables(Look look) {
    const held_folder folder = own_run_folder("there is no store of yours in");
    if (!database::exists(folder))
        throw peer_error("there is no store in '" + folder.path() + "': no tarvik has run there yet");
    database tables(folder, database::access::read);
    return look(folder, tables);
}

template <class Look>
auto with_tables(Look look) {
    return with_folder_tables([&](const held_folder&, database& tables) { return look(tables); });
}

// Why the store cannot be read, naming its file, or nothing when it can be opened. Only what would end the process
// is looked for.
std::string store_damage(const held_folder& folder) {
    for (const char* name : {"switch.mdb", "switch.mdb-lock"}) {
        const int file = openat(folder.descriptor(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        std::string shown = "'" + folder.path();
        shown += '/';
        shown += name;
        shown += "': ";
        const bool is_lock = name != std::string("switch.mdb");
        const char* const remedy = is_lock ? " (remove it: it holds no record, and is made anew)" : "";
        if (file < 0 && errno == ENOENT && is_lock) continue;
        if (file < 0) return shown + (errno == ELOOP ? "it is a link" + std::string(remedy) : std::strerror(errno));
        struct stat found {};
        const bool is_plain = fstat(file, &found) == 0 && S_ISREG(found.st_mode);
        const std::string damage = is_plain && !is_lock ? lmdb_file_damage(file) : "";
        close(file);
        if (!is_plain) return shown + "it is not a file" + remedy;
        if (!damage.empty()) return shown.append("it is damaged: ").append(damage);
    }
    // What LMDB itself refuses, such as a header that is not its own; without its lock file, which is left alone.
    MDB_env* environment = nullptr;
    if (mdb_env_create(&environment) != MDB_SUCCESS) return "";
    const int opened =
        mdb_env_open(environment, folder.path_of("switch.mdb").c_str(), MDB_RDONLY | MDB_NOSUBDIR | MDB_NOLOCK, 0600);
    mdb_env_close(environment);
    if (opened == MDB_SUCCESS) return "";
    std::string shown = "'" + folder.path();
    return shown.append("/switch.mdb': ").append(mdb_strerror(opened));
}

// The chip's files as of one moment, with the allocator's set of the same moment where the store can be read: the
// store is opened first, but read only once the chip's writer has let this reader in. The chip is let go before
// anything is printed, so that a pager never holds up a running tarvik.
chip_moment chip_moment_of(const held_folder& folder, const std::string& damage) {
    std::optional<database> store;
    if (damage.empty()) store.emplace(folder, database::access::read);
    return chip_tables::read_one_moment(folder, [&](chip_tables& files) {
        const chip_gate gate(folder, chip_tables::access::read);
        return store ? chip(files, *store, &gate).moment() : chip(files, &gate).moment();
    });
}

// The chip's listing as of one moment; it needs no store.
std::string chip_listing(const held_folder& folder) {
    return chip_tables::read_one_moment(folder, [](chip_tables& files) {
        std::ostringstream text;
        chip::write_listing(chip(files).moment(), text);
        return text.str();
    });
}

// The updates that a send had got acknowledged, and the line to send again from.
std::string where_to_go_on(std::span<const update_line> lines, size_t acknowledged) {
    if (acknowledged >= lines.size()) return "";
    const std::string through =
        acknowledged == 0 ? ""
                          : formatted(", the first %s, through line %zu", counted(acknowledged, "update").c_str(),
                                      lines[acknowledged - 1].number);
    return formatted("%s; send again from line %zu", through.c_str(), lines[acknowledged].number);
}

// What the trace file and the chip tell of the updates, where the acknowledgements and counters cannot.
void report_outcome(const held_folder& folder, const trace_mark& mark_before_send, std::span<const update_line> lines,
                    uint16_t context) {
    constexpr size_t longest_entry_shown = 200;
    const std::optional<bool> tracing = traces(folder);
    const std::vector<std::string> entries = trace_entries_since(folder, mark_before_send);
    const char* const kind = tracing.value_or(false) ? "ERROR and TRACE line" : "ERROR line";
    if (entries.empty()) {
        std::cout << "tarvik wrote no " << (tracing.value_or(false) ? "ERROR or TRACE line" : kind) << " meanwhile\n";
    } else {
        std::string first = entries.front();
        if (first.size() > longest_entry_shown) first = first.substr(0, longest_entry_shown) + "...";
        std::cout << formatted("tarvik wrote %s meanwhile, the first: %s\n", counted(entries.size(), kind).c_str(),
                               printable(first).c_str());
    }

    const card_file card = card_in(folder);
    const uint32_t module = card.card ? card.card->slot : 1;
    const chip_verdict verdict = judge_on_chip(lines, chip_listing(folder), context, module);
    for (const std::string& line : verdict.lines) std::cout << line << '\n';
    if (!verdict.has_misses) return;
    const std::string trace_path = printable(folder.path()) + "/trace.log";
    if (tracing.value_or(false)) {
        std::cout << "where updates did not reach the chip, the TRACE lines in " << trace_path << " say why\n";
    } else {
        std::cout << "where updates did not reach the chip, TRACE lines say why: tarvik reads TARVIK_TRACE at its "
                     "start, so start it with TARVIK_TRACE=1, send again and read "
                  << trace_path << '\n';
    }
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
    tarvik.expect_context();
    if (context == TARVIK_DEFAULT_DRAVO) {
        std::vector<std::string> others;
        for (const auto& [id, state] : with_tables(stored_contexts)) {
            if (id != context) others.push_back(std::to_string(id));
        }
        if (!others.empty()) {
            std::string named = others.size() == 1 ? "context " : "contexts ";
            for (size_t i = 0; i < others.size(); ++i) named += (i == 0 ? "" : ", ") + others[i];
            std::cerr << "tarvikctl: " << named << (others.size() == 1 ? " remains" : " remain")
                      << ", but the destination indices that all contexts share are kept in context 1's files and "
                         "go with it\n";
        }
    }
    tarvik.delete_context(context);
    std::cout << "context " << context << " is deleted\n";
}

void send(uint16_t context, const std::string& file) {
    std::vector<update_line> lines;
    const std::vector<record> updates = read_updates(file, &lines);
    session tarvik(context);
    tarvik.expect_context();
    const auto before = tarvik.statistics();
    const trace_mark mark = mark_trace(tarvik.folder);
    size_t acknowledged = 0;
    size_t records_acknowledged = 0;
    const peer::progress show_progress = progress_on_terminal(updates.size());
    try {
        tarvik.send(updates, [&](size_t bundles, size_t records) {
            acknowledged = bundles;
            records_acknowledged = records;
            if (show_progress) show_progress(bundles, records);
        });
    } catch (const peer_error& error) {
        if (show_progress) std::cerr << "\r\033[K";
        throw peer_error(formatted("%s after %s of %s had been acknowledged", error.what(),
                                   counted(acknowledged, "bundle").c_str(), counted(updates.size(), "update").c_str()) +
                         where_to_go_on(lines, records_acknowledged));
    }
    std::cout << counted(updates.size(), "update") << " sent, " << counted(acknowledged, "bundle") << " acknowledged\n"
              << counted_by_statistics(context, before, tarvik.statistics()) << '\n';
    report_outcome(tarvik.folder, mark, lines, context);
}

// tarvik leaves the state as it is when the download does not fit it, and says nothing to its peer.
void download(uint16_t context, rondel_download_phase_t phase) {
    session tarvik(context);
    tarvik.download(phase);
    if (phase == RONDEL_DOWNLOAD_COMMENCE)
        tarvik.expect_state(TARVIK_STATE_LOADING, "a download begins only in READY");
    else
        tarvik.expect_state(TARVIK_STATE_ACTIVE, "a download ends only in LOADING");
}

void upgrade(uint16_t context, tarvik_upgrade_type_t type) {
    session tarvik(context);
    tarvik.upgrade(type, tarvik.report().slot);
    tarvik.expect_state(type == TARVIK_UPGRADE_START ? TARVIK_STATE_UPGRADING : TARVIK_STATE_ACTIVE);
}

void run(uint16_t context, const command& command, refusal meaning) {
    session tarvik(context);
    if (acts_in_context(command.id)) tarvik.expect_context();
    const answer result = tarvik.run(command);
    if (!result.is_ok && !is_empty_listing(command, result.text)) {
        const bool needs_host = command.id >= CMD_SHOW_OIFLISTS && command.id <= CMD_SHOW_ALT_OIFLIST &&
                                result.text == "Command is not applicable.";
        const std::string text = trimmed(result.text) + (needs_host ? " Only tarvik-host shows oiflists." : "");
        if (meaning == refusal::bad_usage) throw bad_usage(text);
        throw peer_error(text);
    }
    std::cout << result.text << (result.text.empty() || result.text.ends_with('\n') ? "" : "\n");
}

void crossbar(uint16_t context, uint32_t opcode, bytes tlvs) {
    session tarvik(context);
    const frame answer = tarvik.ask(TARVIK_SAP_SYSTEM, opcode, tlvs);
    if (answer.header.kind == frame_kind::reject) throw peer_error("only tarvik-host takes crossbar events");
    const auto status = read_plain<int32_t>(answer.payload);
    if (!status) throw peer_error("tarvik answered the crossbar event without a status");
    if (*status != 0) throw peer_error(formatted("tarvik answered the crossbar event with status %d", *status));
    std::cout << "crossbar event handled, status 0\n";
}

void notify(uint16_t context, uint32_t sap, uint32_t opcode, bytes payload) {
    session tarvik(context);
    if (!tarvik.tell(sap, opcode, payload)) throw peer_error("only tarvik-host takes this notification");
}

void list_chip(bool check) {
    const held_folder folder = own_run_folder("there is no store of yours in");
    if (!database::exists(folder))
        throw peer_error("there is no store in '" + folder.path() + "': no tarvik has run there yet");
    const std::string damage = store_damage(folder);
    const chip_moment moment = chip_moment_of(folder, damage);
    const std::string unknown =
        "tarvikctl: the store cannot be read (" + damage + "), so which indices are allocated is unknown";
    if (!check) {
        chip::write_listing(moment, std::cout);
        std::cout.flush();
        if (!damage.empty()) std::cerr << unknown << '\n';
        return;
    }
    const std::vector<std::string> findings = chip::findings(moment);
    for (const std::string& finding : findings) std::cout << finding << '\n';
    if (!damage.empty()) {
        throw peer_error(unknown.substr(std::string("tarvikctl: ").size()) + "; " +
                         counted(findings.size(), "finding") + " on the chip without it");
    }
    if (!findings.empty()) throw peer_error(counted(findings.size(), "finding") + " on the chip");
    std::cout << "no findings on the chip\n";
}

void list_contexts() {
    std::string listing;
    for (const auto& [id, state] : with_tables(stored_contexts))
        listing += formatted("context %u is %s\n", id, state_name(state));
    std::cout << listing;
    const held_folder folder = own_run_folder();
    // On standard error, so that a script that reads the lines finds none.
    if (listing.empty()) std::cerr << "tarvikctl: the store in '" << printable(folder.path()) << "' holds no context\n";
    // A tarvik that is starting is running, though it may not answer yet; the store is read all the same.
    if (await_tarvik(printable(folder.path()), false) == presence::gone) {
        std::cerr << "tarvikctl: no tarvik is running in '" << printable(folder.path())
                  << "', so these are the states that the last one stored\n";
    }
}

}  // namespace standin::ctl
