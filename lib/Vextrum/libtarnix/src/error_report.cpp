/*
 * Logs errors, shows them through an optional message box hook, and ends the process at once when
 * it cannot go on.
 */
#include "tarnix/error_report.h"

#include <cstdio>
#include <cstdlib>

#include "platform/log.h"

namespace tarnix {

namespace {
MessageBoxFunction* g_message_box = nullptr;
} // namespace

void set_message_box(MessageBoxFunction* function) { g_message_box = function; }

void report_error(const char* text) {
    platform::log_error("%s", text);
    if (g_message_box != nullptr) {
        g_message_box(text);
    }
}

void fatal_exit(const char* file, int line, const char* function, int status) {
    platform::log_error("Exiting with exit status '%i'. Function %s, at file %s:%i", status, function, file, line);
    // Other threads keep running: no exit handlers, no static destructors.
    exit_now(status);
}

// _Exit need not flush stdio buffers, so both streams are flushed by hand to keep the last log
// lines.
void exit_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace tarnix
