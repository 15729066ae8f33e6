#pragma once

// The game whose mods the mod menu lists and whose game modes the launcher
// offers: the mod game id of the game the player last looked at on the
// launcher. Empty until the launcher (or the program) sets it.
//
// Threads: any. The program may set it at start-up on the main thread; the
// launcher sets it and the menus read it on the UI thread. The mod menu keeps it.

#include <string>

namespace tarnixui {

void update_game_mod_id(const std::string& mod_game_id);
std::string get_game_mod_id();

} // namespace tarnixui
