#pragma once

// The runtime's start on the program's main thread, the choice of a game, and
// the Game Start Thread that boots the chosen game.

#include <string>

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

} // namespace tarnix
