#pragma once

// The binding scan: the next key, mouse button, controller button or axis
// direction becomes one binding slot of one player's profile.
//
// Threads: the controls page starts a scan on the UI's thread and reads
// whether it still runs; the event pump ends it on the main thread. The whole
// state is one atomic word, so every reader sees one consistent state and an
// end only applies to the scan it was meant for.

#include <cstdint>

#include <SDL.h>

#include <tarnixinput/game_input.h>

namespace tarnixinput {

// Stores the target without validating it.
void start_input_scan(std::int32_t player, GameInput input, std::int32_t slot, std::uint32_t device_kind);
void cancel_input_scan();
// Stores the binding in the scanned slot, then ends the scan as a cancel does.
void finish_input_scan(InputBinding binding);
bool is_scanning_input();
std::uint32_t get_scan_device_kind(); // 0 controller, 1 keyboard, 2 none
GameInput get_scan_game_input();      // COUNT when none
std::int32_t get_scan_player();
std::int32_t get_scan_slot();
bool was_scan_finished();
void clear_scan_finished();
// Whether an event of this controller may feed the scan.
bool is_scan_controller(SDL_JoystickID instance_id);

} // namespace tarnixinput
