#include "error_report.h"

#include <cstdio>

#include "tarnix/traps.h"

namespace tarnix::detail {

// Until the console OS's error reporting is linked in, errors go to standard error.
void report_error(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

void fatal_exit(const char* file, int line, const char* function, int status) {
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
    exit_now(status);
}

} // namespace tarnix::detail
