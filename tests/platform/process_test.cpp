/*
 * Starts real programs through platform::start_process and checks what reaches them and what
 * wait_for_process returns. Most cases are small shell scripts whose exit status carries the
 * result.
 */
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace {

int run_shell(const std::string& script, const std::vector<std::string>& extra = {}) {
    // The second "sh" becomes the script's $0, so the extra arguments start at $1 and $# counts
    // only them.
    std::vector<std::string> arguments = {"sh", "-c", script, "sh"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    int error = 0;
    const platform::ProcessId process = platform::start_process("/bin/sh", arguments, error);
    EXPECT_NE(process, 0) << "error " << error;
    // A failed start gives -2, which cannot be confused with the -1 expected for a killed process.
    return process == 0 ? -2 : platform::wait_for_process(process);
}

TEST(Process, TheProgramGetsItsArgumentsAndItsExitStatusComesBack) {
    struct Case {
        const char* script;
        std::vector<std::string> arguments;
        int status;
    };
    // In the third case $# is 3 because the empty argument counts and "b c" stays whole. The last
    // script kills itself and so has no exit status.
    const Case cases[] = {
        {"exit 0", {}, 0},
        {"exit 3", {}, 3},
        {"exit $#", {"a", "b c", ""}, 3},
        {"[ \"$2\" = 'b c' ] && [ -z \"$3\" ]", {"a", "b c", ""}, 0},
        {"kill -KILL $$", {}, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(run_shell(c.script, c.arguments), c.status) << c.script;
}

TEST(Process, OnlyTheStandardStreamsReachTheNewProcess) {
    // Opened without close-on-exec: a plain exec would hand it on.
    const int fd = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 3);
    const std::string path = "/proc/self/fd/";
    // Status 1 means the descriptor leaked into the shell, 2 that standard error is missing, and 0
    // that neither happened.
    EXPECT_EQ(run_shell("[ -e " + path + std::to_string(fd) + " ] && exit 1; [ -e " + path + "2 ] || exit 2"), 0);
    ::close(fd);
}

TEST(Process, AMissingProgramIsRefusedWithTheSystemsError) {
    int error = 0;
    EXPECT_EQ(platform::start_process("/nonexistent/program", {"program"}, error), 0);
    EXPECT_EQ(error, ENOENT);
    EXPECT_EQ(platform::wait_for_process(::getpid()), -1) << "this process is no child of itself";
}

} // namespace
