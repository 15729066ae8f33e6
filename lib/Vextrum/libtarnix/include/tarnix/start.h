#pragma once

// The runtime's start on the program's main thread, the choice of a game, and
// the Game Start Thread that boots the chosen game.

#include <cstdint>
#include <string>
#include <vector>

#include "omnivale/callbacks.h"
#include "tarnix/mods.h"
#include "tarnix/register_context.h"
#include "tarnix/start_config.h"

namespace tarnix {

// Returns when the program is quitting (at once when RAM cannot be had).
void start(const StartConfig& config);

// Any thread: choose a game (state 1) and wake the Game Start Thread.
void start_game(const std::string& game_id, const std::string& game_mode);
// Any thread: set the exit flag; a state of 0 becomes 2; forget the chosen game.
void quit();
// The chosen game's id; throws std::runtime_error before a game was chosen.
std::string get_current_game();
std::string get_current_game_mode();

// "--game" and "--game-mode", with their messages on standard error.
void handle_game_arguments(int argc, char** argv);
void print_game_list();
void print_game_mode_list(const std::vector<mods::ModDetails>& mods);

void game_start_thread_func(std::uint8_t* rdram, omnivale::WindowHandle window);
// One attempt at starting the chosen game. False when it went back to the
// launcher (game state 0) and the thread should wait for another choice.
bool run_game_start(std::uint8_t* rdram, RegisterContext* ctx);

} // namespace tarnix
