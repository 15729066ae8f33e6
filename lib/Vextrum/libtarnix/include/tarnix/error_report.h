#pragma once

// How the runtime shows the user an error, and how it ends the program after
// one it cannot go on from. Every library of the runtime reports through
// these; the console OS installs the host's message box here.

#include <string>

namespace tarnix {

// The host's message box; null shows errors on standard error only.
using MessageBoxFunction = void(const char* text);
// Once, before any thread that may report exists.
void set_message_box(MessageBoxFunction* message_box);

// Any thread: writes the text and a line feed to standard error, then hands it
// to the message box. Returns; ends nothing.
void report_error(const char* text);
inline void report_error(const std::string& text) { report_error(text.c_str()); }

// Writes "Exiting with exit status '<status>'. Function <function>, at file
// <file>:<line>" to standard error and ends the process with exit_now.
[[noreturn]] void fatal_exit(const char* file, int line, const char* function, int status);

// Ends the process with `status` after flushing standard output. Other threads
// may still be running, so no exit handlers or static destructors run.
[[noreturn]] void exit_now(int status);

} // namespace tarnix
