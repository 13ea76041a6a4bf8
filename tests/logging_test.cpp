// Log lines and where each kind goes, the error word, tracked memory, and the debug engine's hook.

#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tarvik_base/errors.h"
#include "tarvik_base/log.h"
#include "tarvik_base/memory.h"
#include "tarvik_frame/debug.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

using namespace std::string_literals;

// Mode 0600, expected of the live log and of the one moved aside.
constexpr auto owner_only = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;

// A file that cannot be opened reads as an empty string, so a comparison with known text fails
// then too.
std::string contents_of(const std::string& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), {}};
}

class Logging : public Embedded {
protected:
    // The event history records by kind; the tests below read errors and traces back from it, so
    // both kinds are switched on first.
    void SetUp() override {
        start();
        for (const auto kind : {TARVIK_LOG_ERROR, TARVIK_LOG_TRACE}) {
            dakor_hist_set_event_subtype(TARVIK_EVENT_ID, kind, true);
        }
    }
};

TEST_F(Logging, LineStartsWithTheTimeAndItsPlaceInTheSource) {
    // The argument is itself a conversion, and must come out as a literal %d: text that was
    // formatted once may not serve as a format again.
    TARVIK_ERROR("100%% of %s\n", "%d");
    // Has to stay directly below the logging call, since the expected line number is counted back
    // from here.
    const int line = __LINE__ - 1;
    std::tm now{};
    // The expected time comes from mfib_localtime instead of the clock, so a second that passes in
    // between cannot fail the test.
    localtime_r(&mfib_localtime, &now);
    // January is month 0.
    EXPECT_EQ(take_log(), formatted("%02d%02d %02d:%02d:%02d mfib: TestBody(%d) 100%% of %%d\n", now.tm_mon,
                                    now.tm_mday, now.tm_hour, now.tm_min, now.tm_sec, line));
    EXPECT_EQ(event_history().back(), formatted("TestBody(%d):ERROR: 100%% of %%d\n", line));
}

TEST_F(Logging, SwitchesSilenceOnlyWhatIsTheirs) {
    // Counts how often the macros evaluate their arguments. A line that is switched off must not
    // evaluate them, so the count stays 0.
    int evaluated = 0;
    TARVIK_TRACE("off %d", ++evaluated);
    TARVIK_HISTORY(TARVIK_LOG_INFO, "off %d", ++evaluated);
    EXPECT_EQ(evaluated, 0);

    mfib_disable_tracing = 0;
    // Stops the file alone: the trace still reaches the history.
    flog_disable = 1;
    TARVIK_TRACE("no file");
    EXPECT_THAT(event_history().back(), EndsWith("):TRACE: no file"));
    flog_disable = 0;
    TARVIK_HISTORY(TARVIK_LOG_WARNING, "history only");
    EXPECT_EQ(event_history().back(), "history only");
    // Neither line may have created the file: the first was kept from it by flog_disable, the
    // second goes to the history by its macro.
    EXPECT_FALSE(std::filesystem::exists(mfib_file_name));

    TARVIK_TRACE("on");
    EXPECT_THAT(take_log(), EndsWith(") on"));
}

TEST_F(Logging, LongTextIsCut) {
    // The two limits count differently: the file keeps 1023 characters after the prefix, the
    // history 511 with its prefix included.
    TARVIK_ERROR("%s", std::string(5000, '#').c_str());
    EXPECT_THAT(take_log(), EndsWith(") " + std::string(1023, '#')));
    EXPECT_THAT(event_history().back(), SizeIs(511));
}

TEST_F(Logging, FileThatCannotBeOpenedSafelyIsTriedAgain) {
    // A directory under the log's name makes the open fail. It is removed again so that the links
    // below can take the name.
    std::filesystem::create_directory(mfib_file_name);
    TARVIK_ERROR("lost");
    std::filesystem::remove(mfib_file_name);

    // Links to a file outside, and to one that is missing.
    const std::string outside = folder.path() + "-outside";
    std::ofstream(outside) << "untouched";
    for (const std::string& target : {outside, outside + "-missing"}) {
        std::filesystem::create_symlink(target, mfib_file_name);
        TARVIK_ERROR("lost");
        std::filesystem::remove(mfib_file_name);
    }
    // The log must not follow a link: an existing target keeps its text, and a missing one is not
    // created.
    EXPECT_EQ(contents_of(outside), "untouched");
    EXPECT_FALSE(std::filesystem::exists(outside + "-missing"));
    std::filesystem::remove(outside);

    // With the name free again the next line opens the file. Lines that failed earlier are
    // dropped, not held back for it.
    TARVIK_ERROR("kept");
    EXPECT_THAT(take_log(), AllOf(EndsWith("kept"), Not(HasSubstr("lost"))));
    EXPECT_EQ(std::filesystem::status(mfib_file_name).permissions(), owner_only);
}

TEST_F(Logging, FileMovesAsideInItsFolderAfterTwentyMebibytesAndStartsAfresh) {
    // A link at the name it moves to is replaced, not written through.
    const std::string rotated = folder.path() + "/mfib_log_pid_0";
    const std::string outside = folder.path() + "-outside";
    std::ofstream(outside) << "untouched";
    std::filesystem::create_symlink(outside, rotated);

    TARVIK_ERROR("first");
    // Moves to 200 bytes below 20 MiB, or 20971320, without writing that much. "fits" ends below
    // the limit; the next text is padded to 200 characters and crosses it with its prefix. The
    // first line is needed to have the stream open.
    std::fseek(mfib_log_fp, (20 << 20) - 200, SEEK_SET);
    TARVIK_ERROR("fits");
    EXPECT_TRUE(std::filesystem::is_symlink(rotated));
    TARVIK_ERROR("%200s", "last");
    EXPECT_FALSE(std::filesystem::is_symlink(rotated));
    // The line that crosses the limit still goes into the old file, which moves aside only
    // afterwards and so ends up larger than 20 MiB.
    EXPECT_GT(std::filesystem::file_size(rotated), 20 << 20);
    EXPECT_EQ(std::filesystem::status(rotated).permissions(), owner_only);
    EXPECT_EQ(contents_of(outside), "untouched");
    std::filesystem::remove(outside);

    TARVIK_ERROR("fresh");
    // The expression has to match the whole log, so nothing of the old file may precede the new
    // line.
    EXPECT_THAT(take_log(), MatchesRegex("[^)]+\\) fresh"));
}

TEST_F(Logging, FailedAllocationNamesItsCaller) {
    fail(fault::allocation);
    // The warning goes to standard output, not to the log file, which has to stay empty. The size
    // 8 in it is that of the uint64_t asked for.
    internal::CaptureStdout();
    EXPECT_EQ(make_tracked<uint64_t>(TARVIK_MEM_tarvik_hw_ptr_t), nullptr);
    const int line = __LINE__ - 1;
    EXPECT_EQ(internal::GetCapturedStdout(),
              formatted("Warning! Malloc Failure in %s[%d] for size 8\n", __FILE__, line));
    EXPECT_EQ(event_history().back(), "TestBody: Malloc error.\n");
    EXPECT_EQ(take_log(), "");
}

TEST(MemoryTypes, AreFoundByIdAndByNameInAnyCase) {
    EXPECT_STREQ(__ipfib_mem_type_t_find(106), "TARVIK_MEM_tarvik_info_t");
    EXPECT_EQ(__ipfib_mem_type_t_find(117), nullptr);
    EXPECT_EQ(__ipfib_mem_type_t_str2enum("tarvik_mem_tarvik_di_t"), 20);
    // The name has to match in full: one that lacks the final "_t" gives 0, just as an unknown id
    // gives a null pointer.
    EXPECT_EQ(__ipfib_mem_type_t_str2enum("tarvik_mem_tarvik_di"), 0);
}

TEST(ErrorWord, HoldsTheLastCodeThatHasACounter) {
    // The class is in the upper part and the code in the lower: 25 is 0x19, hence 0x820019. Code
    // 26 has no counter, so the next call changes nothing and returns the same word.
    EXPECT_EQ(tarvik_count_warning(25), 0x820019);
    EXPECT_EQ(tarvik_count_error(26), 0x820019);
    EXPECT_FALSE(tarvik_is_error(tarvik_errnum));
    EXPECT_TRUE(tarvik_is_failure(tarvik_errnum));

    EXPECT_EQ(tarvik_count_error(25), 0x830019);
    EXPECT_TRUE(tarvik_is_error(tarvik_errnum));
    tarvik_clear_errnum();
    EXPECT_FALSE(tarvik_is_failure(tarvik_errnum));
    // One warning and one error were counted under the same code; clearing the word does not reset
    // the counter.
    EXPECT_EQ(tarvik_errors[25], 2);
}

TEST(DebugEngine, AnswersEachWordAndSurvivesAPeerThatIsGone) {
    // The answers contain null characters, which the s suffix keeps; a string built from a plain
    // literal would end at the first one.
    const std::string info = "System info:\n\0  No information to be printed\n\0\n\0\n\0"s;
    const std::string refusal = "(Error) Incorrect command syntax\n\0\n\0"s;
    // The command is four bytes, highest first: 1 and 3 are answered, 2 is refused. {1, 0, 0, 0}
    // would be 1 in the other byte order and has to be refused, as is a command of a single byte.
    const std::pair<byte_buffer, std::string> commands[] = {
        {{0, 0, 0, 1}, info}, {{0, 0, 0, 3}, info}, {{0, 0, 0, 2}, refusal}, {{1, 0, 0, 0}, refusal}, {{0}, refusal}};
    for (const auto& [command, expected] : commands) {
        int ends[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        ASSERT_EQ(tarvik_debug_eng_print_all(ends[0], command), 2);
        char text[200];
        EXPECT_EQ(std::string(text, read(ends[1], text, sizeof text)), expected);

        // Writing to a socket whose peer has closed raises SIGPIPE, which ends a process by
        // default. The call has to return -1 instead.
        close(ends[1]);
        EXPECT_EQ(tarvik_debug_eng_print_all(ends[0], command), -1);
        close(ends[0]);
    }
}

}  // namespace
}  // namespace harness
