#include "tests/support/sweep.h"

#include <sys/mman.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "tarvik_dest_index/di_db.h"
#include "tarvik_frame/exits.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_msg_handlers/install.h"
#include "tarvik_vell/batch.h"
#include "tests/support/audit.h"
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

// Every byte changes, the same way in every run: the record keeps its length.
byte_buffer damaged(bytes value, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> flip(1, UINT8_MAX);
    byte_buffer changed(value.begin(), value.end());
    for (uint8_t& each : changed) each ^= static_cast<uint8_t>(flip(random));
    return changed;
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

}  // namespace

std::string kind_name(fault kind) {
    static const std::map<fault, std::string> names{{fault::allocation, "allocations"},
                                                    {fault::chip_request, "chip_requests"},
                                                    {fault::chip_answer, "chip_answers"},
                                                    {fault::store_operation, "store_operations"},
                                                    {fault::chip_write, "chip_writes"}};
    return names.at(kind);
}

std::ostream& operator<<(std::ostream& out, const sweep_case& each) {
    return out << kind_name(each.kind) << " on " << each.card;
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
}

// Hundreds of starts would bury a complaint under their console lines. A program that ends itself ends the life with
// its own status; one that goes on without acknowledging a bundle leaves the distributor stuck.
int Sweep::life(const std::function<int()>& story) {
    return in_child_process([&]() -> int {
        if (!std::freopen("/dev/null", "w", stdout)) return UNSOUND;
        try {
            return story();
        } catch (const peer_error& error) {
            std::fprintf(stderr, "%s, and tarvik goes on\n", error.what());
            return UNSOUND;
        }
    });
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
    for (size_t& done = acts_done(); done < story_.acts.size(); ++done) {
        perform(story_.acts[done]);
        complaints += unsound(formatted("%s, after act %zu", when, done + 1));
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

// Findings, routes on lists that they were never joined on, and counts out of step with their trees. Until the
// distributor has sent again what a life that ended left unacknowledged, the chip may be ahead of the store, and only
// where the routes forward is judged.
std::string Sweep::unsound(const std::string& when, bool is_settled) {
    const chip_view now = chip();
    std::ostringstream lines;
    if (is_settled) {
        for (const std::string& finding : now.findings) lines << finding << '\n';
    }
    for (const auto& [name, route] : now.routes) {
        const auto joined = seen_.find(name);
        if (joined == seen_.end() || !joined->second.contains(route.to))
            lines << name << " forwards to " << route.to << formatted(" on index 0x%x", route.index)
                  << ", the ports of no list that it was joined on\n";
    }
    if (is_settled) lines << miscounts() << also_unsound();
    return lines.str().empty() ? "" : when + ":\n" + lines.str();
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
    return lines.str().empty() ? "" : std::string(when) + ":\n" + lines.str();
}

std::string Sweep::take_apart(const char* when) {
    for (const act& step : story_.end) perform(step);
    return left_over(when);
}

int Sweep::verdict_on(const std::string& complaints, bool has_failed) {
    std::fputs(complaints.c_str(), stderr);
    return !complaints.empty() ? UNSOUND : has_failed ? SURVIVED : NOTHING_FAILED;
}

// The story with the failure, judged after each act. With `goes_on`, the distributor then takes it apart.
int Sweep::story_failing_at(unsigned nth, bool goes_on) {
    acts_done() = 0;
    return life([&] {
        first_start();
        fail(swept_.kind, nth);
        std::string complaints = tell_story("in the story");
        const bool has_failed = stop_failing(swept_.kind);
        if (goes_on) complaints += take_apart("after the take-apart");
        return verdict_on(complaints, has_failed);
    });
}

// On the store that the life before left, and the rest of the story if it ended before the end. After a life that
// ended midway, the rest of the story starts with what it had not acknowledged; once it is told after a kill, the
// chip's routes forward as when nothing fails.
int Sweep::restart_failing_at(unsigned nth, bool after_an_end) {
    return life([&] {
        fail(swept_.kind, nth);
        start(story_.which);
        const bool has_failed = stop_failing(swept_.kind);
        std::string complaints = unsound("after the restart", !after_an_end || acts_done() == story_.acts.size());
        const bool had_context_one = !ended_without_context_one();
        complaints += tell_story("in the rest of the story");
        const std::string forwarding = routes_and_ports(chip().listing);
        if (swept_.kind == fault::chip_write && !has_failed && had_context_one &&
            forwarding != routes_and_ports(listing_at_the_end_)) {
            complaints += "after the rest of the story:\n" + forwarding + "where nothing failing left\n" +
                          routes_and_ports(listing_at_the_end_);
        }
        complaints += take_apart("after the restart and the take-apart");
        return verdict_on(complaints, has_failed);
    });
}

// Whether the life before ended while context 1 was deleted and not yet made again. Its files hold the DIs of every
// context, so what was acknowledged meanwhile is not durable (the README says so): the other contexts may come back
// without routes whose DI only memory held.
bool Sweep::ended_without_context_one() {
    const size_t next = acts_done();
    if (next == 0 || next >= story_.acts.size()) return false;
    const act& before = story_.acts[next - 1];
    return before.what == act::erase && before.context == 1;
}

size_t& Sweep::acts_done() {
    static auto* const shared =
        static_cast<size_t*>(mmap(nullptr, sizeof(size_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    return *shared;
}

void Sweep::sweep_the_story() {
    for (unsigned nth = 1;; ++nth) {
        SCOPED_TRACE(formatted("operation %u fails", nth));
        const int result = story_failing_at(nth, true);
        if (result == NOTHING_FAILED && nth > 1) return;
        ASSERT_THAT(result, AnyOf(SURVIVED, Truly(has_ended_itself)));

        // Once more, to restart on the store that the failure left.
        const int ended = story_failing_at(nth, false);
        ASSERT_THAT(ended, AnyOf(SURVIVED, Truly(has_ended_itself)));
        ASSERT_EQ(restart_failing_at(never, has_ended_itself(ended)), NOTHING_FAILED);
    }
}

void Sweep::sweep_the_restart() {
    for (unsigned nth = 1;; ++nth) {
        SCOPED_TRACE(formatted("operation %u fails", nth));
        ASSERT_EQ(story_failing_at(never, false), NOTHING_FAILED);
        const int result = restart_failing_at(nth);
        if (result == NOTHING_FAILED) return;
        ASSERT_THAT(result, AnyOf(SURVIVED, TARVIK_EXIT_DATABASE, TARVIK_EXIT_UNAVAILABLE, 128 + SIGKILL));
        // A restart that gave up, or was killed, leaves store and chip to the next one.
        if (result != SURVIVED) {
            ASSERT_EQ(restart_failing_at(never), NOTHING_FAILED);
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
        EXPECT_EQ(restart_without_it(joined_later), NOTHING_FAILED);
    }
}

}  // namespace harness
