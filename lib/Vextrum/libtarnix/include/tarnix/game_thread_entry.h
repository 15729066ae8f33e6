#pragma once

#include <cstdint>

#include "tarnix/register_context.h"

namespace tarnix {

// Runs the entry routine of a game thread on the calling host thread: a fresh
// all-zero context with a0 = arg and sp = the stack pointer, the running game's
// per-thread start callback, then the function loaded at `entry`.
void run_game_thread_entry(std::uint8_t* rdram, std::uint32_t entry, std::uint32_t arg, std::uint32_t sp);

// The context the Game Start Thread and every game thread begin with.
void init_entry_context(RegisterContext& ctx);

} // namespace tarnix
