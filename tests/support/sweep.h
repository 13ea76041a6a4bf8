// The sweeps of stories told to a switch in lives of their own, each a copy of the test's process:
// - the failure sweep fails the Nth operation of one kind (allocation, chip request, chip answer, store operation,
//   store commit, port query, context timer), once, twice in a row or from then on, or kills the program right after
//   its Nth chip write, for every N, in a story and in the restart after it;
// - the road sweep does the same to the short story of each road that the main story does not take, on every card;
// - the record-loss sweep loses each stored record in turn, erased or damaged, before a restart.
// Through any of them the chip stays sound and forwards no route to the ports of a list that it was not joined on. A
// life that ended, killed or by its own end, is told the rest of its story after a restart and then forwards as the
// run without a failure does. Once the distributor has taken everything apart, leaves first or RID deletes first,
// chip, allocator and store hold what a fresh create holds, live and after a restart.
#pragma once

#include <array>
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
constexpr fault swept_failures[] = {fault::allocation,      fault::chip_request, fault::chip_answer,
                                    fault::store_operation, fault::store_commit, fault::port_query,
                                    fault::context_timer,   fault::chip_write};

// How a failure repeats: the Nth operation alone, the Nth and the retry after it, or every one from the Nth on. A kill
// has no retry of its own: there it is the lives after it that are killed too, at their Nth write, the next one alone
// or up to `kills_from_then_on` in a row.
enum class repeat { once, twice, from_then_on };
constexpr repeat repeats[] = {repeat::once, repeat::twice, repeat::from_then_on};
constexpr unsigned kills_from_then_on = 4;

// The seven cards, each swept by every kind.
constexpr const char* every_card[] = {"line", "corvet-line", "brix", "k5z", "fabric", "corvet-fabric", "pelmo2"};

// Context 2 beside context 1, on RIDs of its own, with an alternate, a waiting route and a MAC group.
extern const char* const second_context;

// The distributor leaves everything in context 2, then in context 1 with its router ports, both contexts are deleted,
// and context 1 is made as a fresh start has it.
std::vector<act> take_apart_both(const context_story& first, const context_story& second);

// As the host inserts a VLAN's flooding route, with the index that the RID's list has if the card gave it one: a host
// floods only on a list that has its index.
act flooding_route(uint16_t context, uint16_t vlan, uint32_t rid);

// The card layer's MAC group of a layer-3 VLAN, on a DI shared by the groups behind the same modules. As a peer does,
// it asks once more for what was not done.
act layer3_group(uint16_t vlan, const std::string& address, const std::vector<uint32_t>& to, uint8_t is_delete = 0);

// The card layer gives back every reference that its adds took on the shared DI of these ports, as it does once it
// has deleted the groups on it: a delete takes the group off and leaves the references to the card layer.
act release_shared_di(const std::vector<uint32_t>& to);

// Crossbar links of units to unit 1 of slot 22, as the link manager sends them, and again once if refused: the links
// before the refused one are applied, and their records wait for the next commit.
using crossbar_links = std::vector<std::pair<uint8_t, uint16_t>>;
act crossbar(uint32_t opcode, const crossbar_links& links, uint16_t context = 1);

// Where each route forwards to in a story that nothing fails: the ports of the lists that it was joined on.
using destinations_seen = std::map<route_name, std::set<std::string>>;

// How a sweep ends, for a test to name.
struct sweep_case {
    fault kind;
    const char* card;
    repeat how = repeat::once;
};
std::string kind_name(fault kind);
// "allocations_twice_on_corvet_line", as a test's name has it.
std::string case_name(const sweep_case& each);
std::ostream& operator<<(std::ostream& out, const sweep_case& each);
// Every kind in every way on every card.
std::vector<sweep_case> every_sweep_case();

// Whether a case of that name is told in this build: all of them in a plain one; a share, the same in every run, where
// the sanitizers make each life many times slower.
bool is_told_in_this_build(const std::string& name);

// The take-apart's RID deletes come before its leaves, and the routes go with their RIDs.
std::vector<act> rid_deletes_first(std::vector<act> end);

// How a stored record is lost before a restart.
enum class loss { erased, damaged };

class Sweep : public WritableStore {
protected:
    // Learns the story as nothing fails it: where its routes forward, and what a fresh switch holds.
    void learn(const sweep_case& swept, story told);

    // Each N in the story, then once more to restart on the store that the failure left.
    void sweep_the_story();
    // One N, at that share of the operations that the story makes of the swept kind, or of the next kind that it
    // makes any of.
    void fail_the_story_once(double at);
    // Each N in the restart after the whole story.
    void sweep_the_restart();
    // Each record that the whole story leaves in a file of either context, lost in turn before a restart. The story's
    // last act is told only after the restart, as a new list that takes the lowest free index. Values in the files of
    // `by_keys` are the card's to choose anew.
    void sweep_the_losses(vell_type file, loss how, const std::set<uint32_t>& by_keys = {});

    // Findings of a road's own, after each act and each restart; empty when there are none.
    virtual std::string also_unsound() { return ""; }

    // Whether the story, told without a failure, leaves nothing in the store that a fresh create lacks and never put
    // a route on the chip: a card that takes none of its records.
    bool takes_nothing() const { return takes_nothing_; }

public:
    // Whether the story, told without a failure, leaves any record in that file of context 1.
    bool stores_any(vell_type file) const { return !told_->records(file).empty(); }
    const store_view& told() const { return *told_; }

protected:
private:
    int life(const std::function<int()>& story);
    void read_the_chip();
    void count_operations();
    void plan(unsigned nth);
    unsigned lives_killed_in_a_row() const;
    int lives_after(unsigned nth, int ended);
    void fail_the_story_at(unsigned nth);
    size_t made_in_story(fault kind) const { return made_in_story_[static_cast<size_t>(kind)]; }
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
    bool is_joined(const std::set<std::string>& lists, const std::string& to) const;
    std::string unsound(const std::string& when, bool is_settled = true);
    std::string left_over(const char* when);
    std::string take_apart(const char* when);
    static std::string said(const std::string& complaint);
    static int verdict_on(const std::string& complaints, bool has_failed);
    int story_failing_at(unsigned nth, bool goes_on);
    // With `whole_life`, the failure is planned for the rest of the story too, not only for the start.
    int restart_failing_at(unsigned nth, bool after_an_end = false, bool whole_life = false);
    bool ended_without_context_one();
    static size_t& acts_done();
    const std::vector<act>& end_of_story(unsigned nth) const;
    void lose(uint32_t service_id, const byte_buffer& key, loss how, uint32_t seed);
    int restart_without_it(const act& joined_later);

    sweep_case swept_{};
    story story_;
    std::optional<store_view> fresh_;
    std::optional<store_view> told_;
    destinations_seen seen_;
    std::string listing_at_the_end_;
    size_t blocks_when_empty_ = 0;
    std::set<uint32_t> compared_by_keys_;
    bool takes_nothing_ = false;
    bool reads_the_chip_ = false;
    bool judges_forwarding_ = true;
    bool restores_routes_ = true;
    bool others_may_be_lost_ = false;
    std::array<size_t, fault_kinds> made_in_story_{};
    std::array<size_t, fault_kinds> made_in_restart_{};
    unsigned nth_ = 0;
    std::vector<act> end_rid_deletes_first_;
};

}  // namespace harness
