#pragma once

// A stack of its own for signal handlers on each thread. A handler that runs
// on the thread's stack cannot run once that stack has overflowed, so without
// one a stack overflow ends the process with no report. The system keeps the
// setting per thread: every thread that runs program code calls this at its
// start.

#include <cstddef>

namespace platform {

// Room for a crash report: its formatting, the stack walk and the message box,
// whose window-system calls are deep. Only the pages a handler touches take
// memory.
inline constexpr std::size_t signal_stack_size = 1024 * 1024;

// Gives the calling thread its own signal stack, with a guard page below it,
// until the thread ends; the stack it had before is put back then. A second
// call on the same thread does nothing. False when no memory was to be had.
bool add_signal_stack();

} // namespace platform
