#pragma once

// How the runtime shows the user an error and how it ends the program after
// one it cannot go on from.

#include <string>

namespace tarnix::detail {

void report_error(const std::string& text);
[[noreturn]] void fatal_exit(const char* file, int line, const char* function, int status);

} // namespace tarnix::detail
