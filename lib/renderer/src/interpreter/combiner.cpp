// Combiner input decoding shared by the draw-state capture and the full sync.
#include "interpreter/state.h"

namespace Prismo {

namespace {
// The mask needs a width below 32, since shifting a u32 by 32 is undefined; the callers here pass
// 3, 4 or 5.
u32 field(u32 w, u32 shift, u32 width) { return (w >> shift) & ((1u << width) - 1u); }
// Raw codes 6 and 7 become 8 and 9 here, while alphaC sends 0 to 6, 6 to 7 and 7 to 9, so a result
// above 5 means the same input whichever slot it came from.
const u32 alphaABD[8] = {0, 1, 2, 3, 4, 5, 8, 9};
const u32 alphaC[8] = {6, 1, 2, 3, 4, 5, 7, 9};
} // namespace

// Remaps the raw code of slot 0-3 into one numbering shared by the slots, where 0-5 pass unchanged
// and 20 stands for raw codes that select nothing else. In slot 0, raw 6 gives 19, raw 7 gives 16
// and raw 8-15 give 20.
u32 combinerColorInput(const u32 c[2], u32 slot, bool second) {
    const u32 w0 = c[0], w1 = c[1];
    switch (slot) {
    case 0: {
        const u32 v = second ? field(w0, 5, 4) : field(w0, 20, 4);
        return v <= 5 ? v : v == 6 ? 19 : v == 7 ? 16 : 20;
    }
    case 1: {
        const u32 v = second ? field(w1, 24, 4) : field(w1, 28, 4);
        return v <= 6 ? v : v == 7 ? 17 : 20;
    }
    case 2: {
        // Indexed by raw code minus 6, so raw 8 gives map[2] = 9 and raw 15 gives map[9] = 18.
        static const u32 map[10] = {7, 8, 9, 10, 11, 12, 13, 14, 15, 18};
        const u32 v = second ? field(w0, 0, 5) : field(w0, 15, 5);
        return v <= 5 ? v : v <= 15 ? map[v - 6] : 20;
    }
    default: {
        const u32 v = second ? field(w1, 6, 3) : field(w1, 15, 3);
        return v <= 5 ? v : v == 6 ? 19 : 20;
    }
    }
}

u32 combinerAlphaInput(const u32 c[2], u32 slot, bool second) {
    const u32 w0 = c[0], w1 = c[1];
    switch (slot) {
    case 0: return alphaABD[second ? field(w1, 21, 3) : field(w0, 12, 3)];
    case 1: return alphaABD[second ? field(w1, 3, 3) : field(w1, 12, 3)];
    case 2: return alphaC[second ? field(w1, 18, 3) : field(w0, 9, 3)];
    default: return alphaABD[second ? field(w1, 0, 3) : field(w1, 9, 3)];
    }
}

namespace {
// Whether one combiner cycle reads the texel code (1 or 2; its alpha code in colour C is 9 or 10).
bool cycleUses(const u32 c[2], bool second, u32 code) {
    const u32 alphaCode = code == 1 ? 9 : 10;
    if (combinerColorInput(c, 0, second) == code || combinerColorInput(c, 1, second) == code ||
        combinerColorInput(c, 3, second) == code)
        return true;
    const u32 cc = combinerColorInput(c, 2, second);
    if (cc == code || cc == alphaCode) return true;
    for (u32 s = 0; s < 4; s++)
        if (combinerAlphaInput(c, s, second) == code) return true;
    return false;
}
} // namespace

bool combinerUsesTexel(const u32 c[2], const u32 otherMode[2], u32 texel, bool strict) {
    // Cycle type: 2 is copy, which reads texel 0 alone, and 3 is fill, which reads no texel.
    const u32 cycle = (otherMode[1] >> 20) & 3;
    if (cycle == 2) return texel == 0;
    if (cycle == 3) return false;
    if (cycle == 1 || strict) {
        // The texel codes trade places in the second cycle: texel 0 is code 1 in the first cycle
        // and code 2 in the second.
        const u32 code = texel + 1, other = texel == 0 ? 2 : 1;
        if (cycle == 1) return cycleUses(c, false, code) || cycleUses(c, true, other);
        // One-cycle mode with the strict flag examines only the second-cycle fields.
        return cycleUses(c, true, code);
    }
    // One-cycle mode without strict counts either texel code as a use of texel 0, so texel 1 is
    // reported unused.
    if (texel == 1) return false;
    const auto t = [](u32 v) { return v == 1 || v == 2; };
    const u32 cc = combinerColorInput(c, 2, true);
    // Folds the texel alpha codes 9 and 10 onto 1 and 2 so that t() accepts them too.
    const u32 ccFolded = cc == 9 ? 1 : cc == 10 ? 2 : cc;
    if (t(combinerColorInput(c, 0, true)) || t(combinerColorInput(c, 1, true)) || t(ccFolded) ||
        t(combinerColorInput(c, 3, true)))
        return true;
    for (u32 s = 0; s < 4; s++)
        if (t(combinerAlphaInput(c, s, true))) return true;
    return false;
}

} // namespace Prismo
