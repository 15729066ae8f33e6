#pragma once

// What the aiming remembers between calls: the mouse's motion since the game
// last read it, the window's size, the reticle's steering and recent positions,
// and the keys of the reticles drawn. The mouse watch (the thread pumping SDL
// events), the game thread and the renderer's threads meet here, under the mutex.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "module_state.h"

namespace kvn::detail {

struct ReticleKey {
    std::uint32_t key = 0;
    float x = 0;
    float y = 0;
};

struct AimState {
    std::mutex mutex; // guards everything below
    float motion_x = 0, motion_y = 0;
    float pointer_x = 0, pointer_y = 0;
    bool moved = false;
    int width = 1280, height = 720;
    bool steered = false;
    std::uint32_t aim_object = 0;
    double last_steer = -1e9;
    int history_count = 0;
    float history_x[8] = {}, history_y[8] = {};
    ReticleKey keys[16];
    int key_ring = 0;
};

// The aim log (kvn_aim.log in the working folder), opened at the first line when
// it is switched on; any of those threads writes, under its mutex.
struct AimLog {
    AimLog() = default;
    AimLog(const AimLog&) = delete;
    AimLog& operator=(const AimLog&) = delete;
    ~AimLog() {
        if (file != nullptr) {
            std::fclose(file);
        }
    }

    std::once_flag opened;
    std::mutex mutex;
    std::FILE* file = nullptr;
    double zero = -1;
    std::size_t written = 0;
};

} // namespace kvn::detail
