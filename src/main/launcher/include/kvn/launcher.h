#pragma once

// The launcher's content: the heading with the program's name, one start
// entry per game whose ROM is stored, "Load ROM" or "Change ROM", "Settings",
// "Add to Steam" and "Exit", and what each of them does. "Add to Steam" runs
// on the Steam worker; its result is shown by the per-frame poll.
//
// Threads: register_launcher on the main thread before the UI exists;
// everything else on the UI thread, with the launcher's context open (the ROM
// action opens it itself when it is not).

#include <cstddef>

#include "kvn/steam/shortcut.h"

namespace tarnixui {
class Element;
class LauncherMenu;
} // namespace tarnixui

namespace kvn {

// One start entry: the game (an index into the game table, in registration
// order) and the entry's own label.
struct LaunchEntry {
    std::size_t game;
    const char* label;
};
inline constexpr LaunchEntry launch_entries[] = {
    {1, "Translation"},
    {0, "Japanese"},
};

inline constexpr char steam_prompt_header[] = "Add to Steam";

// Installs build_menu as the launcher's init callback, and follow_stored_roms
// and poll_steam_result as its per-frame one. Start-up calls it once, before
// the UI starts.
void register_launcher();

// Fills the launcher: the heading (made once, then only moved) and a fresh
// column of options.
void build_menu(tarnixui::LauncherMenu* menu);
// Per frame: builds the menu again when the games with a stored ROM are no
// longer those it offers (a copy that failed at game start was removed).
void follow_stored_roms(tarnixui::LauncherMenu* menu);
// The heading build_menu made; null before the first call.
tarnixui::Element* launcher_title();

// The action of "Load ROM" and "Change ROM": picks a file and offers it to
// each game in turn.
void load_rom();

void on_add_to_steam();
// Per frame: shows the worker's result once it is there.
void poll_steam_result(tarnixui::LauncherMenu* menu);
void show_steam_result(const steam::Result& result);

} // namespace kvn
