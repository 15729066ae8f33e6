#pragma once

// What the natives remember between calls: the mods' live crosshair slots, as
// the mods last reported them, and the overlay display list with the time it
// was handed over. Written by the game threads, read by the display-list walker
// and the renderer's offset callback, under the mutex.

#include <cstdint>
#include <mutex>

#include "module_state.h"

namespace kvn::detail {

struct LiveReticleSlot {
    bool live = false;
    float x[4] = {};
    float y[4] = {};
    float velocity[2] = {};
    float reach[2] = {};
    double last_time = 0;
    double average_interval = 1.0 / 30.0;
};

struct NativeState {
    std::mutex overlay_mutex; // guards everything below; nothing waits while holding it
    LiveReticleSlot slots[4]; // 1 to 3 are the mods' slots
    std::uint32_t overlay_list = 0;
    double overlay_stamp = 0;
};

} // namespace kvn::detail
