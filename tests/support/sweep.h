// Fails the Nth allocation, chip request, chip answer or store operation, or kills the program right after its Nth
// chip write, for every N, in a story and in the restart after it. Through any failure the chip stays sound; once the
// distributor has taken everything apart, chip, allocator and store hold what a fresh create holds, live and after a
// restart.
#pragma once

#include <functional>
#include <set>

#include "tests/support/writable_store.h"

namespace harness {

// One step of a story: a bundle in a context, a context's create or delete, the time a VXLAN retry waits, or
// anything else that a peer or the card layer does.
struct act {
    enum { bundle, create, erase, retry, call } what;
    uint16_t context;
    std::vector<record> records;
    std::function<void(peer&)> work = {};
};

struct story {
    std::vector<act> acts;
    std::vector<act> end;  // the distributor's take-apart, and a context 1 as a fresh start has it
    program which = program::daemon;
};

// What the distributor has sent in one context, to take it apart again.
class context_story {
public:
    void add(const std::string& lines);

    // Every route leaves from the RID of its last join, and every RID goes with its alternate.
    std::vector<record> take_apart(bool has_router_ports) const;

private:
    void note(const std::vector<std::string>& words);

    std::map<std::string, uint32_t> routes_;
    std::set<uint32_t> rids_;
};

// The failures that a sweep makes, one kind at a time.
constexpr fault swept_failures[] = {fault::allocation, fault::chip_request, fault::chip_answer, fault::store_operation};

// Context 2 beside context 1, on RIDs of its own, with an alternate, a waiting route and a MAC group.
extern const char* const second_context;

// The distributor leaves everything in context 2, then in context 1 with its router ports, both contexts are deleted,
// and context 1 is made as a fresh start has it.
std::vector<act> take_apart_both(const context_story& first, const context_story& second);

// As the host inserts a VLAN's flooding route, with the index that the RID's list has if the card gave it one: a host
// floods only on a list that has its index.
act flooding_route(uint16_t context, uint16_t vlan, uint32_t rid);

// Where each route forwards to in a story that nothing fails: the ports of the lists that it was joined on.
using destinations_seen = std::map<route_name, std::set<std::string>>;

// How a sweep ends, for a test to name.
struct sweep_case {
    fault kind;
    const char* card;
};
std::string kind_name(fault kind);
std::ostream& operator<<(std::ostream& out, const sweep_case& each);

// How a stored record is lost before a restart.
enum class loss { erased, damaged };

class Sweep : public WritableStore {
protected:
    // Learns the story as nothing fails it: where its routes forward, and what a fresh switch holds.
    void learn(const sweep_case& swept, story told);

    // Each N in the story, then once more to restart on the store that the failure left.
    void sweep_the_story();
    // Each N in the restart after the whole story.
    void sweep_the_restart();
    // Each record that the whole story leaves in a file of either context, lost in turn before a restart. The story's
    // last act is told only after the restart, as a new list that takes the lowest free index. Values in the files of
    // `by_keys` are the card's to choose anew.
    void sweep_the_losses(vell_type file, loss how, const std::set<uint32_t>& by_keys = {});

    // Findings of a road's own, after each act and each restart; empty when there are none.
    virtual std::string also_unsound() { return ""; }

private:
    static int life(const std::function<int()>& story);
    void first_start();
    void perform(const act& step);
    void create(uint16_t context);
    std::string tell_story(const char* when);
    int learn_the_story();
    int note_blocks();
    void read_what_was_learnt();
    std::string learnt_file() const { return folder.path() + "/learnt"; }
    std::string blocks_file() const { return folder.path() + "/blocks"; }
    std::string listing_file() const { return folder.path() + "/listing"; }
    std::string unsound(const std::string& when, bool is_settled = true);
    std::string left_over(const char* when);
    std::string take_apart(const char* when);
    static int verdict_on(const std::string& complaints, bool has_failed);
    int story_failing_at(unsigned nth, bool goes_on);
    int restart_failing_at(unsigned nth, bool after_an_end = false);
    bool ended_without_context_one();
    static size_t& acts_done();
    void lose(uint32_t service_id, const byte_buffer& key, loss how, uint32_t seed);
    int restart_without_it(const act& joined_later);

    sweep_case swept_{};
    story story_;
    std::optional<store_view> fresh_;
    destinations_seen seen_;
    std::string listing_at_the_end_;
    size_t blocks_when_empty_ = 0;
    std::set<uint32_t> compared_by_keys_;
};

}  // namespace harness
