#pragma once

// Choosing the game's ROM from the launcher: the native picker, the runtime's
// check, and one message per refusal.

#include <tarnix/game_registry.h>

#include <functional>
#include <optional>
#include <string>

namespace tarnixui {

// The message shown for a result of tarnix::select_rom; none for an accepted
// ROM and for codes this program does not know.
std::optional<std::string> rom_selection_message(tarnix::RomValidationError result);

// Opens the picker; a chosen file goes to tarnix::select_rom for the game. A
// refusal shows its message (through show_error_message). `done` runs exactly
// once, with true only when the ROM was accepted and stored.
void select_rom_file(const std::string& game_id, const std::function<void(bool)>& done);

} // namespace tarnixui
