#pragma once

// The program's message boxes, each in a process of its own: the program
// started again with `message_box_argument` (kvn/program.h), the box's kind, its title and its text,
// which shows SDL's box and ends once it is closed. SDL makes its box in a
// copy of the calling process (a fork without exec), and that copy holds
// every lock another thread held at that moment, the allocator's among them:
// its first allocation can then wait for ever, with no box and no answer. A
// new process has one thread.

#include <cstdint>

#include "kvn/program.h"

namespace kvn::program {

// The box in a new process, waited for: 0 once the player has closed it, -1
// when it could not open (an X server without the fonts it draws with) or the
// process did not start. `sdl_flags` is SDL's box kind
// (SDL_MESSAGEBOX_ERROR, ...). Any thread.
int show_box_in_own_process(std::uint32_t sdl_flags, const char* title, const char* text);

// What the process started with message_box_argument runs: the box, then the end of
// the process with status 0 when it showed, 1 when it could not.
[[noreturn]] void run_box_process(int argc, char** argv);

} // namespace kvn::program
