/*
 * Accumulates screen bounds from an inverted start rectangle through merges, clips them by
 * intersection, and converts the edges to whole pixels.
 */
#pragma once
// Screen rectangles in quarter pixels (10.2 fixed point).
#include <climits>

#include "prismo/types.h"

namespace Prismo {

struct FixedRect {
    s32 ulx = INT_MAX;
    s32 uly = INT_MAX;
    s32 lrx = INT_MIN;
    s32 lry = INT_MIN;

    FixedRect() = default;
    FixedRect(s32 l, s32 t, s32 r, s32 b) : ulx(l), uly(t), lrx(r), lry(b) {}

    static FixedRect empty() { return FixedRect(); }
    void reset() { *this = FixedRect(); }
    bool isEmpty() const { return lrx <= ulx || lry <= uly; }
    // A zero-width rectangle is empty but not null: ulx = lrx = 8 satisfies isEmpty and not this
    // test.
    bool isNull() const { return lrx < ulx || lry < uly; }
    // Edges are compared one by one without testing o; a default rectangle's extreme values win no
    // comparison, so merging one changes nothing.
    void merge(const FixedRect& o) {
        ulx = o.ulx < ulx ? o.ulx : ulx;
        uly = o.uly < uly ? o.uly : uly;
        lrx = o.lrx > lrx ? o.lrx : lrx;
        lry = o.lry > lry ? o.lry : lry;
    }
    FixedRect intersection(const FixedRect& o) const {
        if (isNull() || o.isNull()) return FixedRect();
        // Disjoint inputs give an inverted result, which isNull reports: x spans 0..4 and 8..12
        // yield ulx 8, lrx 4.
        return FixedRect(ulx > o.ulx ? ulx : o.ulx, uly > o.uly ? uly : o.uly, lrx < o.lrx ? lrx : o.lrx,
                         lry < o.lry ? lry : o.lry);
    }
    bool contains(s32 x, s32 y) const;
    bool fullyContains(const FixedRect& o) const;
    // Edges in whole pixels, rounded down or (ceil) up.
    s32 left(bool ceil) const { return (ulx + (ceil ? 3 : 0)) >> 2; }
    s32 top(bool ceil) const { return (uly + (ceil ? 3 : 0)) >> 2; }
    s32 right(bool ceil) const { return (lrx + (ceil ? 3 : 0)) >> 2; }
    s32 bottom(bool ceil) const { return (lry + (ceil ? 3 : 0)) >> 2; }
    // Rounding left down and right up counts partly covered pixels: ulx 5, lrx 9 gives 3 - 1 = 2.
    s32 width(bool ceilLeft, bool ceilRight) const { return right(ceilRight) - left(ceilLeft); }
    s32 height(bool ceilTop, bool ceilBottom) const { return bottom(ceilBottom) - top(ceilTop); }
    FixedRect scaled(float sx, float sy) const;
    bool operator==(const FixedRect& o) const = default;
};

} // namespace Prismo
