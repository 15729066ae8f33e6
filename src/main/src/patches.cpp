/*
 * Applies the player's settings to the running game by writing guest memory, and keeps the
 * runtime's loaded functions in step with the overlays the game swaps in. kvn_load_overlay_hook
 * records which overlay occupies the stage area; kvn_apply_cheats looks that up in the guest's
 * overlay table to find the stage's data, and uses it to tell menus from play. PatchState carries
 * what must be undone later. The rest are helpers for relocated addresses, busy-waiting guest
 * threads and the HUD's width.
 */
#include "kvn/patches.h"

#include <algorithm>
#include <atomic>
#include <bit>

#include "kvn/aim.h"
#include "kvn/services.h"
#include "kvn/settings.h"
#include "omnivale/message_queue.h"
#include "omnivale/threads.h"
#include "patch_state.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"

namespace kvn {

namespace {

constexpr std::uint32_t remaining_time = 0x800D5A94;
constexpr std::uint32_t player_health = 0x800D5A98;
constexpr std::uint32_t score = 0x800D5AA0;
constexpr std::uint32_t overlay_table = 0x800597AC;
constexpr std::uint32_t overlay_record_size = 20;
// Bounds the table walk should no terminating record turn up.
constexpr std::uint32_t max_overlay_records = 64;
constexpr std::uint32_t invincibility_offset = 635;
constexpr std::uint32_t air_jump_offset = 604;
constexpr std::uint32_t earth_health = 0x80100E08;
constexpr std::uint32_t live_options = 0x80075DD0;
constexpr std::uint32_t saved_options = 0x80075DAC;
// Offsets that hold in both the live options and the saved copy.
constexpr std::uint32_t unlock_bytes[] = {7, 8, 9};
constexpr std::uint32_t stage_area = 0x800E4780;
constexpr std::uint32_t menu_overlay_rom = 0x683640;
constexpr std::uint32_t boot_overlays_start = 0x80056E80;

using detail::PatchState;

PatchState& patch_state() { return detail::current<PatchState>(); }

// Set by the UI thread, read by any.
std::atomic<float> g_hud_widening{1.0f};

std::uint32_t read32(std::uint8_t* rdram, std::uint32_t a) { return tarnix::read_u32(rdram, tarnix::guest_address(a)); }
void write32(std::uint8_t* rdram, std::uint32_t a, std::uint32_t v) {
    tarnix::write_u32(rdram, tarnix::guest_address(a), v);
}
std::uint8_t read8(std::uint8_t* rdram, std::uint32_t a) { return tarnix::read_u8(rdram, tarnix::guest_address(a)); }
void write8(std::uint8_t* rdram, std::uint32_t a, std::uint8_t v) {
    tarnix::write_u8(rdram, tarnix::guest_address(a), v);
}

// Word 4 of record 2, for example, is 40 + 16 bytes into the table, at 0x800597E4.
std::uint32_t record_word(std::uint8_t* rdram, std::uint32_t record, std::uint32_t word) {
    return read32(rdram, overlay_table + record * overlay_record_size + 4 * word);
}

} // namespace

// False until a first stage overlay has loaded, since the recorded ROM address is then 0.
bool kvn_menu_overlay_loaded() { return patch_state().stage_overlay_rom == menu_overlay_rom; }

std::uint32_t kvn_get_stage_overlay_rom() { return patch_state().stage_overlay_rom; }

// Cheats hold a value by writing it again on each call, so the game can change it in between.
// Needs the overlay state from kvn_load_overlay_hook to be current.
void kvn_apply_cheats(std::uint8_t* rdram) {
    PatchState& s = patch_state();
    using config::GameFlag;
    using config::get_game_flag;
    RendererService& renderer = renderer_service();
    const bool filter_off = config::get_screen_filter_menus_only() && !kvn_menu_overlay_loaded();
    renderer.set_screen_filter_mode(filter_off ? 0 : static_cast<int>(config::get_screen_filter()));
    renderer.set_bloom_mode(static_cast<int>(config::get_bloom()));

    if (get_game_flag(GameFlag::InfiniteHealth)) {
        const std::uint32_t health = read32(rdram, player_health);
        // Zero is left alone, so health that has run out is not refilled. The read is unsigned, so
        // a negative value looks huge and is skipped too.
        if (health >= 1 && health <= 99) {
            write32(rdram, player_health, 100);
        }
    }
    if (get_game_flag(GameFlag::InfiniteTime)) {
        const std::uint32_t time = read32(rdram, remaining_time);
        // As with health, a clock already at 0 stays there.
        if (time >= 1 && time <= 98) {
            write32(rdram, remaining_time, 99);
        }
    }
    if (get_game_flag(GameFlag::MaxScore) && !kvn_menu_overlay_loaded()) {
        write32(rdram, score, 999999999);
    }

    // Stage stays 0 when no record from 4 to 13 matches, and the stage-specific cheats below then
    // write nothing.
    std::uint32_t stage = 0;
    std::uint32_t block = 0;
    if (s.stage_overlay_rom != 0) {
        for (std::uint32_t r = 4; r <= 13; r++) {
            if (record_word(rdram, r, 0) == s.stage_overlay_rom) {
                stage = r;
                block = record_word(rdram, r, 4);
                break;
            }
        }
    }
    const bool invincible = get_game_flag(GameFlag::Invincible);
    // Stages 4 to 12 keep the flag byte in their block; stage 13 is handled through earth_health
    // instead. A target of 0 means no byte is held.
    const std::uint32_t target = invincible && stage >= 4 && stage <= 12 ? block + invincibility_offset : 0;
    // Clears the byte held so far when the cheat goes off or the block changes, before the old
    // address is forgotten. Otherwise a 1 would stay behind in memory.
    if (s.invincibility_target != 0 && s.invincibility_target != target) {
        write8(rdram, s.invincibility_target, 0);
    }
    s.invincibility_target = target;
    if (target != 0) {
        write8(rdram, target, 1);
    }
    if (invincible && stage == 13) {
        tarnix::write_u16(rdram, tarnix::guest_address(earth_health), 50000);
    }
    if (get_game_flag(GameFlag::InfiniteAirJumps) && stage != 0) {
        write8(rdram, block + air_jump_offset, 0);
    }

    const bool unlock = get_game_flag(GameFlag::UnlockOptions);
    // With a real byte of 0x03, the first call keeps 0x03 and writes 0xFF; the next reads 0xFF and
    // keeps 0x03. If a loaded save then puts 0x07 there, 0x07 becomes the kept value.
    if (unlock) {
        for (int i = 0; i < 3; i++) {
            const std::uint32_t at = live_options + unlock_bytes[i];
            const std::uint8_t now = read8(rdram, at);
            // Switching on takes all three as they are, 0xFF included; later a
            // byte the game rewrote (a loaded save) is taken again.
            if (!s.unlock_was_on || now != 0xFF) {
                s.real_unlocks[i] = now;
            }
            write8(rdram, at, 0xFF);
        }
    } else if (s.unlock_was_on) {
        // Runs once, on the first call after switching off, because unlock_was_on is cleared
        // below.
        for (int i = 0; i < 3; i++) {
            write8(rdram, live_options + unlock_bytes[i], s.real_unlocks[i]);
        }
    }
    s.unlock_was_on = unlock;
}

// Writes to the saved options, not the live ones, so the saved copy holds the real progress while
// the game goes on showing everything unlocked.
void kvn_restore_real_unlocks(std::uint8_t* rdram) {
    const PatchState& s = patch_state();
    if (!s.unlock_was_on) {
        return;
    }
    for (int i = 0; i < 3; i++) {
        write8(rdram, saved_options + unlock_bytes[i], s.real_unlocks[i]);
    }
}

// The request holds three words: ROM start, ROM end and load address. A request whose ROM start
// and load address match no table record leaves the recorded stage and the loaded functions as
// they are, apart from the one-time clearing.
void kvn_load_overlay_hook(std::uint8_t* rdram, std::uint32_t request) {
    PatchState& s = patch_state();
    if (!s.sections_cleared) {
        // At boot the runtime placed every section of the copied megabyte at its
        // own address; these are overlays the game loads elsewhere.
        tarnix::overlays::unload_overlays(static_cast<std::int32_t>(boot_overlays_start),
                                          stage_area - boot_overlays_start);
        s.sections_cleared = true;
    }
    const std::uint32_t rom_start = read32(rdram, request);
    const std::uint32_t rom_end = read32(rdram, request + 4);
    const std::uint32_t load = read32(rdram, request + 8);
    std::uint32_t size = 0;
    bool known = false;
    for (std::uint32_t r = 0; r < max_overlay_records; r++) {
        const std::uint32_t start = record_word(rdram, r, 0);
        const std::uint32_t address = record_word(rdram, r, 1);
        if (start == 0 || address == 0) {
            break;
        }
        const std::uint32_t end = record_word(rdram, r, 2);
        if (address == load && end != address) {
            // Takes the longest overlay that shares this address, so that unloading covers
            // whichever was there before. If two share it with lengths 0x1000 and 0x3000, 0x3000
            // bytes are unloaded even when the shorter comes in.
            size = std::max(size, end - address);
            known = known || start == rom_start;
        }
    }
    if (!known) {
        return;
    }
    if (load == stage_area) {
        if (rom_start != s.stage_overlay_rom) {
            kvn_aim_log("overlay loaded: ROM 0x%06X", rom_start);
        }
        s.stage_overlay_rom = rom_start;
    }
    // The old functions must go before the new ones are placed, as both occupy the same addresses.
    tarnix::overlays::unload_overlays(static_cast<std::int32_t>(load), size);
    tarnix::overlays::load_overlays(rom_start, static_cast<std::int32_t>(load), rom_end - rom_start);
}

// Corrects an address built from a high and a low immediate by the change in each since the given
// values. If the high one went from 0x800D to 0x800E and the low one from -4 to 8, the value grows
// by 0x1000C. An address of 0 skips that half.
std::int32_t kvn_add_rdram_deltas(std::uint8_t* rdram, std::int32_t value, std::uint32_t hi_address,
                                  std::uint32_t hi_immediate, std::uint32_t lo_address, std::int16_t lo_immediate) {
    std::uint32_t v = static_cast<std::uint32_t>(value);
    if (hi_address != 0) {
        // No mask is needed: multiplying by 65536 pushes the instruction's upper halfword out of
        // the 32 bits. Unsigned arithmetic makes the wrap well defined.
        v += (read32(rdram, hi_address) - hi_immediate) * 65536u;
    }
    if (lo_address != 0) {
        // The immediate is the instruction word's low halfword.
        const auto now = static_cast<std::int16_t>(read32(rdram, lo_address) & 0xFFFF);
        v += static_cast<std::uint32_t>(std::int32_t{now} - std::int32_t{lo_immediate});
    }
    return static_cast<std::int32_t>(v);
}

// Gives other threads a turn where the guest would loop. External messages are taken in before the
// running queue is checked.
void kvn_yield_instead_of_spin(std::uint8_t* rdram) {
    omnivale::wait_for_external_message_timed(rdram, 1);
    omnivale::dequeue_external_messages(rdram);
    omnivale::check_running_queue(rdram);
    const std::int32_t priority = omnivale::get_thread_priority(rdram, 0);
    if (priority != 0) {
        // Dropping to 0 and back lets every ready thread above 0 run first.
        omnivale::set_thread_priority(rdram, 0, 0);
        omnivale::set_thread_priority(rdram, 0, priority);
    }
}

// Relaxed order is enough, as the float stands alone and no other data is published with it.
void kvn_set_hud_widening(float factor) { g_hud_widening.store(factor, std::memory_order_relaxed); }

float kvn_get_hud_widening() { return g_hud_widening.load(std::memory_order_relaxed); }

// Returns the float's bit pattern, not a converted integer: widening 1 with sign 1 gives 144.0,
// returned as 0x43100000.
std::uint32_t kvn_widened_hud_offset(std::int32_t sign) {
    const float offset = (kvn_get_hud_widening() * 160.0f - 16.0f) * static_cast<float>(sign);
    return std::bit_cast<std::uint32_t>(offset);
}

// The result is the window's aspect ratio relative to 4:3, never below 1: 1920 by 1080 gives about
// 1.333, and a window narrower than 4:3 gives 1. A size of zero or less returns early, before the
// division.
float hud_widening_for_window(bool expand, int width, int height) {
    if (!expand || width <= 0 || height <= 0) {
        return 1.0f;
    }
    return std::max(1.0f, static_cast<float>(width) / static_cast<float>(height) / 1.3333334f);
}

} // namespace kvn
