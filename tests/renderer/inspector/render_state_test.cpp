// The render state view's blender analysis for the standard blender modes.
#include <gtest/gtest.h>

#include "inspector/render_state.h"

namespace Prismo::render_state_tests {
namespace {

// Other-mode low word from the two cycles' blender inputs (P, A, M, B).
constexpr u32 blender(u32 p0, u32 a0, u32 m0, u32 b0, u32 p1, u32 a1, u32 m1, u32 b1) {
    // Each input is two bits wide, and the second cycle's field sits two bits below the first's,
    // so P0 fills bits 30-31 and P1 bits 28-29. Arguments must stay within 0 to 3: nothing masks
    // them, and an m1 of 4 would land on bit 22 and read as m0 = 1.
    return p0 << 30 | a0 << 26 | m0 << 22 | b0 << 18 | p1 << 28 | a1 << 24 | m1 << 20 | b1 << 16;
}
// Belongs to the low word, below the lowest blender field at bit 16, so it can be OR-ed onto any
// blender() value.
constexpr u32 Force = 1u << 14;
// Cycle types go in the high word, H. OR-ed into L by mistake, TwoCycle would set bit 20, which is
// m1 there.
constexpr u32 OneCycle = 0, TwoCycle = 1u << 20, Copy = 2u << 20, Fill = 3u << 20;

TEST(PrismoRenderState, BlenderAnalysisOfTheStandardModes) {
    // Values: P/M 0 combiner, 1 framebuffer, 2 blend colour, 3 fog; A 0 combiner alpha, 1 fog alpha,
    // 2 shade alpha, 3 zero; B 0 one minus A, 1 framebuffer alpha, 2 one, 3 zero.
    const u32 overFramebuffer = blender(0, 0, 1, 0, 0, 0, 1, 0); // pixel over memory in both cycles
    // Works out as 3 << 30 | 2 << 26 | 1 << 20 = 0xC8100000.
    const u32 fogThenBlend = blender(3, 2, 0, 0, 0, 0, 1, 0);    // fog shade, then pixel over memory
    // The flags ending in 0 and 1 are for the first and second cycle. A cycle that is not computed
    // expects all three false, even when its inputs name the framebuffer.
    struct Case {
        const char* what;
        u32 L, H;
        u32 used, computed;
        bool simple;
        u32 approximation;
        bool pass0, over0, fb0, pass1, over1, fb1;
    };
    // Without Force the last used cycle is not computed: one cycle expects 0, two cycles expect 1.
    // Passthrough is expected where P equals M and B is one minus A, since the weights then add up
    // to one, or where A is zero and M gets the full weight. Overflow is expected where B does not
    // depend on A, as with B = 2, where A + 1 can exceed one.
    const Case cases[] = {
        {"one cycle, no force", overFramebuffer, OneCycle, 1, 0, true, 0, 0, 0, 0, 0, 0, 0},
        {"one cycle, forced plain blend", overFramebuffer | Force, OneCycle, 1, 1, true, 0, 0, 0, 1, 0, 0, 0},
        {"one cycle, forced opaque (A zero)", blender(0, 3, 1, 0, 0, 0, 0, 0) | Force, OneCycle, 1, 1, true, 0, 1, 0, 1,
         0, 0, 0},
        {"one cycle, forced memory alpha weight", blender(0, 0, 1, 1, 0, 0, 0, 0) | Force, OneCycle, 1, 1, false, 0, 0,
         1, 1, 0, 0, 0},
        {"one cycle, forced additive without memory", blender(0, 0, 2, 2, 0, 0, 0, 0) | Force, OneCycle, 1, 1, true, 0,
         0, 1, 0, 0, 0, 0},
        {"copy mode, forced", overFramebuffer | Force, Copy, 0, 0, true, 0, 0, 0, 0, 0, 0, 0},
        {"fill mode, forced", overFramebuffer | Force, Fill, 0, 0, true, 0, 0, 0, 0, 0, 0, 0},
        {"two cycle, no force, plain blend first", overFramebuffer, TwoCycle, 2, 1, true, 0, 0, 0, 1, 0, 0, 0},
        {"two cycle, forced, both blend over memory", overFramebuffer | Force, TwoCycle, 2, 2, false, 1, 0, 0, 1, 0, 0,
         1},
        {"two cycle, forced, fog alpha first", blender(0, 1, 1, 0, 0, 0, 1, 0) | Force, TwoCycle, 2, 2, false, 2, 0, 0,
         1, 0, 0, 1},
        {"two cycle, forced, fog then blend", fogThenBlend | Force, TwoCycle, 2, 2, true, 0, 0, 0, 0, 0, 0, 1},
        {"two cycle, forced, passthrough then memory alpha weight", blender(0, 0, 0, 0, 0, 0, 1, 1) | Force, TwoCycle,
         2, 2, false, 0, 1, 0, 0, 0, 1, 1},
        {"two cycle, forced, second cycle passthrough", blender(0, 0, 1, 0, 1, 0, 1, 0) | Force, TwoCycle, 2, 2, false,
         0, 0, 0, 1, 1, 0, 1},
        {"two cycle, forced, first cycle passes memory through", blender(1, 0, 1, 0, 0, 0, 1, 0) | Force, TwoCycle, 2,
         2, true, 0, 1, 0, 1, 0, 0, 1},
    };
    // EXPECT rather than ASSERT, so one wrong field does not hide the others; the streamed label
    // tells which row failed.
    for (const Case& c : cases) {
        const BlenderAnalysis a = analyzeBlender(c.L, c.H);
        EXPECT_EQ(a.cyclesUsed, c.used) << c.what;
        EXPECT_EQ(a.cyclesComputed, c.computed) << c.what;
        EXPECT_EQ(a.simpleEmulation, c.simple) << c.what;
        EXPECT_EQ(a.approximation, c.approximation) << c.what;
        EXPECT_EQ(a.passthrough[0], c.pass0) << c.what;
        EXPECT_EQ(a.numeratorCanOverflow[0], c.over0) << c.what;
        EXPECT_EQ(a.usesFramebufferColor[0], c.fb0) << c.what;
        EXPECT_EQ(a.passthrough[1], c.pass1) << c.what;
        EXPECT_EQ(a.numeratorCanOverflow[1], c.over1) << c.what;
        EXPECT_EQ(a.usesFramebufferColor[1], c.fb1) << c.what;
    }
}

// Four values cover the whole range of a two-bit field. The same number means different things per
// input: 2 is shade alpha for A but one for B.
TEST(PrismoRenderState, BlenderInputNames) {
    const char* colour[4] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
    const char* alpha[4] = {"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
    const char* weight[4] = {"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};
    for (u32 v = 0; v < 4; v++) {
        EXPECT_STREQ(blenderColorInputName(v), colour[v]);
        EXPECT_STREQ(blenderAlphaInputName(v), alpha[v]);
        EXPECT_STREQ(blenderWeightInputName(v), weight[v]);
    }
}

} // namespace
} // namespace Prismo::render_state_tests
