// Fails the Nth allocation, chip request, chip answer or store operation, or kills the program right after its Nth
// chip write, for every N, in a story of two contexts and in the restart after it. Through any failure the chip stays
// sound; once the distributor has taken everything apart, chip, allocator and store hold what a fresh create holds,
// live and after a restart.

#include "tarvik_frame/exits.h"
#include "tests/support/sweep.h"

namespace harness {
namespace {

struct sweep {
    fault kind;
    const char* card;
};

std::string kind_name(fault kind) {
    static const std::map<fault, std::string> names{{fault::allocation, "allocations"},
                                                    {fault::chip_request, "chip_requests"},
                                                    {fault::chip_answer, "chip_answers"},
                                                    {fault::store_operation, "store_operations"},
                                                    {fault::chip_write, "chip_writes"}};
    return names.at(kind);
}

std::ostream& operator<<(std::ostream& out, const sweep& each) {
    return out << kind_name(each.kind) << " on " << each.card;
}

std::string name_of(const TestParamInfo<sweep>& each) {
    std::string name = kind_name(each.param.kind) + "_on_" + each.param.card;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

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

class FailureSweep : public Sweep, public WithParamInterface<sweep> {
protected:
    void SetUp() override { set_up(GetParam().card); }

    // The story with the failure, judged after each act. With `goes_on`, the distributor then takes it apart.
    int story_failing_at(unsigned nth, bool goes_on) {
        acts_done() = 0;
        return life([&] {
            first_start();
            fail(GetParam().kind, nth);
            std::string complaints = tell_story("in the story");
            const bool has_failed = stop_failing(GetParam().kind);
            if (goes_on) complaints += take_apart("after the take-apart");
            return verdict_on(complaints, has_failed);
        });
    }

    // On the store that the life before left, and the rest of the story if it ended before the end. After a life
    // that ended midway, the rest of the story starts with what it had not acknowledged; once it is told after a
    // kill, the chip holds what it holds when nothing fails.
    int restart_failing_at(unsigned nth, bool after_an_end = false) {
        return life([&] {
            fail(GetParam().kind, nth);
            start();
            const bool has_failed = stop_failing(GetParam().kind);
            std::string complaints = unsound("after the restart", !after_an_end || acts_done() == story_.acts.size());
            const bool had_context_one = !ended_without_context_one();
            complaints += tell_story("in the rest of the story");
            const std::string forwarding = routes_and_ports(chip().listing);
            if (GetParam().kind == fault::chip_write && !has_failed && had_context_one &&
                forwarding != routes_and_ports(listing_at_the_end_))
                complaints += "after the rest of the story:\n" + forwarding + "where nothing failing left\n" +
                              routes_and_ports(listing_at_the_end_);
            complaints += take_apart("after the restart and the take-apart");
            return verdict_on(complaints, has_failed);
        });
    }

    // Whether the life before ended while context 1 was deleted and not yet made again. Its files hold the DIs of
    // every context, so what was acknowledged meanwhile is not durable (the README says so): the other contexts may
    // come back without routes whose DI only memory held.
    bool ended_without_context_one() {
        const size_t next = acts_done();
        if (next == 0 || next >= story_.acts.size()) return false;
        const act& before = story_.acts[next - 1];
        return before.what == act::erase && before.context == 1;
    }
};

std::vector<sweep> every_sweep() {
    std::vector<sweep> all;
    for (const fault kind :
         {fault::allocation, fault::chip_request, fault::chip_answer, fault::store_operation, fault::chip_write}) {
        for (const char* card : {"line", "corvet-line", "k5z", "fabric", "pelmo2"}) {
            // This fabric module takes no route of the story, so nothing answers.
            if (kind != fault::chip_answer || std::string(card) != "fabric") all.push_back({kind, card});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(, FailureSweep, ValuesIn(every_sweep()), name_of);

TEST_P(FailureSweep, InTheStory) {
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

TEST_P(FailureSweep, InTheRestart) {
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

}  // namespace
}  // namespace harness
