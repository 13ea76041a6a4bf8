// Fails the Nth allocation, chip request, chip answer or store operation, for every N, in a story with every type
// of record and in the restart after it.

#include "tarvik_frame/exits.h"
#include "tests/support/audit.h"
#include "tests/support/fixtures.h"
#include "tests/support/scenario.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

namespace harness {
namespace {

// How a life ends when it gets as far as its own verdict.
enum verdict { SURVIVED = 100, NOTHING_FAILED, UNSOUND };

struct sweep {
    const char* name;
    fault kind;
    const char* card;
};

class FailureSweep : public Embedded, public WithParamInterface<sweep> {
protected:
    void SetUp() override {
        use_card(GetParam().card);
        // The arguments of trace lines are code too.
        set_setting("TARVIK_TRACE", "1");
        // The exit status is the only thing that a life can hand back.
        blocks_when_empty_ = life([&] {
            first_start();
            start_over(peers());
            return static_cast<int>(tracked_blocks());
        });
    }

    // Hundreds of starts would bury a complaint under their console lines.
    static int life(const std::function<int()>& story) {
        return in_child_process([&] { return std::freopen("/dev/null", "w", stdout) ? story() : UNSOUND; });
    }

    void first_start() {
        set_setting("TARVIK_RESTART", "stateless");
        start();
    }

    void tell_story() {
        peers().create_context(1);
        for (const auto& records : every_record_type()) send(records);
    }

    static int complain(const std::string& text) {
        std::fputs(text.c_str(), stderr);
        return UNSOUND;
    }

    static int check_counts() {
        const bool has_failed = stop_failing(GetParam().kind);
        const std::string complaints = miscounts();
        return !complaints.empty() ? complain(complaints) : has_failed ? SURVIVED : NOTHING_FAILED;
    }

    // Whatever state the failure left, everything can be used again and then be taken apart.
    int check_counts_and_leaks() {
        const int result = check_counts();
        tell_story();
        start_over(peers());
        if (tracked_blocks() > static_cast<size_t>(blocks_when_empty_)) return complain("tracked blocks leaked\n");
#ifdef __SANITIZE_ADDRESS__
        if (__lsan_do_recoverable_leak_check() != 0) return UNSOUND;
#endif
        return result;
    }

    int story_failing_at(unsigned nth, const std::function<int()>& check) {
        return life([&] {
            first_start();
            fail(GetParam().kind, nth);
            tell_story();
            return check();
        });
    }

    int restart_failing_at(unsigned nth) {
        return life([&] {
            fail(GetParam().kind, nth);
            start();
            return check_counts_and_leaks();
        });
    }

    static constexpr unsigned never = UINT_MAX;

private:
    int blocks_when_empty_ = 0;
};

INSTANTIATE_TEST_SUITE_P(, FailureSweep,
                         Values(sweep{"allocations", fault::allocation, "line"},
                                sweep{"allocations_on_a_fabric_module", fault::allocation, "pelmo2"},
                                sweep{"chip_requests", fault::chip_request, "line"},
                                sweep{"chip_requests_on_a_fabric_module", fault::chip_request, "pelmo2"},
                                sweep{"chip_requests_on_a_corvet", fault::chip_request, "corvet-line"},
                                sweep{"chip_answers", fault::chip_answer, "line"},
                                sweep{"store_operations", fault::store_operation, "line"}),
                         [](const auto& each) { return each.param.name; });

TEST_P(FailureSweep, InTheStory) {
    for (unsigned nth = 1;; ++nth) {
        SCOPED_TRACE(formatted("operation %u fails", nth));
        const int result = story_failing_at(nth, [&] { return check_counts_and_leaks(); });
        if (result == NOTHING_FAILED && nth > 1) return;
        ASSERT_EQ(result, SURVIVED);

        // Once more, to restart on the store that the failure left.
        ASSERT_EQ(story_failing_at(nth, check_counts), SURVIVED);
        ASSERT_EQ(restart_failing_at(never), NOTHING_FAILED);
    }
}

TEST_P(FailureSweep, InTheRestart) {
    for (unsigned nth = 1;; ++nth) {
        SCOPED_TRACE(formatted("operation %u fails", nth));
        ASSERT_EQ(story_failing_at(never, check_counts), NOTHING_FAILED);
        const int result = restart_failing_at(nth);
        if (result == NOTHING_FAILED) return;
        ASSERT_THAT(result, AnyOf(SURVIVED, TARVIK_EXIT_DATABASE, TARVIK_EXIT_UNAVAILABLE));
    }
}

}  // namespace
}  // namespace harness
