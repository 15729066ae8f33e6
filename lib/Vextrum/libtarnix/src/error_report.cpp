#include "tarnix/error_report.h"

#include <cstdio>
#include <cstdlib>

namespace tarnix {

namespace {
MessageBoxFunction* message_box = nullptr;
} // namespace

void set_message_box(MessageBoxFunction* function) { message_box = function; }

void report_error(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    if (message_box != nullptr) {
        message_box(text);
    }
}

void fatal_exit(const char* file, int line, const char* function, int status) {
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
    // Other threads keep running: no exit handlers, no static destructors.
    exit_now(status);
}

void exit_now(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(status);
}

} // namespace tarnix
