/*
 * Works out from the two other-mode words how a draw call uses the blender. The cycle type and the
 * force bit decide how many cycles are computed: with none the analysis ends early, with one only
 * the first cycle's selectors are read, and with two both cycles together decide whether simple
 * emulation will do. The name functions mask their argument to two bits, so larger values wrap
 * round.
 */
#include "inspector/render_state.h"

namespace Prismo {

BlenderAnalysis analyzeBlender(u32 L, u32 H) {
    BlenderAnalysis a;
    const u32 cycleType = (H >> 20) & 3;
    a.cyclesUsed = cycleType == 1 ? 2 : cycleType == 0 ? 1 : 0;
    const bool force = (L >> 14) & 1;
    a.cyclesComputed = force ? a.cyclesUsed : (a.cyclesUsed == 0 ? 0 : a.cyclesUsed - 1);
    if (a.cyclesComputed == 0) {
        a.simpleEmulation = true;
        return a;
    }
    const u32 P0 = (L >> 30) & 3, A0 = (L >> 26) & 3, M0 = (L >> 22) & 3, B0 = (L >> 18) & 3;
    bool simple0;
    // A zero weight removes one input, and with B as 1 - A and P equal to M the sum P * A + P * (1
    // - A) is just P.
    if (A0 == 3 || B0 == 3 || (B0 == 0 && P0 == M0)) {
        a.passthrough[0] = true;
        simple0 = true;
    } else if (B0 != 0) {
        a.numeratorCanOverflow[0] = true;
        simple0 = false;
    } else {
        simple0 = true; // a plain blend
    }
    a.usesFramebufferColor[0] = P0 == 1 || M0 == 1;
    if (a.cyclesComputed == 1) {
        a.simpleEmulation = simple0 || !a.usesFramebufferColor[0];
        return a;
    }
    const u32 P1 = (L >> 28) & 3, A1 = (L >> 24) & 3, M1 = (L >> 20) & 3, B1 = (L >> 16) & 3;
    a.passthrough[1] = A1 == 3 || B1 == 3 || (P1 == M1 && B1 == 0);
    a.numeratorCanOverflow[1] = !a.passthrough[1] && B1 != 0;
    a.usesFramebufferColor[1] = P1 == 1 || M1 == 1;
    a.simpleEmulation =
        (!a.usesFramebufferColor[0] || a.passthrough[0]) && !(a.numeratorCanOverflow[1] && a.usesFramebufferColor[1]);
    if (!a.simpleEmulation) {
        // Case 1 also meets the test for case 2, so it has to come first. L = 0x00504000 with H =
        // 0x00100000 ends up here with 1.
        if (M0 == 1 && M1 == 1 && P0 == 0 && P1 == 0 && A0 == 0 && A1 == 0 && B0 == 0 && B1 == 0)
            a.approximation = 1;
        else if (M0 == 1 && M1 == 1 && B0 == 0 && B1 == 0 && P1 == 0 && P0 != 1)
            a.approximation = 2;
    }
    return a;
}

const char* blenderColorInputName(u32 v) {
    static const char* const names[4] = {"CC_OR_BLENDER", "FRAMEBUFFER_COLOR", "BLEND_COLOR", "FOG_COLOR"};
    return names[v & 3];
}

const char* blenderAlphaInputName(u32 v) {
    static const char* const names[4] = {"CC_ALPHA", "FOG_ALPHA", "SHADE_ALPHA", "ZERO"};
    return names[v & 3];
}

const char* blenderWeightInputName(u32 v) {
    static const char* const names[4] = {"ONE_MINUS_A", "FRAMEBUFFER_ALPHA", "ONE", "ZERO"};
    return names[v & 3];
}

} // namespace Prismo
