/*
 * Serves calls from guest code, which passes arguments in registers and takes results back in r2,
 * and answers the host's questions about what mods reported. A mod's reticle report lands in a
 * slot of NativeState; kvn_match_mod_reticle later recognises a drawn position and returns a key
 * naming the slot, and kvn_mod_reticle_offset computes how far that reticle should move from
 * there. The overlay list takes a similar path from guest to host. Reports go stale, so a mod has
 * to keep sending them.
 */
#include "kvn/natives.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "guest_memory.h"
#include "kvn/clock.h"
#include "kvn/players.h"
#include "kvn/services.h"
#include "kvn/settings.h"
#include "native_state.h"
#include "omnivale/input.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"

namespace kvn {

namespace {

// A reticle or overlay report older than this many seconds counts as gone.
constexpr double reported_state_fresh_seconds = 0.2;
constexpr float match_tolerance = 1.0f;

using detail::LiveReticleSlot;
using detail::NativeState;

NativeState& native_state() { return detail::current<NativeState>(); }

float read_game_f32(std::uint8_t* rdram, std::uint32_t address) {
    std::uint32_t bits = tarnix::read_u32(rdram, tarnix::guest_address(address));
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Two players need both mode 2 and a controller already assigned to player two; otherwise the game
// is told one.
std::uint32_t player_count() { return config::get_second_player() == 2 && players::has_second_player() ? 2 : 1; }

// Rounded half away from zero and clamped to a two's-complement field.
std::uint32_t quarter_units(float v, int lowest, int highest, int bits) {
    // Clamping before the integer conversion keeps the value in range, and the mask then drops the
    // sign extension: -1.5 becomes -6, which is 0xFFA in 12 bits.
    const double q = std::clamp(std::round(static_cast<double>(v) * 4.0), double(lowest), double(highest));
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(q)) & ((1u << bits) - 1);
}

} // namespace

// Arguments 0 to 3 are in r4 to r7; later ones lie on the guest stack at r29 + 4n, so argument 4
// is at r29 + 16. An address outside RDRAM yields 0, which the caller can't tell from a real zero.
std::uint32_t argument_slot(std::uint8_t* rdram, const tarnix::RegisterContext* ctx, unsigned n) {
    switch (n) {
    case 0: return static_cast<std::uint32_t>(ctx->r4);
    case 1: return static_cast<std::uint32_t>(ctx->r5);
    case 2: return static_cast<std::uint32_t>(ctx->r6);
    case 3: return static_cast<std::uint32_t>(ctx->r7);
    default: break;
    }
    const std::uint32_t address = static_cast<std::uint32_t>(ctx->r29) + 4 * n;
    // A guest stack pointer near the window's end must not walk out of it.
    if (!detail::in_rdram_window(address, 4)) {
        return 0;
    }
    return tarnix::read_u32(rdram, tarnix::guest_address(address));
}

void kvn_get_player_count(std::uint8_t*, tarnix::RegisterContext* ctx) { ctx->r2 = player_count(); }

void kvn_get_player_pad(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    const auto index = static_cast<std::int32_t>(ctx->r4);
    const auto record = static_cast<std::uint32_t>(ctx->r5);
    const bool valid = index >= 0 && static_cast<std::uint32_t>(index) < player_count();
    // Set before the record is checked, so a null or out-of-range record still gets the answer.
    ctx->r2 = valid ? 1 : 0;
    if (record == 0 || !detail::in_rdram_window(record, 6)) {
        return;
    }
    // These defaults are what an invalid index gets: no buttons, a centred stick and the
    // no-response error.
    std::uint16_t buttons = 0;
    std::int8_t x = 0, y = 0;
    std::uint8_t error = omnivale::input::cont_error::no_response;
    if (valid) {
        float fx = 0, fy = 0;
        input_service().get_n64_input(index, buttons, fx, fy);
        std::tie(x, y) = omnivale::input::stick_to_octagon(fx, fy);
        error = 0;
    }
    const tarnix::gpr a = tarnix::guest_address(record);
    // The buttons go out high byte first, the guest's big-endian order. The sixth byte of the
    // record is left as it was.
    tarnix::write_u8(rdram, a, static_cast<std::uint8_t>(buttons >> 8));
    tarnix::write_u8(rdram, a + 1, static_cast<std::uint8_t>(buttons));
    tarnix::write_u8(rdram, a + 2, static_cast<std::uint8_t>(x));
    tarnix::write_u8(rdram, a + 3, static_cast<std::uint8_t>(y));
    tarnix::write_u8(rdram, a + 4, error);
}

// The record is 28 bytes: position, velocity and reach as x, y pairs of floats, then a word that
// is nonzero while the reticle is shown. A bad slot or record changes nothing.
void kvn_set_live_reticle(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    const auto slot = static_cast<std::int32_t>(ctx->r4);
    const auto record = static_cast<std::uint32_t>(ctx->r5);
    if (slot < 1 || slot > 3 || record == 0 || !detail::in_rdram_window(record, 28)) {
        return;
    }
    float w[6];
    for (int i = 0; i < 6; i++) {
        w[i] = read_game_f32(rdram, record + 4 * i);
    }
    const bool shown = tarnix::read_u32(rdram, tarnix::guest_address(record + 24)) != 0;
    const bool valid = std::all_of(std::begin(w), std::end(w), [](float f) { return std::isfinite(f); });
    const double t = now_seconds();
    NativeState& s = native_state();
    std::lock_guard lock(s.overlay_mutex);
    LiveReticleSlot& r = s.slots[slot];
    const double dt = t - r.last_time;
    // Moves the average a fifth of the way to the new gap: from 1/30 s, a gap of 0.05 s gives
    // about 0.0367 s. Gaps outside these bounds, such as a pause, are ignored, and the average
    // stays above zero, which the division in kvn_mod_reticle_offset needs.
    if (dt > 0.005 && dt < 0.2) {
        r.average_interval += (dt - r.average_interval) * 0.2;
    }
    // One non-finite float hides the slot just as a zero shown word does; the positions and
    // last_time then keep their old values.
    r.live = valid && shown;
    if (r.live) {
        // Makes room for the newest position at index 0. The ranges overlap, so the copy has to
        // run from the back.
        std::copy_backward(r.x, r.x + 3, r.x + 4);
        std::copy_backward(r.y, r.y + 3, r.y + 4);
        r.x[0] = w[0];
        r.y[0] = w[1];
        r.velocity[0] = w[2];
        r.velocity[1] = w[3];
        // The reach bounds a clamp from -reach to +reach, which needs a lower bound no greater
        // than the upper one.
        r.reach[0] = std::fabs(w[4]);
        r.reach[1] = std::fabs(w[5]);
        r.last_time = t;
    }
}

void kvn_draw_overlay(std::uint8_t*, tarnix::RegisterContext* ctx) {
    const auto address = static_cast<std::uint32_t>(ctx->r4);
    NativeState& s = native_state();
    std::lock_guard lock(s.overlay_mutex);
    // An address without the top bit, 0 included, withdraws the list.
    s.overlay_list = (address & 0x80000000u) != 0 ? address : 0;
    s.overlay_stamp = now_seconds();
}

std::uint32_t kvn_get_overlay_list() {
    NativeState& s = native_state();
    std::lock_guard lock(s.overlay_mutex);
    if (s.overlay_list != 0 && now_seconds() - s.overlay_stamp <= reported_state_fresh_seconds) {
        return s.overlay_list;
    }
    return 0;
}

// Layout: 0x5E in the top byte, x in bits 12 to 23, slot in bits 10 and 11, y in bits 0 to 9, with
// coordinates in quarter units. Slot 2 at (10, -1) gives 0x5E028BFC.
std::uint32_t kvn_pack_reticle_key(int slot, float x, float y) {
    return 0x5E000000u | (quarter_units(x, -2048, 2047, 12) << 12) | ((static_cast<std::uint32_t>(slot) & 3) << 10) |
           quarter_units(y, -512, 511, 10);
}

// Returns 0 for no match, which no real key can equal because of its top byte. If several slots
// match, the lowest wins.
std::uint32_t kvn_match_mod_reticle(float x, float y) {
    if (!config::get_game_flag(config::GameFlag::SmoothAiming)) {
        return 0;
    }
    NativeState& s = native_state();
    std::lock_guard lock(s.overlay_mutex);
    const double t = now_seconds();
    for (int slot = 1; slot <= 3; slot++) {
        const LiveReticleSlot& r = s.slots[slot];
        if (!r.live || t - r.last_time > reported_state_fresh_seconds) {
            continue;
        }
        // All four remembered positions are tried, so a reticle drawn from a slightly older report
        // is still recognised.
        for (int i = 0; i < 4; i++) {
            if (std::fabs(r.x[i] - x) < match_tolerance && std::fabs(r.y[i] - y) < match_tolerance) {
                return kvn_pack_reticle_key(slot, x, y);
            }
        }
    }
    return 0;
}

// On false, dx and dy are left untouched.
bool kvn_mod_reticle_offset(int slot, float x, float y, float* dx, float* dy) {
    if (slot < 1 || slot > 3) {
        return false;
    }
    NativeState& s = native_state();
    std::lock_guard lock(s.overlay_mutex);
    const LiveReticleSlot& r = s.slots[slot];
    const double e = now_seconds() - r.last_time;
    if (!r.live || e > reported_state_fresh_seconds) {
        return false;
    }
    // Velocity is distance per report interval, and the motion stops after one full interval. With
    // position 10, velocity 4 and half an interval gone, the reticle belongs at 12; drawn at 9, it
    // gets an offset of 3, provided the reach allows 12.
    const float f = static_cast<float>(std::clamp(e / r.average_interval, 0.0, 1.0));
    *dx = std::clamp(r.x[0] + r.velocity[0] * f, -r.reach[0], r.reach[0]) - x;
    *dy = std::clamp(r.y[0] + r.velocity[1] * f, -r.reach[1], r.reach[1]) - y;
    return true;
}

void kvn_register_natives() {
    tarnix::overlays::register_base_export("kvn_get_player_count", kvn_get_player_count);
    tarnix::overlays::register_base_export("kvn_get_player_pad", kvn_get_player_pad);
    tarnix::overlays::register_base_export("kvn_set_live_reticle", kvn_set_live_reticle);
    tarnix::overlays::register_base_export("kvn_draw_overlay", kvn_draw_overlay);
    tarnix_register_printf();
}

void tarnix_register_printf() { tarnix::overlays::register_base_export("tarnix_printf", tarnix_printf); }

} // namespace kvn
