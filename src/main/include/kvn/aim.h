#pragma once

// Mouse aim, stick scaling and Smooth Aiming. The game moves its reticle once
// per game frame; two patches in its player-aim routine call in here, the
// display-list hook asks for the reticle's key and recent positions, and the
// renderer calls the offset callback for each tagged reticle transform of an
// in-between frame. Three kinds of thread meet: the one pumping SDL events
// (mouse watch), the game thread, and the renderer's threads; the aim mutex
// guards all shared state.

#include <cstdint>

union SDL_Event;

namespace kvn {

// From the graphics-init callback: the log's first line, the mouse watch, the
// cursor mode and the renderer's offset callback.
void kvn_aim_start();
int kvn_aim_mouse_watch(void* user_data, SDL_Event* event);
int kvn_aim_mouse_capture();

// Patch in the aim routine, after the stick became steps: stick x, y are the
// game's copies of the stick; x, y the steps (multiples of 16 in -64..64).
void kvn_mouse_aim_to_stick(std::uint8_t* rdram, std::uint32_t aim_object, std::int32_t stick_x, std::int32_t stick_y,
                            std::int32_t* x, std::int32_t* y);
// Patch after the game moved the reticle, before it clamps it; once per game frame.
void kvn_steer_reticle(std::uint8_t* rdram, std::uint32_t aim_object);

// For the display-list hook.
std::uint32_t kvn_current_reticle_key(std::uint8_t* rdram, float* x, float* y);
int kvn_aim_copy_history(float* x, float* y, int max);
void kvn_aim_record_key(std::uint32_t key, float x, float y);

// The renderer's offset callback for keys 0x5E000000..0x5EFFFFFF.
bool kvn_reticle_offset_callback(std::uint32_t key, float weight, float* dx, float* dy);

// One line of the aim log (kvn_aim.log), when it is switched on.
void kvn_aim_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace kvn
