// What the sweeps share: a story of two contexts, told as the distributor and the platform tell it, where each route
// of it forwards to in a run that nothing fails, and the judging of chip, allocator and store.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sstream>

#include "tarvik_dest_index/di_db.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_msg_handlers/install.h"
#include "tarvik_vell/batch.h"
#include "tests/support/audit.h"
#include "tests/support/scenario.h"
#include "tests/support/writable_store.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace harness {

// How a life ends when it gets as far as its own verdict. Any other status is the program's own end.
enum verdict { SURVIVED = 100, NOTHING_FAILED, UNSOUND };

// Context 2 lives beside context 1 throughout, on RIDs of its own.
constexpr const char* second_context = R"(
    join vlan 10 group 239.2.2.1 rid 31 ports eth1/21,eth3/21
    join vlan 10 group 239.2.2.1 source 10.0.2.1 rid 32 ports eth1/22 alt-rid 0x80000020 alt-ports eth1/25
    join vlan 10 group 239.2.2.2 rid 34 ports eth4/24 wait
    join vlan 20 mac 01:00:5e:02:02:01 rid 33 ports eth5/23 pim
)";

// RIDs, a VLAN and MAC snooping go while routes still use them. The new route's alternate is a RID that goes. The
// routes of VLAN 14 are still on the chip when their context is deleted.
constexpr const char* deletes_in_use = R"(
    join vlan 14 group 239.4.4.1 rid 45 ports eth1/36
    join vlan 14 group 239.4.4.1 source 10.0.4.1 rid 46 ports eth1/37
    join vlan 10 group 239.1.1.4 rid 9 ports eth1/11 alt-rid 3
    rid-delete rid 2
    rid-delete rid 3
    disable vlan 10
    mac-disable vlan 20
)";

// Context 1 made anew, beside the DIs that the old one left: rid 6 still has one.
constexpr const char* context_anew = R"(
    router-ports ports eth1/47
    join vlan 13 group 239.3.3.1 rid 41 ports eth1/31,eth3/31
    join vlan 13 group 239.3.3.1 source 10.0.3.1 rid 6 ports eth1/7
    join vlan 13 group 239.3.3.2 rid 43 ports eth4/33 wait
    join vlan 13 group 239.3.3.3 rid 44 ports eth1/34 alt-rid 0x8000002c alt-ports eth1/35
    join vlan 23 mac 01:00:5e:03:03:01 rid 42 ports eth5/32 pim
)";

constexpr const char* second_context_later = R"(
    leave vlan 10 group 239.2.2.1 source 10.0.2.1 rid 32
    rid-update rid 34
)";

// One step of the story: a bundle in a context, a context's create or delete, the time a VXLAN retry waits, or the
// host's insert of a VLAN's flooding route on the index of a RID's list.
struct act {
    enum { bundle, create, erase, retry, flood } what;
    uint16_t context;
    std::vector<record> records;
    uint16_t vlan = 0;
    uint32_t rid = 0;
};

inline stored_records records_in(const store_view& store, uint32_t file) {
    const auto found = store.files.find(file);
    return found != store.files.end() ? found->second : stored_records();
}

inline std::vector<std::string> words_of(const std::string& line) {
    std::istringstream text(line);
    return {std::istream_iterator<std::string>(text), {}};
}

// What the distributor has sent in one context, to take it apart again.
class context_story {
public:
    void add(const std::string& lines) {
        std::istringstream text(lines);
        for (std::string line; std::getline(text, line);) note(words_of(line));
    }

    // Every route leaves from the RID of its last join, and every RID goes with its alternate.
    std::vector<record> take_apart(bool has_router_ports) const {
        std::string lines;
        for (const auto& [route, rid] : routes_) lines += "leave " + route + " rid " + std::to_string(rid) + '\n';
        if (has_router_ports) lines += "router-ports\n";
        lines += "disable\nmac-disable\n";
        for (const uint32_t rid : rids_) lines += "rid-delete rid " + std::to_string(rid) + '\n';
        return records_of(lines);
    }

private:
    void note(const std::vector<std::string>& words) {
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

    std::map<std::string, uint32_t> routes_;
    std::set<uint32_t> rids_;
};

struct story {
    story() {
        const std::vector<std::string> first = every_record_type_lines();
        const std::vector<std::vector<record>> bundles = every_record_type();
        acts = {{act::create, 1, {}},
                {act::create, 2, {}},
                {act::bundle, 1, bundles[0]},
                {act::bundle, 2, records_of(second_context)},
                {act::retry, 1, {}},
                {act::bundle, 1, bundles[1]},
                {act::bundle, 1, bundles[2]},
                {act::bundle, 1, records_of(deletes_in_use)},
                {act::erase, 1, {}},
                {act::create, 1, {}},
                {act::bundle, 1, records_of(context_anew)},
                {act::bundle, 2, records_of(second_context_later)},
                {act::retry, 1, {}}};
        context_story in_first;
        for (const std::string& lines : first) in_first.add(lines);
        for (const char* lines : {deletes_in_use, context_anew}) in_first.add(lines);
        context_story in_second;
        in_second.add(second_context);
        end = {{act::bundle, 2, in_second.take_apart(false)},
               {act::bundle, 1, in_first.take_apart(true)},
               {act::erase, 2, {}},
               {act::erase, 1, {}},
               {act::create, 1, {}}};
    }

    std::vector<act> acts;
    std::vector<act> end;  // the distributor's take-apart, and a context 1 as a fresh start has it
};

// Where each route forwards to in a story that nothing fails: the ports of the lists that it was joined on.
using destinations_seen = std::map<route_name, std::set<std::string>>;

class Sweep : public WritableStore {
protected:
    // Learns the story on the card: where its routes forward to in a run that nothing fails, and what a fresh
    // create stores.
    void set_up(const std::string& card) {
        use_card(card);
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

    // Hundreds of starts would bury a complaint under their console lines. A program that ends itself ends the life
    // with its own status; one that goes on without acknowledging a bundle leaves the distributor stuck.
    static int life(const std::function<int()>& story) {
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

    void first_start() {
        set_setting("TARVIK_RESTART", "stateless");
        start();
    }

    void perform(const act& step) {
        peers().context = step.context;
        switch (step.what) {
            case act::bundle: send(step.records); break;
            case act::create: create(step.context); break;
            case act::erase: peers().delete_context(step.context); break;
            case act::retry:
                advance_clock(std::chrono::seconds(9));
                settle();
                break;
            case act::flood:
                flood(step);
                settle();
                break;
        }
        peers().context = 1;
    }

    // As the host inserts it, with the index that the RID's list has, if the card gave the list one. The loop then
    // commits it.
    static void flood(const act& step) {
        tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(step.context);
        const tarvik_di_t* const di = tarvik_di_index_db_find(step.rid);
        if (!dravo || !di || di->dest_index == TARVIK_NO_DEST_INDEX) return;
        current_dravo_context = dravo;
        tarvik_insert_igmp_snoop_entry(step.context, {step.vlan, step.vlan},
                                       {.rid = step.rid, .dest_index = di->dest_index});
        tarvik_vell_buf_commit();
    }

    // The platform sends a create again that no readiness report answered, as the distributor sends again a bundle
    // that was not acknowledged: a context that it takes for made and that is not would lose all sent to it. One
    // failure in a life, so once more is enough.
    void create(uint16_t context) {
        peers().take_reports();
        peers().create_context(context);
        const std::vector<standin::report> reports = peers().take_reports();
        const auto answers = [&](const standin::report& each) { return each.context == context; };
        if (std::none_of(reports.begin(), reports.end(), answers)) peers().create_context(context);
    }

    // From the first act that was not acknowledged: a life after the program's own end sends that again.
    std::string tell_story(const char* when) {
        std::string complaints;
        for (size_t& done = acts_done(); done < story_.acts.size(); ++done) {
            perform(story_.acts[done]);
            complaints += unsound(formatted("%s, after act %zu", when, done + 1));
        }
        return complaints;
    }

    // The routes of the story that nothing fails, as the chip has each after each record: a failure can stop a
    // route on any list that it went through, also within a bundle.
    int learn_the_story() {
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
                file << name.context << ' ' << name.vlan << ' ' << name.group << ' ' << name.source << ' ' << each
                     << '\n';
            }
        }
        return file ? 0 : 1;
    }

    // A fresh switch's tracked blocks, which any life may keep once taken apart.
    int note_blocks() {
        std::ofstream file(blocks_file());
        file << tracked_blocks() << '\n';
        return file ? 0 : 1;
    }

    void read_what_was_learnt() {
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

    std::string learnt_file() const { return folder.path() + "/learnt"; }
    std::string blocks_file() const { return folder.path() + "/blocks"; }
    std::string listing_file() const { return folder.path() + "/listing"; }

    // Findings, routes on lists that they were never joined on, and counts out of step with their trees. Until the
    // distributor has sent again what a life that ended left unacknowledged, the chip may be ahead of the store, and
    // only where the routes forward is judged.
    std::string unsound(const std::string& when, bool is_settled = true) {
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
        if (is_settled) lines << miscounts();
        return lines.str().empty() ? "" : when + ":\n" + lines.str();
    }

    // Once taken apart, the switch holds no more than a fresh one: on the chip, in the allocator, in the store and
    // in memory.
    std::string left_over(const char* when) {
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
            const bool is_same = compared_by_keys_.contains(id) ? std::equal(now_held.begin(), now_held.end(),
                                                                             fresh.begin(), fresh.end(), same_key)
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

    std::string take_apart(const char* when) {
        for (const act& step : story_.end) perform(step);
        return left_over(when);
    }

    static int verdict_on(const std::string& complaints, bool has_failed) {
        std::fputs(complaints.c_str(), stderr);
        return !complaints.empty() ? UNSOUND : has_failed ? SURVIVED : NOTHING_FAILED;
    }

    // A failed commit ends the program, and so does a kill; the distributor sends again what was not acknowledged.
    static bool has_ended_itself(int status) { return status == EXIT_FAILURE || status == 128 + SIGKILL; }

    static size_t& acts_done() {
        static auto* const shared = static_cast<size_t*>(
            mmap(nullptr, sizeof(size_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        return *shared;
    }

    static constexpr unsigned never = UINT_MAX;

    story story_;
    // Files whose values the card may choose anew.
    std::set<uint32_t> compared_by_keys_;
    // The chip's listing at the end of the story that nothing fails.
    std::string listing_at_the_end_;

private:
    std::optional<store_view> fresh_;
    destinations_seen seen_;
    size_t blocks_when_empty_ = 0;
};

}  // namespace harness
