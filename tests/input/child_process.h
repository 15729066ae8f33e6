#pragma once

// Runs one test of this same program in a fresh process, for state that a
// process builds once (the profile table is append-only).

#include <cstdlib>
#include <string>

#include <unistd.h>

namespace kvn_test {

inline std::string self_path() {
    char buffer[4096];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The exit status of `<this program> --gtest_filter=<test>` with the given
// environment assignments ("NAME=value ...") in front.
inline int run_child_test(const std::string& test, const std::string& environment) {
    const std::string command = environment + " '" + self_path() + "' --gtest_filter=" + test + " > /dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace kvn_test
