#pragma once

// What the patches remember between calls: the stage overlay loaded, the real
// unlock bytes while Unlock Everything shows them all, and the byte the
// invincibility cheat holds. Game threads only, one at a time.

#include <cstdint>

#include "module_state.h"

namespace kvn::detail {

struct PatchState {
    std::uint32_t stage_overlay_rom = 0;
    // The boot's own placement of the game's overlays was undone.
    bool sections_cleared = false;
    std::uint8_t real_unlocks[3] = {};
    bool unlock_was_on = false;
    std::uint32_t invincibility_target = 0;
};

} // namespace kvn::detail
