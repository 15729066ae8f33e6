#ifndef KVN_GAME_NATIVES_H
#define KVN_GAME_NATIVES_H

/* The game application's natives that the translated game code calls where
   its own code was patched at build time, named so that translated sources,
   C or C++, can call them. Arguments are the low 32 bits of the registers
   the patch names; all run on the game thread that executes the patch. */

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Interpolation tagging. */

/* At the start of a model-drawing routine: a0 seeds the group's id; a1 is unused. */
void kvn_interp_set_group(uint32_t a0, uint32_t a1);
/* Before each part of a hierarchical model (s2: the part's 32-byte record
   in the model's matrix buffer), and with 0 after it. */
void kvn_interp_set_matrix_slot(uint32_t s2);
/* The same for the second buffer (s1); s0 is unused. */
void kvn_interp_set_secondary_slot(uint32_t s1, uint32_t s0);
/* Right before a part's matrix becomes fixed point: a1 the fixed-point
   matrix, extra the register mixed into the id, x, y, z the three words at
   0x30..0x38 of the group's position record, as the game stored them (float bits). */
void kvn_interp_tag_matrix(uint32_t a1, uint32_t extra, uint32_t x, uint32_t y, uint32_t z);
/* At the start of the float-to-fixed matrix conversion: a0 the float matrix,
   a1 the fixed-point matrix, ra the caller's return address. */
void kvn_interp_track_object(uint8_t* rdram, uint32_t a0, uint32_t a1, uint32_t ra);

/* The display-list hook: once per graphics task, just before the task
   reaches the console OS (task: the OSTask record's address). */
void kvn_display_list_hook(uint8_t* rdram, int32_t task);

#ifdef __cplusplus
}

namespace tarnix {
struct RegisterContext;
}

namespace tarnixui {
/* A translated function: the game's framebuffer-swap routine calls it right
   before osViSwapBuffer_tarnix, so the mods' queued UI callbacks run once per
   game frame on the game thread (the UI framework defines it). */
void run_queued_callbacks(uint8_t* rdram, tarnix::RegisterContext* ctx);
} // namespace tarnixui

/* The game application's named natives, translated-function shape: the
   console's calling convention through the context. */
namespace kvn {
void kvn_get_player_count(uint8_t* rdram, tarnix::RegisterContext* ctx);
void kvn_get_player_pad(uint8_t* rdram, tarnix::RegisterContext* ctx);
void kvn_set_live_reticle(uint8_t* rdram, tarnix::RegisterContext* ctx);
void kvn_draw_overlay(uint8_t* rdram, tarnix::RegisterContext* ctx);
void tarnix_printf(uint8_t* rdram, tarnix::RegisterContext* ctx);

/* The aim patch in the player-aim routine, after the game moved its reticle
   and before it clamps it, once a game frame (aim_object: the aim object's
   address, its reticle x and y at +0x28 and +0x2C, velocity at +0x58, +0x5C). */
void kvn_steer_reticle(uint8_t* rdram, uint32_t aim_object);
} // namespace kvn
#endif

#endif
