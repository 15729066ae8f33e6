#pragma once

// The Game Start Thread and the game lists of the command line, apart from
// start(): start.cpp runs them, the tests call them one by one.

#include <cstdint>
#include <vector>

#include "omnivale/callbacks.h"
#include "mods/mod_manager.h"
#include "tarnix/register_context.h"

namespace tarnix {

void print_game_list();
void print_game_mode_list(const std::vector<mods::ModDetails>& mods);

void game_start_thread_func(std::uint8_t* rdram, omnivale::WindowHandle window);
// One attempt at starting the chosen game. False when it went back to the
// launcher (game state 0) and the thread should wait for another choice.
bool run_game_start(std::uint8_t* rdram, RegisterContext* ctx);

} // namespace tarnix
