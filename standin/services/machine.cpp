#include "standin/services/machine.h"

#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>

#include <csignal>

#include "platform/card.h"
#include "platform/dakor.h"
#include "platform/hestor.h"
#include "standin/common/descriptors.h"
#include "standin/common/run_folder.h"
#include "standin/common/text.h"
#include "standin/controls.h"
#include "standin/services/timers.h"
#include "standin/services/transport.h"

namespace standin {

namespace {

constexpr const char* trace_file = "trace.log";
// The program's own, under the name that its fixed path ends in.
constexpr const char* start_log_file = "tarvik_log.txt";

constexpr int exit_graceful = 4;
constexpr int exit_bad_settings = 78;

constexpr card_model cards[] = {
    {"line", false, card_model::plain},   {"corvet-line", false, card_model::corvet},
    {"brix", false, card_model::brix},    {"k5z", false, card_model::k5z},
    {"fabric", true, card_model::plain},  {"corvet-fabric", true, card_model::corvet},
    {"pelmo2", true, card_model::pelmo2},
};

// Never torn down: the exit hook still logs while the process ends.
struct machine {
    machine_settings settings;
    std::optional<held_folder> folder;
    std::string trace_file;
    std::optional<database> store;
    std::optional<chip_tables> chip_files;
    void (*finish_work)();
    void (*after_commit)();
    int signals = -1;
    bool waits = true;
};
machine& the_machine() {
    static machine& instance = *new machine();
    return instance;
}

[[noreturn]] void refuse_to_start(const std::string& reason) {
    std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, reason.c_str());
    std::exit(exit_bad_settings);
}

// The position of the variable's value among the choices; the first is the default.
size_t choice(const char* variable, const std::vector<const char*>& choices) {
    const char* const value = std::getenv(variable);
    std::string accepted;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (!value || std::strcmp(value, choices[i]) == 0) return i;
        accepted += (i == 0 ? "" : ", ") + std::string(choices[i]);
    }
    refuse_to_start(formatted("%s is '%s' but must be one of: %s", variable, value, accepted.c_str()));
}

uint8_t read_slot() {
    const char* const value = std::getenv("TARVIK_SLOT");
    const uint32_t slot = value ? parse_number(value).value_or(0) : 1;
    if (slot < 1 || slot > UINT8_MAX)
        refuse_to_start(formatted("TARVIK_SLOT is '%s' but must be a number from 1 to 255", value));
    return static_cast<uint8_t>(slot);
}

machine_settings read_settings() {
    if (const std::string complaint = empty_run_folder_complaint(); !complaint.empty()) refuse_to_start(complaint);
    std::vector<const char*> card_names;
    for (const card_model& card : cards) card_names.push_back(card.name);
    return {.run_folder = run_folder(),
            .card = cards[choice("TARVIK_CARD", card_names)],
            .slot = read_slot(),
            .restart = static_cast<restart_kind>(choice("TARVIK_RESTART", {"stateful", "upgrade", "stateless"})),
            .trace = choice("TARVIK_TRACE", {"0", "1"}) == 1};
}

// The lock on the folder lasts as long as the process, however that ends.
void take_run_folder(const std::string& path) {
    the_machine().folder.reset();
    held_folder folder = held_folder::open(path, true);
    std::string objection = folder.objection();
    if (objection.empty() && flock(folder.descriptor(), LOCK_EX | LOCK_NB) != 0) {
        objection = errno == EWOULDBLOCK ? "another tarvik is already running in it" : std::strerror(errno);
    }
    if (objection.empty()) {
        the_machine().folder.emplace(std::move(folder));
        return;
    }
    const char* const remedy = folder.is_the_folders_fault()
                                   ? " (TARVIK_RUN_DIR must name a free folder that you alone own and may enter)"
                                   : "";
    refuse_to_start("cannot use '" + folder.path() + "': " + objection + remedy);
}

std::string described(const card_place& card) {
    return formatted("the %s card in slot %u", card.kind.c_str(), card.slot);
}

// Before anything in the folder changes. A folder from before the card file existed has none, and is this card's.
void check_card(const held_folder& folder, const card_place& card) {
    if (!database::exists(folder)) return;
    const card_file stored = card_in(folder);
    if (!stored.exists || stored.card == card) return;
    const std::string remedy = " (TARVIK_RESTART=stateless empties it for this one)";
    if (!stored.card) {
        refuse_to_start("the card file in '" + folder.path() + "' cannot be read as a card, so its store may " +
                        "belong to another card than " + described(card) + remedy);
    }
    refuse_to_start("the store in '" + folder.path() + "' belongs to " + described(*stored.card) + ", not to " +
                    described(card) + remedy);
}

// LMDB makes a new store where none is, or an empty one, but routes on the chip were written after records of a store
// that is gone: their indices would go to the next lists that are given them.
void check_store_beside_chip(const held_folder& folder) {
    if (!database::is_new(folder)) return;
    const size_t routes = chip_tables(folder, chip_tables::access::read).route_count();
    if (routes == 0) return;
    const char* const state = database::exists(folder) ? "empty" : "missing";
    database::refuse_lost(folder, formatted("it is %s, but the chip beside it holds %zu routes: the store that knew "
                                            "them is lost",
                                            state, routes));
}

// tarvik opens its log files for writing at their first line. Anything else at their names, a FIFO say, could hold
// it up there with its sockets bound, or take its lines. A link is replaced or passed by, never followed.
void check_log_files(const held_folder& folder) {
    for (const char* name : {trace_file, start_log_file}) {
        struct stat found {};
        if (fstatat(folder.descriptor(), name, &found, AT_SYMLINK_NOFOLLOW) != 0 || S_ISREG(found.st_mode) ||
            S_ISLNK(found.st_mode))
            continue;
        refuse_to_start("cannot use '" + folder.path() + "': its '" + name +
                        "' is not a file, and tarvik writes its log there (remove it)");
    }
}

// The signals wait until the loop is between two messages.
int take_over_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    // A write that fails is to be reported by its caller, not to kill the process without a word.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return signalfd(-1, &signals, SFD_CLOEXEC);
}

// Each client costs a descriptor. Under the usual soft limit a thousand stalled ones would lock all others out.
void allow_every_descriptor() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

void settle() {
    if (the_machine().finish_work) the_machine().finish_work();
    if (fails(fault::store_commit)) store_failed("commit", "planned failure");
    the_store().commit();
    // Durable now, so the answers leave before the card's own work after the commit: a kill in that work finds the
    // message acknowledged, as it would on a switch whose chip does that work by itself.
    release_output();
    if (the_machine().after_commit) the_machine().after_commit();
    // The allocator's set is committed beside the chip's writes: a reader of the chip may look at both now.
    chip_files().let_readers_in();
}

}  // namespace

const machine_settings& settings() { return the_machine().settings; }
const held_folder& taken_folder() { return *the_machine().folder; }
database& the_store() { return *the_machine().store; }
chip_tables& chip_files() { return *the_machine().chip_files; }
void before_each_commit(void (*finish_work)()) { the_machine().finish_work = finish_work; }
void after_each_commit(void (*work)()) { the_machine().after_commit = work; }
void never_wait() { the_machine().waits = false; }

void power_on() {
    fill_standard_descriptors();
    machine& self = the_machine();
    if (self.waits) {
        self.signals = take_over_signals();
        allow_every_descriptor();
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    }
    self.settings = read_settings();
    take_run_folder(self.settings.run_folder);
    const held_folder& folder = taken_folder();
    check_log_files(folder);
    const card_place card{self.settings.card.name, self.settings.slot};
    if (self.settings.restart == restart_kind::stateless) {
        database::replace_with_empty(folder);
        chip_tables::destroy(folder);
    } else {
        check_card(folder, card);
        check_store_beside_chip(folder);
    }
    self.store.emplace(folder, database::access::write);
    self.chip_files.emplace(folder, chip_tables::access::write);
    // As a kill would strike: nothing of the process runs after the write.
    chip_tables::after_each_write = [] {
        if (fails(fault::chip_write)) raise(SIGKILL);
    };
    if (card_in(folder).card != card) set_card_in(folder, card);

    self.trace_file = folder.path_of(trace_file);
    mfib_file_name = self.trace_file.c_str();
    mfib_disable_tracing = !self.settings.trace;
    my_slot = self.settings.slot;
    SW_CARD_ID_IS_CORVET_FAMILY = self.settings.card.family == card_model::corvet;
}

std::optional<quib_queue_t> next_message() {
    const machine& self = the_machine();
    settle();
    for (;;) {
        while (fire_due_timer()) settle();
        const auto limit = self.waits && !ready_queue() ? time_to_next_timer() : std::chrono::milliseconds(0);
        const socket_activity activity = serve_sockets(limit, self.signals);
        if (activity == socket_activity::interrupted) std::exit(exit_graceful);
        if (const auto queue = ready_queue()) return queue;
        if (!self.waits && activity == socket_activity::none) return std::nullopt;
    }
}

}  // namespace standin

void hestor_attach() { standin::power_on(); }
const char* hestor_settings_usage() {
    return "On the stand-in switch the settings are TARVIK_RUN_DIR, TARVIK_CARD, TARVIK_SLOT, TARVIK_RESTART and\n"
           "TARVIK_TRACE, which the README describes.\n";
}
bool hestor_is_upgrade_restart() { return standin::settings().restart == standin::restart_kind::upgrade; }
// Through the descriptor, so that the program's own files land in the folder that was checked.
const char* hestor_files_folder() {
    const auto& folder = standin::the_machine().folder;
    return folder ? folder->reached_through().c_str() : nullptr;
}
void ezo_hestor_update_and_send_heartbeat(uint32_t /*flags*/) { standin::note_call("heartbeat"); }
void sked_sched_yield() { sched_yield(); }

void hestor_lc_upgrade_notification_done(hestor_handle_t handle, uint32_t status) {
    standin::note_call("upgrade notification %u done with status %u", handle, status);
}

// The digits of the text, read as one number: "9.3(2)" is 932.
uint32_t img_ver_toi(const char* text, uint32_t limit) {
    uint32_t version = 0;
    for (const char c : std::string_view(text, strnlen(text, limit))) {
        if (c >= '0' && c <= '9') version = version * 10 + static_cast<uint32_t>(c - '0');
    }
    return version;
}
