#pragma once

// Errors the user should see, and the exit for errors the runtime can't go on from.

#include "omnivale/callbacks.h"

namespace omnivale::error_handling {

void set_callbacks(const Callbacks& callbacks);
// Any thread: writes the text and a line feed to standard error, then hands it
// to the message-box callback. Returns; ends nothing.
void message_box(const char* text);
// Writes "Exiting with exit status '<status>'. Function <function>, at file
// <file>:<line>" to standard error and ends the process at once, without static
// destructors.
[[noreturn]] void quick_exit(const char* file, int line, const char* function, int status);

} // namespace omnivale::error_handling
