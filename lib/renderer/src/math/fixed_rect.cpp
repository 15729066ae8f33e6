/*
 * Tests and scales rectangles whose coordinates carry two fraction bits, with lrx and lry counted
 * as inside.
 */
#include "prismo/records/fixed_rect.h"

#include <algorithm>
#include <cmath>

namespace Prismo {

bool FixedRect::contains(s32 x, s32 y) const { return !isNull() && ulx <= x && x <= lrx && uly <= y && y <= lry; }

bool FixedRect::fullyContains(const FixedRect& o) const {
    return o.ulx >= ulx && o.uly >= uly && lrx >= o.lrx && lry >= o.lry;
}

// Rounds outwards to whole units: at scale 2, a ulx of 5 gives 8 and a lrx of 5 gives 16.
FixedRect FixedRect::scaled(float sx, float sy) const {
    const auto lo = [](s32 v, float s) { return static_cast<s32>(std::floor(static_cast<float>(v >> 2) * s)) << 2; };
    const auto hi = [](s32 v, float s) {
        return static_cast<s32>(std::ceil(static_cast<float>((v + 3) >> 2) * s)) << 2;
    };
    return FixedRect(lo(ulx, sx), lo(uly, sy), hi(lrx, sx), hi(lry, sy));
}

} // namespace Prismo
