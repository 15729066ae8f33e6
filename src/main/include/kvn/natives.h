#pragma once

// The native functions that translated code (the game's patched code and
// code mods) calls by name, and what they share with the rest of the game
// application: the mods' live crosshair slots and the overlay display list.
// Natives take the console's calling convention from the register context.

#include <cstdint>

#include "tarnix/register_context.h"

namespace kvn {

// Registers the five exports in the runtime's export registry.
void kvn_register_natives();
void tarnix_register_printf();

void kvn_get_player_count(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
void kvn_get_player_pad(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
void kvn_set_live_reticle(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
void kvn_draw_overlay(std::uint8_t* rdram, tarnix::RegisterContext* ctx);
void tarnix_printf(std::uint8_t* rdram, tarnix::RegisterContext* ctx);

// For the display-list walker and the smooth-aiming offset callback; any thread.
std::uint32_t kvn_match_mod_reticle(float x, float y);
bool kvn_mod_reticle_offset(int slot, float x, float y, float* dx, float* dy);
std::uint32_t kvn_pack_reticle_key(int slot, float x, float y);
std::uint32_t kvn_get_overlay_list();

// Argument slot n of the calling convention: a0..a3, then the stack words.
std::uint32_t argument_slot(std::uint8_t* rdram, const tarnix::RegisterContext* ctx, unsigned n);

} // namespace kvn
