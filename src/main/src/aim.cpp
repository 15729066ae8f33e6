/*
 * Steers the game's reticle with the mouse or stick and smooths how it is drawn. The SDL event
 * watch gathers motion in AimState, and kvn_steer_reticle takes it, writes the new position into
 * the game's memory and records where the reticle is heading. Reticles drawn are identified by a
 * packed key; kvn_aim_record_key stores a position for a key, and the renderer's callback uses it
 * to shift the drawing between game frames. The state's mutex covers all of this, and it is
 * released before a log line is written.
 */
#include "kvn/aim.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>

#include <SDL.h>

#include "aim_state.h"
#include "kvn/clock.h"
#include "kvn/natives.h"
#include "kvn/patches.h"
#include "kvn/services.h"
#include "kvn/settings.h"
#include "tarnix/rdram.h"

namespace kvn {

namespace {

constexpr std::uint32_t demo_flag = 0x800D4F00;
constexpr std::uint32_t lock_state_pointer = 0x800DA978;
// Steering older than this many seconds counts as stale: no key is given out and no offset is
// applied.
constexpr double fresh_seconds = 0.2;
constexpr std::size_t log_limit = 20971520;

using detail::AimState;
using detail::ReticleKey;

AimState& aim() { return detail::current<AimState>(); }

float read_f32(std::uint8_t* rdram, std::uint32_t a) {
    // The value is read as a 32-bit word and its bits copied into a float, so read_u32 deals with
    // the guest's memory layout and no pointer cast breaks aliasing rules.
    const std::uint32_t bits = tarnix::read_u32(rdram, tarnix::guest_address(a));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

void write_f32(std::uint8_t* rdram, std::uint32_t a, float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    tarnix::write_u32(rdram, tarnix::guest_address(a), bits);
}

bool demo_playing(std::uint8_t* rdram) { return tarnix::read_u8(rdram, tarnix::guest_address(demo_flag)) != 0; }

bool lock_on(std::uint8_t* rdram, std::uint32_t aim_object) {
    const std::uint8_t flags = tarnix::read_u8(rdram, tarnix::guest_address(aim_object));
    const std::uint32_t state = tarnix::read_u32(rdram, tarnix::guest_address(lock_state_pointer));
    // The pointer must be tested before it is followed below: zero means there is no state to
    // read. Bit 0x20 in the object's first byte rules out lock-on whatever the state says.
    if ((flags & 0x20) != 0 || state == 0) {
        return false;
    }
    return (tarnix::read_u8(rdram, tarnix::guest_address(state)) & 0x04) != 0;
}

// Pixels per game unit: the 4:3 picture fills the height, or else the width.
float screen_scale(int width, int height) {
    // The test is width / height >= 4 / 3 without division. 1280 x 720 gives 720 / 240 = 3 pixels
    // per unit; 600 x 800 is narrower than 4:3 and gives 600 / 320 = 1.875.
    return 3 * width >= 4 * height ? static_cast<float>(height) / 240.0f : static_cast<float>(width) / 320.0f;
}

using detail::AimLog;

AimLog& aim_log() { return detail::current<AimLog>(); }

void open_aim_log(AimLog& log) {
    const char* env = std::getenv("KVN_AIM_LOG");
    std::error_code ec;
    // Either switch is enough: the variable starting with 1, or a file of that name in the working
    // folder. The error_code overload keeps a failed lookup from throwing.
    const bool on = (env != nullptr && env[0] == '1') || std::filesystem::exists("kvn-aim-log", ec);
    if (!on) {
        return;
    }
    log.file = std::fopen("kvn_aim.log", "w");
    std::fprintf(stderr, "Smooth Aiming log: %s\n", log.file ? "on, kvn_aim.log" : "couldn't create kvn_aim.log");
}

} // namespace

// Callable from several threads. The first call decides whether there is a log at all; if it is
// off or couldn't be created, file stays null and later calls return early. The text is formatted
// before the lock is taken and cut at 1023 characters.
void kvn_aim_log(const char* format, ...) {
    AimLog& log = aim_log();
    std::call_once(log.opened, open_aim_log, log);
    if (log.file == nullptr) {
        return;
    }
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    std::lock_guard lock(log.mutex);
    const double now = now_seconds();
    // Times count from the first line written, which therefore shows 0.0000. The negative start
    // value marks that no line has come yet.
    if (log.zero < 0) {
        log.zero = now;
    }
    // Tested before writing, so the last line may run a little past the limit; after that, lines
    // are dropped.
    if (log.written > log_limit) {
        return;
    }
    const int n = std::fprintf(log.file, "%9.4f %s\n", now - log.zero, message);
    if (n > 0) {
        log.written += static_cast<std::size_t>(n);
    }
    std::fflush(log.file);
}

void kvn_aim_start() {
    kvn_aim_log("Smooth Aiming log on (game, list and shown lines start in a level)");
    SDL_AddEventWatch(kvn_aim_mouse_watch, nullptr);
    input_service().set_mouse_capture_callback(kvn_aim_mouse_capture);
    renderer_service().set_transform_offset_callback(kvn_reticle_offset_callback);
}

// Runs for events as SDL receives them, possibly on another thread than the game's. Motion is
// ignored while the UI takes input, so moving through a menu doesn't swing the reticle afterwards.
// SDL ignores a watch's return value.
int kvn_aim_mouse_watch(void*, SDL_Event* event) {
    if (event == nullptr || event->type != SDL_MOUSEMOTION || input_service().is_ui_taking_input()) {
        return 0;
    }
    int width = 0, height = 0;
    if (SDL_Window* window = SDL_GetWindowFromID(event->motion.windowID)) {
        SDL_GetWindowSize(window, &width, &height);
    }
    AimState& s = aim();
    std::lock_guard lock(s.mutex);
    // Relative motion adds up until kvn_steer_reticle takes it, since several events may arrive in
    // one game frame. The pointer's position is absolute, so the newest one simply replaces the
    // last.
    s.motion_x += static_cast<float>(event->motion.xrel);
    s.motion_y += static_cast<float>(event->motion.yrel);
    s.pointer_x = static_cast<float>(event->motion.x);
    s.pointer_y = static_cast<float>(event->motion.y);
    s.moved = true;
    // If the window is gone or has no size, the last good size stays, which keeps screen_scale
    // from returning zero and being divided by.
    if (width > 0 && height > 0) {
        s.width = width;
        s.height = height;
    }
    return 0;
}

int kvn_aim_mouse_capture() {
    switch (config::get_mouse_aim()) {
    case 1: return 1;
    case 2: return 2;
    default: return 0;
    }
}

// Changes x and y in place, and leaves them as the caller set them when nothing applies. The
// mouse's motion is read here but not cleared, so this must run before kvn_steer_reticle takes it
// in the same frame.
void kvn_mouse_aim_to_stick(std::uint8_t* rdram, std::uint32_t aim_object, std::int32_t stick_x, std::int32_t stick_y,
                            std::int32_t* x, std::int32_t* y) {
    if (demo_playing(rdram)) {
        return;
    }
    if (config::get_game_flag(config::GameFlag::AnalogAim)) {
        *x = std::clamp(stick_x, -64, 64);
        *y = std::clamp(stick_y, -64, 64);
    }
    // The mouse stands in for the stick only during lock-on, and only while the stick is at rest,
    // so a real stick push wins.
    if (config::get_mouse_aim() == 0 || !lock_on(rdram, aim_object) || *x != 0 || *y != 0) {
        return;
    }
    AimState& s = aim();
    std::lock_guard lock(s.mutex);
    const float k = screen_scale(s.width, s.height);
    const float vx = s.motion_x / k;
    const float vy = s.motion_y / k;
    const float length = std::sqrt(vx * vx + vy * vy);
    // The threshold is in game units: at 1280 x 720, with 3 pixels per unit, it takes 24 pixels.
    // It also keeps the division below away from a zero length. 30 pixels to the right give vx =
    // 10 and length = 10, so x = 64 and y = 0. The y sign flips because window coordinates grow
    // downwards.
    if (length >= 8.0f) {
        // A full deflection in the mouse's direction picks the next lock-on target.
        *x = static_cast<std::int32_t>(std::round(vx / length * 64.0f));
        *y = static_cast<std::int32_t>(std::round(-vy / length * 64.0f));
    }
}

// Works in three steps: take the mouse's input under the lock, update the position in the game's
// memory without it, then lock again to publish the steering state and history for the other
// threads.
void kvn_steer_reticle(std::uint8_t* rdram, std::uint32_t aim_object) {
    AimState& s = aim();
    float motion_x, motion_y, pointer_x, pointer_y;
    bool moved;
    int width, height;
    {
        // Copied and cleared under one lock, so motion arriving meanwhile is counted in the next
        // call, neither lost nor used twice.
        std::lock_guard lock(s.mutex);
        motion_x = s.motion_x;
        motion_y = s.motion_y;
        pointer_x = s.pointer_x;
        pointer_y = s.pointer_y;
        moved = s.moved;
        s.motion_x = s.motion_y = 0;
        s.moved = false;
        width = s.width;
        height = s.height;
    }
    const bool demo = demo_playing(rdram);
    const bool locked = lock_on(rdram, aim_object);
    const std::uint32_t rx = aim_object + 0x28, ry = aim_object + 0x2C, vxa = aim_object + 0x58,
                        vya = aim_object + 0x5C;
    const std::uint32_t mouse_aim = config::get_mouse_aim();
    if (!demo) {
        const float k = screen_scale(width, height);
        if (mouse_aim != 0 && moved) {
            // During lock-on a nonzero byte at offset 2 holds the reticle where it is. The motion
            // was already taken above, so it is discarded and doesn't jump out later.
            const bool held = locked && tarnix::read_u8(rdram, tarnix::guest_address(aim_object + 2)) != 0;
            if (!held) {
                float nx, ny;
                if (mouse_aim == 1) {
                    // A sensitivity of 50 moves the reticle exactly as far as the mouse: 30 pixels
                    // at 3 pixels per unit become 10 units. 100 doubles that.
                    const float sens = config::get_mouse_sensitivity_relative() / 50.0f / k;
                    nx = read_f32(rdram, rx) + motion_x * sens;
                    ny = read_f32(rdram, ry) - motion_y * sens;
                } else {
                    // The reticle's origin is the window's centre with y upwards. In a 1280 x 720
                    // window a pointer at 940, 360 gives (940 - 640) / 3 = 100 and 0.
                    nx = (pointer_x - static_cast<float>(width) / 2.0f) / k;
                    ny = (static_cast<float>(height) / 2.0f - pointer_y) / k;
                }
                if (std::isfinite(nx) && std::isfinite(ny)) {
                    write_f32(rdram, rx, nx);
                    write_f32(rdram, ry, ny);
                    // With the velocity at zero, the position recorded in the history below is
                    // exactly the one the mouse chose.
                    write_f32(rdram, vxa, 0);
                    write_f32(rdram, vya, 0);
                }
            }
        } else {
            const float e = config::get_stick_sensitivity() / 100.0f;
            if (e != 1.0f && !locked) {
                // Adds only the difference from full speed. At 150 percent and a velocity of 4
                // this adds 2; together with the velocity itself, which the history below also
                // counts on, the step is 6. This branch also serves mouse aiming in frames where
                // the mouse didn't move.
                const float nx = read_f32(rdram, rx) + read_f32(rdram, vxa) * (e - 1.0f);
                const float ny = read_f32(rdram, ry) + read_f32(rdram, vya) * (e - 1.0f);
                if (std::isfinite(nx)) {
                    write_f32(rdram, rx, nx);
                }
                if (std::isfinite(ny)) {
                    write_f32(rdram, ry, ny);
                }
            }
        }
    }
    const bool option = config::get_game_flag(config::GameFlag::SmoothAiming);
    const bool steered = option && !locked && !demo;
    const float x = read_f32(rdram, rx), y = read_f32(rdram, ry);
    float vx = read_f32(rdram, vxa), vy = read_f32(rdram, vya);
    kvn_aim_log("game  steered %d (option %d, demo %d, lock-on %d) at %.2f %.2f, velocity %.2f %.2f", steered, option,
                demo, locked, x, y, vx, vy);
    if (!std::isfinite(vx) || !std::isfinite(vy)) {
        vx = vy = 0;
    }
    std::lock_guard lock(s.mutex);
    s.steered = steered;
    s.aim_object = aim_object;
    s.last_steer = now_seconds();
    // Half the picture's width less a margin of 16 units: 144 when the widening is 1.
    const float limit = kvn_get_hud_widening() * 160.0f - 16.0f;
    float px = std::clamp(x + vx, -limit, limit);
    float py = y + vy;
    // Infinite values are brought into range by the clamps, but NaN isn't, so such a frame leaves
    // the history as it was.
    if (!std::isnan(px) && !std::isnan(py)) {
        py = std::clamp(py, -104.0f, 104.0f);
        // Newest first: seven entries move up one place and the oldest of eight drops out. The
        // ranges overlap towards higher indexes, so the copy has to run backwards.
        std::copy_backward(s.history_x, s.history_x + 7, s.history_x + 8);
        std::copy_backward(s.history_y, s.history_y + 7, s.history_y + 8);
        s.history_x[0] = px;
        s.history_y[0] = py;
        s.history_count = std::min(s.history_count + 1, 8);
    }
}

// Returns 0 when there is no freshly steered reticle or its position isn't finite. Check the
// result before using x and y: they may be untouched or hold the unusable values.
std::uint32_t kvn_current_reticle_key(std::uint8_t* rdram, float* x, float* y) {
    AimState& s = aim();
    std::lock_guard lock(s.mutex);
    if (!s.steered || now_seconds() - s.last_steer > fresh_seconds) {
        return 0;
    }
    const float rx = read_f32(rdram, s.aim_object + 0x28);
    const float ry = read_f32(rdram, s.aim_object + 0x2C);
    *x = rx;
    *y = ry;
    if (!std::isfinite(rx) || !std::isfinite(ry)) {
        return 0;
    }
    return kvn_pack_reticle_key(0, rx, ry);
}

// Copies up to max positions, newest first, and returns how many. The clamp turns a negative max
// into 0.
int kvn_aim_copy_history(float* x, float* y, int max) {
    AimState& s = aim();
    std::lock_guard lock(s.mutex);
    const int n = std::clamp(std::min(s.history_count, max), 0, 8);
    std::copy(s.history_x, s.history_x + n, x);
    std::copy(s.history_y, s.history_y + n, y);
    return n;
}

void kvn_aim_record_key(std::uint32_t key, float x, float y) {
    AimState& s = aim();
    std::lock_guard lock(s.mutex);
    for (ReticleKey& e : s.keys) {
        // A key already known is updated in place, so it takes up one entry; otherwise a new key
        // overwrites the oldest of the 16 in turn.
        if (e.key == key) {
            e.x = x;
            e.y = y;
            return;
        }
    }
    s.keys[s.key_ring] = {key, x, y};
    s.key_ring = (s.key_ring + 1) % 16;
}

// Returns true with dx and dy set when the reticle should be shifted. The key is unpacked first: y
// is in bits 0 to 9, the slot in bits 10 and 11, x in bits 12 to 23, both positions in quarter
// units. Shifting left and then right as signed restores the sign: 0x00FFC028 gives x = -4 / 4 =
// -1, slot 0 and y = 40 / 4 = 10.
bool kvn_reticle_offset_callback(std::uint32_t key, float weight, float* dx, float* dy) {
    const unsigned slot = (key >> 10) & 3;
    const float x = static_cast<float>(static_cast<std::int32_t>(key << 8) >> 20) * 0.25f;
    const float y = static_cast<float>(static_cast<std::int32_t>(key << 22) >> 22) * 0.25f;
    const char* reason = nullptr;
    bool moved = false;
    // The y bound lies just beyond the 104 that the history is clamped to; a key decoding to a
    // place further out isn't treated as a reticle.
    if (std::fabs(x) > kvn_get_hud_widening() * 160.0f || std::fabs(y) > 105.0f) {
        reason = "outside the reticle's reach";
    } else if (slot != 0) {
        reason = "a mod's crosshair";
        moved = kvn_mod_reticle_offset(static_cast<int>(slot), x, y, dx, dy);
    } else {
        AimState& s = aim();
        std::lock_guard lock(s.mutex);
        const ReticleKey* entry = nullptr;
        for (const ReticleKey& e : s.keys) {
            if (e.key == key) {
                entry = &e;
                break;
            }
        }
        if (!s.steered) {
            reason = "not steered";
        } else if (now_seconds() - s.last_steer > fresh_seconds) {
            reason = "no game frame for 0.2 s";
        } else if (entry == nullptr) {
            reason = "no previous position";
        } else {
            // Weight 0 draws the remembered previous position, weight 1 where the game drew it.
            const float f = 1.0f - std::clamp(weight, 0.0f, 1.0f);
            // With a remembered x of 10, a drawn x of 14 and weight 0.25, f is 0.75 and the offset
            // -3, so the reticle appears at 11.
            const float ox = (entry->x - x) * f;
            const float oy = (entry->y - y) * f;
            if (std::isfinite(ox) && std::isfinite(oy)) {
                *dx = ox;
                *dy = oy;
                moved = true;
                reason = "interpolated";
            } else {
                reason = "not a number";
            }
        }
    }
    // The state's lock ended with the block above, so writing the log doesn't hold up the game
    // thread. dx and dy are read only in the moved case, as they may be unset otherwise.
    if (moved) {
        kvn_aim_log("shown drawn at %.2f %.2f (slot %u), weight %.2f, moved %.2f %.2f (%s)", x, y, slot, weight, *dx,
                    *dy, reason);
    } else {
        kvn_aim_log("shown drawn at %.2f %.2f (slot %u), weight %.2f, not moved (%s)", x, y, slot, weight, reason);
    }
    return moved;
}

} // namespace kvn
