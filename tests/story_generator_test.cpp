// Stories that nobody wrote, each drawn from its seed with one failure or kill at a random operation, judged as the
// failure sweep judges: against what the same story does with nothing failing. `make soak` tells as many as asked.

#include "tests/support/stories.h"

namespace harness {
namespace {

class DrawnStory : public Sweep, public WithParamInterface<uint32_t> {
protected:
    void SetUp() override {
        drawn_ = story_of_seed(GetParam());
        learn(drawn_.swept, drawn_.told);
    }

    drawn_story drawn_;
};

INSTANTIATE_TEST_SUITE_P(, DrawnStory, ValuesIn(story_seeds()),
                         [](const TestParamInfo<uint32_t>& each) { return formatted("seed_%u", each.param); });

TEST_P(DrawnStory, ComesThroughItsFailure) {
    SCOPED_TRACE(
        formatted("told again by: TARVIK_STORY_SEEDS=%u build/release/bin/tarvik-tests "
                  "--gtest_filter='DrawnStory.*'",
                  GetParam()));
    fail_the_story_once(drawn_.at);
}

}  // namespace
}  // namespace harness
