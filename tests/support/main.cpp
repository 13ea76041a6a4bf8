// Each test needs a process of its own. CTest gives it one; run by hand with several, this program does.

#include <gmock/gmock.h>
#include <unistd.h>

#include "tests/support/embedded.h"

namespace {

// Starts this same program again with a filter for one test, such as --gtest_filter=Suite.Case.
// execl returns only when it fails; its -1 then becomes exit status 255, which counts as a failed
// test.
bool passes_alone(const testing::TestInfo& test) {
    const std::string filter = std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
    return harness::in_child_process(
               [&] { return execl("/proc/self/exe", "tarvik-tests", filter.c_str(), nullptr); }) == 0;
}

class one_process_each : public testing::EmptyTestEventListener {
    void OnTestProgramStart(const testing::UnitTest& all) override {
        // Ends the recursion: a copy started by passes_alone has a single test selected and runs
        // it itself.
        if (all.test_to_run_count() <= 1) return;
        int failures = 0;
        for (int s = 0; s < all.total_test_suite_count(); ++s) {
            const testing::TestSuite& suite = *all.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const testing::TestInfo& test = *suite.GetTestInfo(t);
                if (test.should_run() && !passes_alone(test)) ++failures;
            }
        }
        std::printf("%d of %d tests failed\n", failures, all.test_to_run_count());
        // Exits before the framework reaches its first test, so the parent runs none of them in
        // its own process.
        std::exit(failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
    }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleMock(&argc, argv);
    testing::UnitTest::GetInstance()->listeners().Append(new one_process_each);
    return RUN_ALL_TESTS();
}
