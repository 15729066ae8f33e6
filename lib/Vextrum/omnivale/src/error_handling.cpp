// Errors the user should see, and the process exit for errors the runtime
// cannot go on from: the runtime's one error report, with the host's message box.

#include "omnivale/error_handling.h"

#include "tarnix/error_report.h"

namespace omnivale::error_handling {

void set_callbacks(const Callbacks& set) { tarnix::set_message_box(set.message_box); }

void message_box(const char* text) { tarnix::report_error(text); }

void quick_exit(const char* file, int line, const char* function, int status) {
    tarnix::fatal_exit(file, line, function, status);
}

} // namespace omnivale::error_handling
