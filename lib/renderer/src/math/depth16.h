#pragma once
// Console depth: a 16-bit depth word (3-bit exponent, 11-bit mantissa, 2 bits of
// delta-z) as the 18-bit depth it stands for, scaled to [0, 1].
#include "prismo/types.h"

namespace Prismo {

inline float decodeDepth16(u16 value) {
    const u32 e = (value >> 13) & 7;
    const u32 m = (value >> 2) & 0x7FF;
    const u32 shift = e <= 6 ? 6 - e : 0;
    const u32 depth = (m << shift) - (0x40000u >> e) + 0x40000u;
    return float(depth) / 262143.0f;
}

} // namespace Prismo
