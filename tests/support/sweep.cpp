#include "tests/support/sweep.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>

#include "standin/common/chip_gate.h"
#include "standin/common/chip_tables.h"
#include "standin/common/run_folder.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_fm_dest_index/shared_di.h"
#include "tarvik_frame/exits.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_msg_handlers/answers.h"
#include "tarvik_msg_handlers/install.h"
#include "tarvik_vell/batch.h"
#include "tarvik_wire/messages.h"
#include "tarvik_wire/opcodes.h"
#include "tests/support/audit.h"
#include "tests/support/card_calls.h"
#include "tests/support/scenario.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace harness {
namespace {

// How a life ends when it gets as far as its own verdict. Any other status is the program's own end.
enum verdict { SURVIVED = 100, NOTHING_FAILED, UNSOUND };

stored_records records_in(const store_view& store, uint32_t file) {
    const auto found = store.files.find(file);
    return found != store.files.end() ? found->second : stored_records();
}

std::vector<std::string> words_of(const std::string& line) {
    std::istringstream text(line);
    return {std::istream_iterator<std::string>(text), {}};
}

// A failed commit ends the program, and so does a kill; the distributor sends again what was not acknowledged.
bool has_ended_itself(int status) { return status == EXIT_FAILURE || status == 128 + SIGKILL; }

// Where the listing's routes forward, whatever indices they are on. A life killed while context 1 was absent may
// leave the indices in another order, and without a DI that no store held.
std::string routes_and_ports(const std::string& listing) {
    std::istringstream lines(listing);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("indices in use")) continue;
        const size_t index = line.find(" index 0x");
        if (index != std::string::npos) line.erase(index, line.find(' ', index + 7) - index);
        kept += line + '\n';
    }
    return kept;
}

constexpr unsigned never = UINT_MAX;

// What a life tells the test's process, which made it: mapped as the program loads, so that every life shares it.
struct shared_with_lives {
    size_t acts_done;
    size_t acknowledgements_awaited;       // of the act being told
    size_t complaints;                     // also those of a life that was killed before its verdict
    std::array<size_t, fault_kinds> made;  // operations of each kind
    bool kept_routes;                      // across a restart
    bool is_living;                        // while a life runs, for the chip's reader
};

std::array<size_t, fault_kinds> operations_of_each_kind() {
    std::array<size_t, fault_kinds> made{};
    for (size_t kind = 0; kind < fault_kinds; ++kind) made[kind] = operations_made(static_cast<fault>(kind));
    return made;
}

std::array<size_t, fault_kinds> minus(std::array<size_t, fault_kinds> later,
                                      const std::array<size_t, fault_kinds>& before) {
    for (size_t kind = 0; kind < fault_kinds; ++kind) later[kind] -= before[kind];
    return later;
}
shared_with_lives* const shared = static_cast<shared_with_lives*>(
    mmap(nullptr, sizeof(shared_with_lives), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));

// The distributor has an acknowledgement once it has left tarvik, also when a kill strikes right after: the act is done
// with its last bundle's.
void note_acknowledgement(const frame_header& header) {
    if (header.kind != frame_kind::response || header.opcode != TARVIK_OPC_BUNDLE_1) return;
    if (shared->acknowledgements_awaited > 0 && --shared->acknowledgements_awaited == 0) ++shared->acts_done;
}

// Every byte changes, the same way in every run: the record keeps its length.
byte_buffer damaged(bytes value, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> flip(1, UINT8_MAX);
    byte_buffer changed(value.begin(), value.end());
    for (uint8_t& each : changed) each ^= static_cast<uint8_t>(flip(random));
    return changed;
}

std::set<std::string> ports_in(std::string list) {
    if (list.starts_with("modules ")) list.erase(0, std::strlen("modules "));
    std::set<std::string> ports;
    std::istringstream words(list);
    for (std::string port; std::getline(words, port, ',');) {
        if (port != "-") ports.insert(port);
    }
    return ports;
}

std::string hex(bytes key) {
    std::string text;
    for (const uint8_t each : key) text += formatted("%02x", each);
    return text;
}

// Nothing names a flooding route whose record is lost, so nothing takes it off: it forwards to its own list's ports
// on the index that the list's DI keeps, and to the next list's once the DI goes. The README says so.
bool is_flooding_record(uint32_t service_id, bytes key) {
    const bool is_route_file =
        service_id == vell_service_id(TARVIK_VELL_SNOOP, 1) || service_id == vell_service_id(TARVIK_VELL_SNOOP, 2);
    if (!is_route_file || key.size() != sizeof(tarvik_vell_snoop_key)) return false;
    const auto route = load<tarvik_vell_snoop_key>(key);
    return route.group == 0 && route.source == 0;
}

// The line of a listing that gives the router ports.
std::string router_ports_line(const std::string& listing) {
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("router ")) return line;
    }
    return "";
}

}  // namespace

std::string kind_name(fault kind) {
    static const std::map<fault, std::string> names{
        {fault::allocation, "allocations"},       {fault::chip_request, "chip_requests"},
        {fault::chip_answer, "chip_answers"},     {fault::store_operation, "store_operations"},
        {fault::store_commit, "store_commits"},   {fault::port_query, "port_queries"},
        {fault::context_timer, "context_timers"}, {fault::chip_write, "chip_writes"}};
    return names.at(kind);
}

namespace {

const char* repeat_name(repeat how) {
    switch (how) {
        case repeat::once: return "once";
        case repeat::twice: return "twice";
        case repeat::from_then_on: return "from_then_on";
    }
    return "";
}

}  // namespace

std::string case_name(const sweep_case& each) {
    return test_name(kind_name(each.kind) + "_" + repeat_name(each.how) + "_on_" + each.card);
}

std::ostream& operator<<(std::ostream& out, const sweep_case& each) {
    return out << kind_name(each.kind) << ' ' << repeat_name(each.how) << " on " << each.card;
}

std::vector<sweep_case> every_sweep_case() {
    std::vector<sweep_case> all;
    for (const fault kind : swept_failures) {
        for (const repeat how : repeats) {
            for (const char* card : every_card) all.push_back({kind, card, how});
        }
    }
    return all;
}

bool is_told_in_this_build(const std::string& name) {
#ifdef __SANITIZE_ADDRESS__
    constexpr uint32_t share = 8;
    uint32_t hash = 2166136261U;  // FNV-1a, the same on every platform
    for (const char each : name) hash = (hash ^ static_cast<uint8_t>(each)) * 16777619U;
    return hash % share == 0;
#else
    static_cast<void>(name);
    return true;
#endif
}

std::vector<act> rid_deletes_first(std::vector<act> end) {
    for (act& step : end) {
        if (step.what != act::bundle) continue;
        std::stable_partition(step.records.begin(), step.records.end(),
                              [](const record& each) { return each.type == TARVIK_RID_DELETE; });
    }
    return end;
}

const char* const second_context = R"(
    join vlan 10 group 239.2.2.1 rid 31 ports eth1/21,eth3/21
    join vlan 10 group 239.2.2.1 source 10.0.2.1 rid 32 ports eth1/22 alt-rid 0x80000020 alt-ports eth1/25
    join vlan 10 group 239.2.2.2 rid 34 ports eth4/24 wait
    join vlan 20 mac 01:00:5e:02:02:01 rid 33 ports eth5/23 pim
)";

std::vector<act> take_apart_both(const context_story& first, const context_story& second) {
    return {{act::bundle, 2, second.take_apart(false)},
            {act::bundle, 1, first.take_apart(true)},
            {act::erase, 2, {}},
            {act::erase, 1, {}},
            {act::create, 1, {}}};
}

act flooding_route(uint16_t context, uint16_t vlan, uint32_t rid) {
    return {act::call, context, {}, [=](peer&) {
                tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(context);
                const tarvik_di_t* const di = tarvik_di_index_db_find(rid);
                if (!dravo || !di || di->dest_index == TARVIK_NO_DEST_INDEX) return;
                current_dravo_context = dravo;
                tarvik_insert_igmp_snoop_entry(context, {vlan, vlan}, {.rid = rid, .dest_index = di->dest_index});
                tarvik_vell_buf_commit();
            }};
}

act layer3_group(uint16_t vlan, const std::string& address, const std::vector<uint32_t>& to, uint8_t is_delete) {
    return {act::call, 1, {}, [=](peer&) {
                const tarvik_l3_mac_group_t group{TARVIK_ADDR_MAC, parse_mac(address).value()};
                if (!tarvik_fm_l3_vlan_mac_update(&group, to, {}, vlan, 1, false, is_delete))
                    tarvik_fm_l3_vlan_mac_update(&group, to, {}, vlan, 1, false, is_delete);
            }};
}

act release_shared_di(const std::vector<uint32_t>& to) {
    return {act::call, 1, {}, [=](peer&) {
                uint32_t error = 0;
                bool is_new = false;
                tarvik_di_t* const di = tarvik_fm_create_di_by_phy_ports(to, &error, &is_new);
                if (!di || error != 0) return;
                while (di->ref_count > 1) tarvik_fm_release_di(di);
                tarvik_fm_release_di(di);
            }};
}

namespace {

byte_buffer links_event(const crossbar_links& links) {
    byte_buffer array(TLV_ARRAY_HEADER_SIZE + links.size() * tlv_size_get(sizeof(tarvik_xlink_info_t)));
    for (const auto& [unit, number] : links) {
        tarvik_xlink_info_t link{.lunit = unit, .rslot = 21, .runit = 1, .hglink = number};
        tlv_array_add_tlv(array, FABRIN_TLV_LINK, bytes_of(link));
    }
    return array;
}

}  // namespace

act crossbar(uint32_t opcode, const crossbar_links& links, uint16_t context) {
    return {act::call, context, {}, [=](peer& peers) {
                for (int tries = 0; tries < 2; ++tries) {
                    const auto status =
                        read_plain<int32_t>(peers.ask(TARVIK_SAP_SYSTEM, opcode, links_event(links)).payload);
                    if (status == 0) return;
                }
            }};
}

void context_story::add(const std::string& lines) {
    std::istringstream text(lines);
    for (std::string line; std::getline(text, line);) note(words_of(line));
}

std::vector<record> context_story::take_apart(bool has_router_ports) const {
    std::string lines;
    for (const auto& [route, rid] : routes_) lines += "leave " + route + " rid " + std::to_string(rid) + '\n';
    if (has_router_ports) lines += "router-ports\n";
    lines += "disable\nmac-disable\n";
    for (const uint32_t rid : rids_) lines += "rid-delete rid " + std::to_string(rid) + '\n';
    return records_of(lines);
}

void context_story::note(const std::vector<std::string>& words) {
    if (words.empty() || words[0] != "join") return;
    std::string route;
    uint32_t rid = 0;
    for (size_t i = 1; i + 1 < words.size(); ++i) {
        const std::string& name = words[i];
        if (name == "vlan" || name == "group" || name == "source" || name == "mac")
            route += name + ' ' + words[i + 1] + ' ';
        if (name == "rid" || name == "old-rid" || name == "alt-rid") {
            const uint32_t number = parse_number(words[i + 1]).value();
            if (number < 0x80000000) rids_.insert(number);
            if (name == "rid") rid = number;
        }
    }
    if (std::find(words.begin(), words.end(), "pim") != words.end()) route += "pim ";
    routes_[route] = rid;
}

void Sweep::learn(const sweep_case& swept, story told) {
    swept_ = swept;
    story_ = std::move(told);
    end_rid_deletes_first_ = rid_deletes_first(story_.end);
    use_card(swept.card);
    // The arguments of trace lines are code too.
    set_setting("TARVIK_TRACE", "1");
    ASSERT_EQ(life([&] {
                  first_start();
                  peers().create_context(1);
                  return note_blocks();
              }),
              0);
    fresh_.emplace(store());
    ASSERT_EQ(life([&] { return learn_the_story(); }), 0);
    read_what_was_learnt();
    // Once the story's lists are known, every life has a reader beside it that lists the chip as tarvik runs.
    reads_the_chip_ = true;
    told_.emplace(store());
    count_operations();
}

// How many operations of each kind the story makes, and the restart after it: a sweep of none would pass without
// failing anything.
void Sweep::count_operations() {
    acts_done() = 0;
    ASSERT_EQ(life([&] {
                  first_start();
                  const auto before = operations_of_each_kind();
                  const std::string complaints = tell_story("in the story");
                  shared->made = minus(operations_of_each_kind(), before);
                  return verdict_on(complaints, false);
              }),
              NOTHING_FAILED);
    made_in_story_ = shared->made;
    takes_nothing_ = seen_.empty() && told_->files == fresh_->files;
    ASSERT_EQ(life([&] {
                  const auto before = operations_of_each_kind();
                  start(story_.which);
                  shared->made = minus(operations_of_each_kind(), before);
                  const chip_view now = chip();
                  shared->kept_routes = (!now.routes.empty() || seen_.empty()) &&
                                        router_ports_line(now.listing) == router_ports_line(listing_at_the_end_);
                  return 0;
              }),
              0);
    made_in_restart_ = shared->made;
    // A card whose chip starts empty keeps neither routes nor router ports across a restart, so nothing after one can
    // be as before it.
    restores_routes_ = shared->kept_routes;
}

void Sweep::plan(unsigned nth) {
    nth_ = nth;
    const unsigned count = swept_.how == repeat::once || swept_.kind == fault::chip_write ? 1
                           : swept_.how == repeat::twice                                  ? 2
                                                                                          : from_then_on;
    fail(swept_.kind, nth, count);
}

unsigned Sweep::lives_killed_in_a_row() const {
    if (swept_.kind != fault::chip_write) return 1;
    return swept_.how == repeat::once ? 1 : swept_.how == repeat::twice ? 2 : kills_from_then_on;
}

// After a life that ended: those killed in a row after it, each at its Nth write from its start on, and a last one
// that nothing fails.
int Sweep::lives_after(unsigned nth, int ended) {
    others_may_be_lost_ = false;
    for (unsigned more = lives_killed_in_a_row() - 1; more > 0 && ended == 128 + SIGKILL; --more) {
        const bool had_context_one = !ended_without_context_one();
        ended = restart_failing_at(nth, true, true);
        others_may_be_lost_ = others_may_be_lost_ || !had_context_one;
        if (ended != 128 + SIGKILL) return ended;
    }
    return restart_failing_at(never, true);
}

const std::vector<act>& Sweep::end_of_story(unsigned nth) const {
    return nth % 2 == 0 ? end_rid_deletes_first_ : story_.end;
}

// Hundreds of starts would bury a complaint under their console lines. A program that ends itself ends the life with
// its own status; one that goes on without acknowledging a bundle leaves the distributor stuck.
int Sweep::life(const std::function<int()>& story) {
    shared->complaints = 0;
    shared->is_living = true;
    const pid_t reader = reads_the_chip_ ? fork() : -1;
    if (reader == 0) {
        read_the_chip();
        _exit(0);
    }
    shared->acknowledgements_awaited = 0;
    const int status = in_child_process([&]() -> int {
        if (!std::freopen("/dev/null", "w", stdout)) return UNSOUND;
        after_each_frame_sent(note_acknowledgement);
        try {
            return story();
        } catch (const peer_error& error) {
            std::fprintf(stderr, "%s in act %zu, and tarvik goes on\n", error.what(), acts_done() + 1);
            return UNSOUND;
        }
    });
    shared->is_living = false;
    if (reader > 0) wait_for_exit(reader);
    return shared->complaints != 0 ? UNSOUND : status;
}

// As `tarvikctl chip` lists the chip from another process, also between two writes of one message: no listing shows a
// route on the ports of a list that it was never joined on. Between two writes a route may forward to none while its
// list's index is being programmed. The first listing that is wrong is said, and the reading ends; the store's own
// complaints while a start makes it anew are not.
void Sweep::read_the_chip() {
    const int complaints = dup(STDERR_FILENO);
    if (!std::freopen("/dev/null", "w", stderr)) return;
    while (shared->is_living) {
        try {
            const held_folder held = held_folder::open(folder.path());
            if (database::exists(held)) {
                database tables(held, database::access::read);
                const std::string lines = chip_tables::read_one_moment(held, [&](chip_tables& files) {
                    const chip_gate gate(held, chip_tables::access::read);
                    standin::chip card(files, tables, &gate);
                    const chip_view now(card);
                    std::ostringstream found;
                    for (const auto& [name, route] : now.routes) {
                        const auto joined = seen_.find(name);
                        if (ports_in(route.to).empty()) continue;
                        if (joined == seen_.end() || !is_joined(joined->second, route.to))
                            found << name << " is listed on " << route.to << formatted(" on index 0x%x", route.index)
                                  << ", the ports of no list that it was joined on\n";
                    }
                    return found.str();
                });
                if (!lines.empty()) {
                    const std::string complaint = "a listing of the chip while tarvik ran:\n" + lines;
                    if (write(complaints, complaint.data(), complaint.size()) < 0) std::abort();
                    ++shared->complaints;
                    return;
                }
            }
        } catch (const std::exception&) {
            // A store or chip file not made yet, or made anew by a stateless start.
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void Sweep::first_start() {
    set_setting("TARVIK_RESTART", "stateless");
    start(story_.which);
}

void Sweep::perform(const act& step) {
    peers().context = step.context;
    switch (step.what) {
        case act::bundle: send(step.records); break;
        case act::create: create(step.context); break;
        case act::erase: peers().delete_context(step.context); break;
        case act::retry:
            advance_clock(std::chrono::seconds(9));
            settle();
            break;
        case act::call:
            step.work(peers());
            settle();
            break;
    }
    peers().context = 1;
}

// The platform sends a create again that no readiness report answered, as the distributor sends again a bundle that
// was not acknowledged: a context that it takes for made and that is not would lose all sent to it. One failure in a
// life, so once more is enough.
void Sweep::create(uint16_t context) {
    peers().take_reports();
    peers().create_context(context);
    const std::vector<standin::report> reports = peers().take_reports();
    const auto answers = [&](const standin::report& each) { return each.context == context; };
    if (std::none_of(reports.begin(), reports.end(), answers)) peers().create_context(context);
}

// From the first act that was not acknowledged: a life after the program's own end sends that again.
std::string Sweep::tell_story(const char* when) {
    std::string complaints;
    while (acts_done() < story_.acts.size()) {
        const size_t next = acts_done();
        const act& step = story_.acts[next];
        shared->acknowledgements_awaited = step.what == act::bundle ? peer::bundles_for(step.records) : 0;
        perform(step);
        shared->acknowledgements_awaited = 0;
        acts_done() = next + 1;
        complaints += unsound(formatted("%s, after act %zu", when, next + 1));
    }
    return complaints;
}

// The routes of the story that nothing fails, as the chip has each after each record: a failure can stop a route on
// any list that it went through, also within a bundle.
int Sweep::learn_the_story() {
    first_start();
    destinations_seen seen;
    const auto look = [&] {
        for (const auto& [name, route] : chip().routes) seen[name].insert(route.to);
    };
    for (act step : story_.acts) {
        if (step.what != act::bundle) {
            perform(step);
            look();
        }
        for (const record& each : std::exchange(step.records, {})) {
            step.records = {each};
            perform(step);
            look();
        }
    }
    std::ofstream(listing_file()) << chip().listing;
    std::ofstream file(learnt_file());
    for (const auto& [name, to] : seen) {
        for (const std::string& each : to) {
            file << name.context << ' ' << name.vlan << ' ' << name.group << ' ' << name.source << ' ' << each << '\n';
        }
    }
    return file ? 0 : 1;
}

// A fresh switch's tracked blocks, which any life may keep once taken apart.
int Sweep::note_blocks() {
    std::ofstream file(blocks_file());
    file << tracked_blocks() << '\n';
    return file ? 0 : 1;
}

void Sweep::read_what_was_learnt() {
    std::ifstream(blocks_file()) >> blocks_when_empty_;
    std::ifstream listing(listing_file());
    listing_at_the_end_.assign(std::istreambuf_iterator<char>(listing), {});
    std::ifstream file(learnt_file());
    route_name name;
    for (std::string to;
         file >> name.context >> name.vlan >> name.group >> name.source >> std::ws && std::getline(file, to);) {
        seen_[name].insert(to);
    }
}

// A port whose query fails is left out of its list: the route then forwards to fewer of the list's ports, and never to
// another list's.
bool Sweep::is_joined(const std::set<std::string>& lists, const std::string& to) const {
    if (lists.contains(to)) return true;
    if (swept_.kind != fault::port_query) return false;
    const std::set<std::string> ports = ports_in(to);
    return std::any_of(lists.begin(), lists.end(), [&](const std::string& list) {
        const std::set<std::string> joined = ports_in(list);
        return std::includes(joined.begin(), joined.end(), ports.begin(), ports.end());
    });
}

// Findings, routes on lists that they were never joined on, and counts out of step with their trees. Until the
// distributor has sent again what a life that ended left unacknowledged, the chip may be ahead of the store, and only
// where the routes forward is judged.
std::string Sweep::unsound(const std::string& when, bool is_settled) {
    const chip_view now = chip();
    std::ostringstream lines;
    if (is_settled) {
        for (const std::string& finding : now.findings) lines << finding << '\n';
    }
    // A release that the card refused because the chip still names the index is the gate at work; a route or remap
    // written on an index that is not allocated or not programmed forwards wrongly from that moment on.
    for (const std::string& note : now.notes) {
        if (note.find(" written on index ") != std::string::npos) lines << "the chip noted: " << note << '\n';
    }
    for (const auto& [name, route] : now.routes) {
        const auto joined = seen_.find(name);
        if (judges_forwarding_ && (joined == seen_.end() || !is_joined(joined->second, route.to)))
            lines << name << " forwards to " << route.to << formatted(" on index 0x%x", route.index)
                  << ", the ports of no list that it was joined on\n";
    }
    if (is_settled) lines << miscounts() << also_unsound();
    return lines.str().empty() ? "" : said(when + ":\n" + lines.str());
}

// Said at once, and counted where the test's process sees it: a kill later in the life would take the verdict with it.
std::string Sweep::said(const std::string& complaint) {
    std::fputs(complaint.c_str(), stderr);
    if (!complaint.empty()) ++shared->complaints;
    return complaint;
}

// Once taken apart, the switch holds no more than a fresh one: on the chip, in the allocator, in the store and in
// memory.
std::string Sweep::left_over(const char* when) {
    std::ostringstream lines;
    const chip_view now = chip();
    for (const auto& [name, route] : now.routes)
        lines << name << formatted(" is still on the chip, on index 0x%x\n", route.index);
    if (now.indices_in_use != 0) lines << now.indices_in_use << " indices are still programmed\n";
    for (const uint32_t index : now.allocated) lines << formatted("index 0x%x is still allocated\n", index);
    const store_view stored = store();
    std::set<uint32_t> files;
    for (const auto& [id, records] : stored.files) files.insert(id);
    for (const auto& [id, records] : fresh_->files) files.insert(id);
    for (const uint32_t id : files) {
        const stored_records now_held = records_in(stored, id);
        const stored_records fresh = records_in(*fresh_, id);
        const auto same_key = [](const auto& one, const auto& other) { return one.first == other.first; };
        const bool is_same = compared_by_keys_.contains(id)
                                 ? std::equal(now_held.begin(), now_held.end(), fresh.begin(), fresh.end(), same_key)
                                 : now_held == fresh;
        if (!is_same)
            lines << formatted("store file 0x%x holds %zu records where a fresh create's holds %zu\n", id,
                               now_held.size(), fresh.size());
    }
    if (tracked_blocks() > blocks_when_empty_) lines << "tracked blocks leaked\n";
#ifdef __SANITIZE_ADDRESS__
    if (__lsan_do_recoverable_leak_check() != 0) lines << "memory leaked\n";
#endif
    return lines.str().empty() ? "" : said(std::string(when) + ":\n" + lines.str());
}

std::string Sweep::take_apart(const char* when) {
    for (const act& step : end_of_story(nth_)) perform(step);
    return left_over(when);
}

int Sweep::verdict_on(const std::string& complaints, bool has_failed) {
    return !complaints.empty() ? UNSOUND : has_failed ? SURVIVED : NOTHING_FAILED;
}

// The story with the failure, judged after each act. With `goes_on`, the distributor then takes it apart.
int Sweep::story_failing_at(unsigned nth, bool goes_on) {
    acts_done() = 0;
    return life([&] {
        first_start();
        plan(nth);
        std::string complaints = tell_story("in the story");
        const bool has_failed = stop_failing(swept_.kind);
        if (goes_on) complaints += take_apart("after the take-apart");
        return verdict_on(complaints, has_failed);
    });
}

// On the store that the life before left, and the rest of the story if it ended before the end. After a life that
// ended midway, the rest of the story starts with what it had not acknowledged; once it is told after a kill, the
// chip's routes forward as when nothing fails.
int Sweep::restart_failing_at(unsigned nth, bool after_an_end, bool whole_life) {
    return life([&] {
        // A card whose chip starts empty loses its DIs at a restart, and a RID's next join gives it the ports of that
        // join, which the story without a failure never saw on it: only the chip's own check judges it then.
        judges_forwarding_ = restores_routes_;
        plan(nth);
        start(story_.which);
        bool has_failed = whole_life ? false : stop_failing(swept_.kind);
        std::string complaints = unsound("after the restart", !after_an_end || acts_done() == story_.acts.size());
        const bool had_context_one = !others_may_be_lost_ && !ended_without_context_one();
        complaints += tell_story("in the rest of the story");
        if (whole_life) has_failed = stop_failing(swept_.kind);
        const std::string forwarding = routes_and_ports(chip().listing);
        if ((after_an_end || swept_.kind == fault::chip_write) && !has_failed && had_context_one && restores_routes_ &&
            forwarding != routes_and_ports(listing_at_the_end_)) {
            complaints += said("after the rest of the story:\n" + forwarding + "where nothing failing left\n" +
                               routes_and_ports(listing_at_the_end_));
        }
        complaints += take_apart("after the restart and the take-apart");
        return verdict_on(complaints, has_failed);
    });
}

// Whether the life before ended while context 1 was being deleted, or was deleted and not yet made again. Its files
// hold the DIs of every context, so what was acknowledged meanwhile is not durable (the README says so): the other
// contexts may come back without routes whose DI only memory held.
bool Sweep::ended_without_context_one() {
    const size_t next = acts_done();
    if (next >= story_.acts.size()) return false;
    const auto deletes_one = [](const act& step) { return step.what == act::erase && step.context == 1; };
    return deletes_one(story_.acts[next]) || (next > 0 && deletes_one(story_.acts[next - 1]));
}

size_t& Sweep::acts_done() { return shared->acts_done; }

void Sweep::sweep_the_story() {
    if (made_in_story(swept_.kind) == 0)
        GTEST_SKIP() << "the story makes no " << kind_name(swept_.kind) << " on this card";
    for (unsigned nth = 1; nth <= made_in_story(swept_.kind) && !HasFatalFailure(); ++nth) fail_the_story_at(nth);
}

void Sweep::fail_the_story_at(unsigned nth) {
    SCOPED_TRACE(formatted("operation %u fails", nth));
    const int result = story_failing_at(nth, true);
    ASSERT_THAT(result, AnyOf(SURVIVED, Truly(has_ended_itself)));

    // Once more, to restart on the store that the failure left.
    const int ended = story_failing_at(nth, false);
    ASSERT_THAT(ended, AnyOf(SURVIVED, Truly(has_ended_itself)));
    if (has_ended_itself(ended)) {
        SCOPED_TRACE(formatted("the life ended in act %zu", acts_done() + 1));
        ASSERT_EQ(lives_after(nth, ended), NOTHING_FAILED);
    } else {
        ASSERT_EQ(restart_failing_at(never), NOTHING_FAILED);
    }
}

void Sweep::fail_the_story_once(double at) {
    // A kind that the story makes none of would fail nothing: the next one that it makes takes its place.
    for (size_t tried = 0; tried < std::size(swept_failures) && made_in_story(swept_.kind) == 0; ++tried) {
        const auto* const kind = std::find(std::begin(swept_failures), std::end(swept_failures), swept_.kind);
        swept_.kind = kind + 1 == std::end(swept_failures) ? swept_failures[0] : kind[1];
    }
    const size_t made = made_in_story(swept_.kind);
    ASSERT_GT(made, 0U) << "the story makes no operation that can fail";
    const auto nth =
        static_cast<unsigned>(1 + std::min<size_t>(made - 1, static_cast<size_t>(at * static_cast<double>(made))));
    SCOPED_TRACE(case_name(swept_));
    fail_the_story_at(nth);
}

void Sweep::sweep_the_restart() {
    if (made_in_restart_[static_cast<size_t>(swept_.kind)] == 0)
        GTEST_SKIP() << "the restart makes no " << kind_name(swept_.kind) << " on this card";
    for (unsigned nth = 1;; ++nth) {
        SCOPED_TRACE(formatted("operation %u fails", nth));
        ASSERT_EQ(story_failing_at(never, false), NOTHING_FAILED);
        const int result = restart_failing_at(nth);
        if (result == NOTHING_FAILED) {
            ASSERT_GT(nth, 1U) << "the first " << kind_name(swept_.kind) << " of the restart did not fail";
            return;
        }
        ASSERT_THAT(result, AnyOf(SURVIVED, TARVIK_EXIT_DATABASE, TARVIK_EXIT_UNAVAILABLE, Truly(has_ended_itself)));
        // A restart that gave up, or was killed, leaves store and chip to the next one.
        if (result != SURVIVED) {
            ASSERT_EQ(lives_after(nth, result), NOTHING_FAILED);
        }
    }
}

void Sweep::lose(uint32_t service_id, const byte_buffer& key, loss how, uint32_t seed) {
    if (how == loss::erased) return erase(service_id, key);
    put(service_id, key, damaged(records_in(store(), service_id).at(key), seed));
}

// Judged after the restart, after a new list took the lowest free index, and after the take-apart.
int Sweep::restart_without_it(const act& joined_later) {
    return life([&] {
        start(story_.which);
        std::string complaints = unsound("after the restart");
        perform(joined_later);
        complaints += unsound("after a join of a new list");
        complaints += take_apart("after the take-apart");
        return verdict_on(complaints, false);
    });
}

void Sweep::sweep_the_losses(vell_type file, loss how, const std::set<uint32_t>& by_keys) {
    compared_by_keys_ = by_keys;
    const act joined_later = story_.acts.back();
    story_.acts.pop_back();
    ASSERT_EQ(story_failing_at(never, false), NOTHING_FAILED);
    const store_view told = store();
    std::vector<std::pair<uint32_t, byte_buffer>> records;
    for (const uint16_t context : {uint16_t{1}, uint16_t{2}}) {
        const uint32_t service_id = vell_service_id(file, context);
        for (const auto& [key, value] : records_in(told, service_id)) records.emplace_back(service_id, key);
        if (file == TARVIK_VELL_DRAVO) break;  // one file for all contexts
    }
    if (records.empty()) GTEST_SKIP() << "the story stores nothing in this file on this card";

    for (size_t ordinal = 0; ordinal < records.size(); ++ordinal) {
        const auto& [service_id, key] = records[ordinal];
        if (how == loss::erased && is_flooding_record(service_id, key)) continue;
        SCOPED_TRACE(formatted("record %zu of service 0x%x, key %s", ordinal, service_id, hex(key).c_str()));
        ASSERT_EQ(story_failing_at(never, false), NOTHING_FAILED);
        lose(service_id, key, how, static_cast<uint32_t>(service_id * 1000 + ordinal));
        nth_ = static_cast<unsigned>(ordinal);  // the take-apart in either order, in turn
        EXPECT_EQ(restart_without_it(joined_later), NOTHING_FAILED);
    }
}

}  // namespace harness
