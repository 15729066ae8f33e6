/*
 * Starts a program with posix_spawn and collects its exit status with waitpid.
 */
#include "platform/process.h"

#include <cerrno>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace platform {

ProcessId start_process(const std::filesystem::path& path, const std::vector<std::string>& arguments, int& error) {
    // argv takes pointers to writable characters, so they point into copies, which must stay
    // unchanged until the spawn returns.
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    argv.reserve(copies.size() + 1);
    for (std::string& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (const int e = posix_spawn_file_actions_init(&actions); e != 0) {
        error = e;
        return 0;
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    // posix_spawn returns its error number, so `error` is filled from the result and not from
    // errno.
    const int e = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) {
        error = e;
        return 0;
    }
    return pid;
}

int wait_for_process(ProcessId process) {
    int status = 0;
    while (waitpid(process, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace platform
