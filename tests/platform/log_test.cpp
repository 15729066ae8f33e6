/*
 * Checks the logging functions by capturing standard error: each report is a single ended line,
 * even when it is cut or when threads write at once. Fatal paths run in death tests, where a child
 * process does the aborting.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/log.h"

namespace {

// The macro expands in just one place here, so repeated calls of this function count as the same
// site.
void log_from_one_site() { KVN_LOG_ERROR_ONCE("the site's one report"); }

} // namespace

TEST(Log, WritesEachReportAsOneWholeLine) {
    testing::internal::CaptureStderr();
    platform::log_error("Unable to open %s (%d).", "mods", 2);
    std::string long_text(5000, 'x');
    platform::log_error("%s", long_text.c_str());
    std::string out = testing::internal::GetCapturedStderr();

    // The first report is 25 characters with its newline, so the second one starts at index 25.
    EXPECT_EQ(out.substr(0, 25), "Unable to open mods (2).\n");
    std::string second = out.substr(25);
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(second.back(), '\n');
    EXPECT_LT(second.size(), long_text.size());  // cut, but still one ended line
    // The first character that is not 'x' is the closing newline: nothing else was added where the
    // text was cut.
    EXPECT_EQ(second.find_first_not_of('x'), second.size() - 1);
}

TEST(Log, LinesFromManyThreadsNeverInterleave) {
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    // Eight threads, 'a' to 'h', write 50 lines each, so 400 lines are expected.
    for (char letter = 'a'; letter < 'a' + 8; ++letter) {
        threads.emplace_back([letter] {
            std::string text(300, letter);
            for (int i = 0; i < 50; ++i) platform::log_error("%s", text.c_str());
        });
    }
    for (auto& thread : threads) thread.join();
    std::string out = testing::internal::GetCapturedStderr();

    std::size_t lines = 0;
    for (std::size_t start = 0; start < out.size(); ++lines) {
        std::size_t end = out.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string line = out.substr(start, end - start);
        // The length catches split or joined lines; the check below catches letters of two threads
        // in one line.
        ASSERT_EQ(line.size(), 300u);
        EXPECT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "mixed line: " << line;
        start = end + 1;
    }
    EXPECT_EQ(lines, 8u * 50u);
}

TEST(Log, AnOnceSiteReportsOnlyItsFirstCall) {
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) log_from_one_site();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "the site's one report\n");
}

TEST(LogDeathTest, AFailedAssertionNamesItsConditionAndPlaceAndAborts) {
    int frames = 2;
    // The pattern accepts any line number, so edits that move this line do not break the test.
    EXPECT_DEATH(KVN_ASSERT(frames == 3), "log_test.cpp:[0-9]+: assertion failed: frames == 3");
    EXPECT_DEATH(platform::fatal_error("no room for %d frames", frames), "no room for 2 frames");
}
