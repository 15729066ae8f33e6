// The test game's functions that mods work on, in the code section: the
// marker's colour (the one function whose MIPS code the ROM holds, so that a
// code mod can hook it: the hook translates it again from those words) and
// the marker itself, a square drawn in that colour.
//
// Game memory: 0x80207F00 the marker's fill colour (an RGBA16 pair).

#include "test_game.h"

namespace {

constexpr std::uint32_t marker_colour = 0x80207F00;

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

// The marker (a0: where the display list goes on; v0: where it goes on after
// it): a 16-pixel square at (216, 168) of the picture, in fill mode, in the
// colour that func_80026500 leaves.
TRANSLATED_FUNC void func_80026580(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    std::uint32_t at = static_cast<std::uint32_t>(ctx->r4);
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
    ctx->r2 = S32(at);
}
