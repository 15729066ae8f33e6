// The test game's functions that mods work on, in the code section: the
// marker's colour (the one function whose MIPS code the ROM holds, so that a
// code mod can hook it: the hook translates it again from those words) and
// the marker itself, a square drawn in that colour.
//
// Game memory: 0x80207F00 the marker's fill colour (an RGBA16 pair);
// 0x80207F10 a mod's crosshair: +0 shown (non-zero), +4 x, +8 y (floats, HUD
// units: centred, y up); 0x80207F40 + 0x40 x buffer its fixed-point matrix.

#include "test_game.h"

#include <cstring>

namespace {

constexpr std::uint32_t marker_colour = 0x80207F00, mod_crosshair = 0x80207F10, mod_crosshair_matrices = 0x80207F40;
// The game's: the float matrix its float-to-fixed routine converts, the
// reticle's four vertices (picture.cpp).
constexpr std::uint32_t float_to_fixed_source = 0x80200B00, crosshair_vertices = 0x80205D80;

} // namespace

// The marker's colour: yellow, as a fill colour (two RGBA16 texels).
//   lui  t0, 0x8020 / lui t1, 0xFFC1 / ori t1, t1, 0xFFC1 / jr ra / sw t1, 0x7F00(t0)
// No inlining and no assumptions about it in its callers: a hook patches its
// entry with a jump to code translated again.
TRANSLATED_FUNC __attribute__((noipa)) void func_80026500(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    ctx->r8 = S32(0x80200000);
    ctx->r9 = S32(0xFFC1FFC1);
    SW(0x7F00, ctx->r8, ctx->r9);
}

// The marker (a0: where the display list goes on, a1: the buffer (0 or 1);
// v0: where the list goes on after it), under the HUD's projection: a
// 16-pixel square at (216, 168) of the picture, in fill mode, in the colour
// that func_80026500 leaves. Then, while a mod's record says it is shown, the
// mod's crosshair: the reticle's white square where the record puts it.
TRANSLATED_FUNC void func_80026580(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    std::uint32_t at = static_cast<std::uint32_t>(ctx->r4);
    const std::uint32_t buffer = static_cast<std::uint32_t>(ctx->r5);
    const auto emit = [&](std::uint32_t w0, std::uint32_t w1) {
        SW(0, at, w0);
        SW(4, at, w1);
        at += 8;
    };
    func_80026500(rdram, ctx);
    emit(0xE7000000, 0);
    emit(0xE3000A01, 0x00300000);
    emit(0xE200001C, 0);
    emit(0xF7000000, MEM_W(0, marker_colour));
    emit(0xF6000000 | (231u << 14) | (183u << 2), (216u << 14) | (168u << 2));
    if (MEM_W(0, mod_crosshair) != 0) {
        // A translation to (x, y) through the game's float-to-fixed routine.
        const std::uint32_t modelview = mod_crosshair_matrices + 0x40 * buffer;
        const float one = 1.0f, zero = 0.0f;
        std::uint32_t one_bits, zero_bits;
        std::memcpy(&one_bits, &one, 4);
        std::memcpy(&zero_bits, &zero, 4);
        for (std::uint32_t i = 0; i < 16; i++) SW(4 * i, float_to_fixed_source, i % 5 == 0 ? one_bits : zero_bits);
        SW(0x30, float_to_fixed_source, MEM_W(4, mod_crosshair));
        SW(0x34, float_to_fixed_source, MEM_W(8, mod_crosshair));
        ctx->r4 = S32(float_to_fixed_source);
        ctx->r5 = S32(modelview);
        ctx->r31 = S32(0x80026590);
        func_80026200(rdram, ctx);
        emit(0xE7000000, 0);
        emit(0xE3000A01, 0);
        emit(0xFCFFFFFF, 0xFFFE793C); // shade colour
        emit(0xE200001C, 0x0F0A4000);
        emit(0xD7000000, 0);
        emit(0xD9000000, 0x00200004);
        emit(0xDA380003, modelview & 0x1FFFFFFF);
        emit(0x01004008, crosshair_vertices & 0x1FFFFFFF);
        emit(0x06000204, 0x00000406);
    }
    ctx->r2 = S32(at);
}
