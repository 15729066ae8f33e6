#pragma once

#include <SDL.h>

namespace tarnixinput::detail {

// Whether a slot of the current or the pending player table holds the handle.
bool is_held_by_a_player(SDL_GameController* controller);

} // namespace tarnixinput::detail
