// Errors the user should see, and the process exit for errors the runtime
// cannot go on from.

#include "omnivale/error_handling.h"

#include <cstdio>

#include "tarnix/traps.h"

namespace omnivale::error_handling {

namespace {
Callbacks callbacks;
} // namespace

void set_callbacks(const Callbacks& set) { callbacks = set; }

void message_box(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    if (callbacks.message_box != nullptr) {
        callbacks.message_box(text);
    }
}

void quick_exit(const char* file, int line, const char* function, int status) {
    std::fprintf(stderr, "Exiting with exit status '%i'. Function %s, at file %s:%i\n", status, function, file, line);
    // Other threads keep running: no exit handlers, no static destructors.
    tarnix::exit_now(status);
}

} // namespace omnivale::error_handling
