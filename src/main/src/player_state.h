#pragma once

// What the players module remembers between polls: which controller plays
// player 1 and which player 2, and each player's roll tap in progress.

#include <atomic>
#include <cstdint>

#include "module_state.h"

namespace kvn::detail {

struct RollState {
    bool previous[3] = {};
    std::uint16_t pending = 0; // the button to tap; 0 when idle
    std::int32_t step = 0;     // pad reads since the tap began
    bool last_left = false;
    bool last_on_dpad = false;
};

struct PlayerState {
    // Touched only by the thread that reads the controllers.
    std::int32_t player_one = -1;
    RollState rolls[4];
    // Also read by the native functions on other game threads.
    std::atomic<std::int32_t> player_two{-1};
};

} // namespace kvn::detail
