#pragma once

// Natives that the translated game code calls directly where its own code was
// replaced at build time, and the cheats and output options applied once per
// frame. They take plain register values and return plain values. All run on
// the game threads (one at a time), except the HUD widening factor, which the
// main thread writes and any thread reads.

#include <cstdint>

namespace kvn {

// Once per graphics task, from the display-list hook.
void kvn_apply_cheats(std::uint8_t* rdram);
// Right after the game copies its live option record into the save record.
void kvn_restore_real_unlocks(std::uint8_t* rdram);
// At the end of the game's overlay loader; request = {ROM start, ROM end, load address}.
void kvn_load_overlay_hook(std::uint8_t* rdram, std::uint32_t request);
bool kvn_menu_overlay_loaded();
std::uint32_t kvn_get_stage_overlay_rom();
// Re-derives a table address from the LUI and low-half instructions now in RDRAM.
std::int32_t kvn_add_rdram_deltas(std::uint8_t* rdram, std::int32_t value, std::uint32_t hi_address,
                                  std::uint32_t hi_immediate, std::uint32_t lo_address, std::int16_t lo_immediate);
// The body of the game's busy-wait loops: lets every other ready thread run.
void kvn_yield_instead_of_spin(std::uint8_t* rdram);

void kvn_set_hud_widening(float factor);
float kvn_get_hud_widening();
// (factor x 160 - 16) x sign, as float bits.
std::uint32_t kvn_widened_hud_offset(std::int32_t sign);
// The widening for a window: its aspect over 4:3 when the aspect option is Expand, at least 1.
float hud_widening_for_window(bool expand, int width, int height);

} // namespace kvn
