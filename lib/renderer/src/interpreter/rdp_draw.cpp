// Rectangles and raw triangles: vertices of the current draw call in the
// workload's extended arrays.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "interpreter/rdp.h"
#include "interpreter/state.h"

namespace Prismo {

namespace {
// Turns a horizontal origin into a shift in quarter pixels, with 1024 standing for the full image
// width. For width 320, origin 512 gives 320 * 512 >> 8 = 640, which is 160 pixels. Origins of
// 2048 and above mean no shift.
s32 shiftFor(u32 width, u16 origin) {
    return origin < 2048 ? static_cast<s32>((width * static_cast<u32>(origin)) >> 8) : 0;
}
} // namespace

// Marks the texture attribute only on a real difference, so repeated draws with the same tile
// cause no change. It must run before checkChanges(), which is why both callers start with it.
void RDP::setTexturedState(u8 tile, u8 count) {
    DrawCall& ds = state->drawState;
    if (!ds.textureEnabled || ds.textureTile != tile || ds.textureLevels != count) {
        ds.textureEnabled = true;
        ds.textureTile = tile;
        ds.textureLevels = count;
        state->setChanged(DrawAttribute::Texture);
    }
}

void RDP::fillRect(s32 ulx, s32 uly, s32 lrx, s32 lry) { fillRectAligned(ulx, uly, lrx, lry, rectAlign); }

void RDP::fillRectAligned(s32 ulx, s32 uly, s32 lrx, s32 lry, const AlignmentRecord& align) {
    // Equal corners pass this test; whether such a rectangle covers anything is left to isEmpty()
    // in drawRect().
    if (lrx < ulx || lry < uly) return;
    // Bit 21 is set for cycle types 2 and 3. There the lower-right pixel is covered whole, so a
    // corner at 40 (pixel 10) becomes 43, and drawRect() rounds the upper-left down to match.
    if (otherModeHigh & (1u << 21)) {
        lrx |= 3;
        lry |= 3;
    }
    drawRect(ulx, uly, lrx, lry, 0, 0, 0, 0, false, align);
}

void RDP::texRect(s32 ulx, s32 uly, s32 lrx, s32 lry, u8 tile, s16 s, s16 t, s16 dsdx, s16 dtdy, bool flip) {
    texRectAligned(ulx, uly, lrx, lry, tile, s, t, dsdx, dtdy, flip, rectAlign);
}

void RDP::texRectAligned(s32 ulx, s32 uly, s32 lrx, s32 lry, u8 tile, s16 s, s16 t, s16 dsdx, s16 dtdy, bool flip,
                         const AlignmentRecord& align) {
    // A lower-right before the upper-left draws nothing.
    if (lrx < ulx || lry < uly) return;
    setTexturedState(tile & 7, 1);
    // Only cycle type 2 is handled here, not 3. Its dsdx is given for four pixels at a time, so
    // 4096 becomes 1024, one texel per pixel in the arithmetic of drawRect().
    if (otherModeCycleType() == 2) {
        lrx |= 3;
        lry |= 3;
        dsdx = static_cast<s16>(dsdx >> 2);
    }
    drawRect(ulx, uly, lrx, lry, s, t, dsdx, dtdy, flip, align);
}

void RDP::drawRect(s32 ulx, s32 uly, s32 lrx, s32 lry, s16 s, s16 t, s16 dsdx, s16 dtdy, bool flip,
                   const AlignmentRecord& a) {
    // Rounding happens before the alignment offsets are added, so an offset can still place the
    // edge at a fraction of a pixel.
    if (otherModeHigh & (1u << 21)) {
        ulx &= ~3;
        uly &= ~3;
    }
    ulx += a.offsets[0];
    uly += a.offsets[1];
    lrx += a.offsets[2];
    lry += a.offsets[3];
    const FixedRect& S = scissor();
    // Pulls a right or bottom edge onto the scissor when it lies within 4 quarter pixels, one full
    // pixel, on either side. With the scissor at 1280, an edge at 1276 moves to 1280 and one at
    // 1275 stays. The test uses the edge before the origin shift.
    if (!S.isNull() && state->enhancement().fixRectLR) {
        if (std::abs(S.lrx - lrx) < 5 && ulx < S.lrx) lrx = S.lrx;
        if (std::abs(S.lry - lry) < 5 && uly < S.lry) lry = S.lry;
    }
    const u32 W = colorImage.width;
    const FixedRect R(ulx + shiftFor(W, a.leftOrigin), uly, lrx + shiftFor(W, a.rightOrigin), lry);
    // Leaves before images are opened or anything is flushed, so an empty rectangle has no effect
    // on the draw call.
    if (R.isEmpty()) return;
    checkImageChanges();
    // Flushed for each rectangle, not just when the projection changes, because rect, dsdx and
    // dtdy in the draw state describe a single rectangle.
    state->flush();
    FramebufferPair& P = state->currentPair();
    if (!P.isCurrentProjection(0, ProjectionType::Rectangles)) P.addProjection(0, ProjectionType::Rectangles);
    FixedRect I;
    // Without a scissor the vertices are still appended, but no drawn area grows.
    if (!S.isNull()) {
        P.scissorArea.merge(S);
        I = S.intersection(R);
        if (!I.isNull()) {
            P.drawColorArea.merge(I);
            if (otherModeLow & 0x20) P.drawDepthArea.merge(I);
        }
    }
    // The answer is kept while the rectangle's own fields are filled in, so that updateDrawState()
    // runs with them in place.
    const bool changed = state->checkChanges();
    DrawCall& ds = state->drawState;
    ds.minWorldMatrix = 0;
    ds.maxWorldMatrix = 0;
    ds.rect = R;
    ds.dsdx = dsdx;
    ds.dtdy = dtdy;
    ds.rectLeftOrigin = a.leftOrigin;
    ds.rectRightOrigin = a.rightOrigin;
    ds.rectMode = rectMode;
    ds.projectionType = ProjectionType::Rectangles;
    if (changed) state->updateDrawState();

    DrawData& d = state->workload().drawData;
    // Two triangles over the full -1 to 1 square, in the order upper-left, upper-right,
    // lower-left, lower-right, upper-right, lower-left. The real position is in ds.rect, and the
    // texcoords in v must follow the same order.
    static const float quad[6][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}, {1, 1}, {-1, -1}};
    for (const auto& q : quad) d.extendedPosVector.insert(d.extendedPosVector.end(), {q[0], q[1], 0.0f, 1.0f});
    d.extendedColVector.insert(d.extendedColVector.end(), 24, 0.0f);

    s32 nx = R.width(true, true), ny = R.height(true, true);
    // A flipped rectangle steps s down the screen and t across it, so the extents change places.
    if (flip) std::swap(nx, ny);
    // When the top edge is not on a whole pixel, t moves on by one full row step, whatever the
    // fraction is: dtdy 1024 gives 1024 >> 5 = 32, and 32 / 32 = 1 texel.
    const float dt = (uly & 3) != 0 ? static_cast<float>(dtdy >> 5) / 32.0f : 0.0f;
    // start is in 1/32 texels and deriv in 1/1024 texels per pixel. With n = 10, deriv = 1024 and
    // start = 64 the sum is 40960 + 8192 = 49152, shifted to 384, which is 12 texels: 2 plus 10.
    // The 64-bit product leaves room for wide rectangles with steep steps.
    const auto coord = [](s32 n, s32 deriv, s32 start) {
        return static_cast<float>((static_cast<s64>(n) * deriv * 4 + static_cast<s64>(start) * 128) >> 7) / 32.0f;
    };
    const float S0 = s / 32.0f, T0 = t / 32.0f + dt;
    const float S1 = coord(nx, dsdx, s), T1 = coord(ny, dtdy, t) + dt;
    // Flipping exchanges the texcoords of the upper-right and lower-left corners; the other two
    // corners stay the same.
    const float v[6][2] = {{S0, T0}, {flip ? S0 : S1, flip ? T1 : T0}, {flip ? S1 : S0, flip ? T0 : T1},
                           {S1, T1}, {flip ? S0 : S1, flip ? T1 : T0}, {flip ? S1 : S0, flip ? T0 : T1}};
    for (const auto& p : v) d.extendedTcVector.insert(d.extendedTcVector.end(), {p[0], p[1]});
    ds.triangleCount += 2;

    if (ds.tileCount > 0 || ds.textureEnabled) {
        if (S.isNull() || S.fullyContains(R)) {
            extendTexcoordBounds(S0, T0);
            extendTexcoordBounds(S1, T1);
        } else if (!I.isNull()) {
            // Only the part inside the scissor is sampled, so the bounds come from the visible
            // corners' distances to the unclipped upper-left. The distances swap axes under flip
            // just like the extents above.
            const s32 ox0 = I.left(true) - R.left(true), oy0 = I.top(true) - R.top(true);
            const s32 ox1 = I.right(true) - R.left(true), oy1 = I.bottom(true) - R.top(true);
            const s32 sx0 = flip ? oy0 : ox0, sy0 = flip ? ox0 : oy0, sx1 = flip ? oy1 : ox1, sy1 = flip ? ox1 : oy1;
            extendTexcoordBounds(coord(sx0, dsdx, s), coord(sy0, dtdy, t) + dt);
            extendTexcoordBounds(coord(sx1, dsdx, s), coord(sy1, dtdy, t) + dt);
        }
    }
}

// Rebuilds three vertices from edge and slope coefficients and hands them to drawTriangles().
// wordsAvailable counts 64-bit words, hence the factor of 2 in the length test. The longest form
// is 8 + 16 + 16 + 4 = 44 words of 32 bits.
const u8* RDP::decodeTriangle(const u8* command, u32 wordsAvailable) {
    const auto word = [&](u32 i) {
        u32 v;
        std::memcpy(&v, command + 4 * i, 4);
        return v;
    };
    const u32 w0 = word(0);
    // Accepts opcodes 0x08 to 0x0F and ignores the two top bits, so 0xC8 to 0xCF pass as well.
    if ((w0 & 0x38000000) != 0x08000000) return nullptr;
    const bool shade = (w0 >> 26) & 1, texture = (w0 >> 25) & 1, depth = (w0 >> 24) & 1;
    // Lengths in 32-bit words: 8 edge words, 16 per coefficient block, 4 for depth.
    const u32 length = 8 + (shade ? 16 : 0) + (texture ? 16 : 0) + (depth ? 4 : 0);
    if (length > wordsAvailable * 2) return nullptr;
    const u32 w1 = word(1);
    const float YL = static_cast<s16>(w0 & 0xFFFF) / 4.0f;
    const float YM = static_cast<s16>(w1 >> 16) / 4.0f;
    const float YH = static_cast<s16>(w1 & 0xFFFF) / 4.0f;
    const float XL = static_cast<s32>(word(2)) / 65536.0f;
    const float XH = static_cast<s32>(word(4)) / 65536.0f;
    const float DxHDy = static_cast<s32>(word(5)) / 65536.0f;
    // XH is the edge's x at the whole line at or above YH, not at YH itself. With YH 10.25, XH 100
    // and slope 2, y0 is 10, X0 (the edge at y = 0) is 80, and the top vertex lands at x = 100.5.
    const float y0 = std::floor(YH);
    const float X0 = XH - DxHDy * y0;
    // The first two vertices are the ends of the long edge, at YH and YL; the third is the middle
    // vertex, at XL and YM.
    const float px[3] = {DxHDy * YH + X0, DxHDy * YL + X0, XL};
    const float py[3] = {YH, YL, YM};
    const float dy[3] = {YH - y0, YL - y0, YM - y0};
    // Horizontal distance from the long edge to the middle vertex at height YM; attributes need it
    // to step across from the edge.
    const float dx2 = XL - (DxHDy * YM + X0);

    u32 next = 8;
    // Integer and fraction halves lie in separate words, so a signed 16.16 value is joined from
    // the same half of each.
    const auto fixed = [](u32 integerWord, u32 fractionWord, bool high) {
        const u32 i = high ? integerWord >> 16 : integerWord & 0xFFFF;
        const u32 f = high ? fractionWord >> 16 : fractionWord & 0xFFFF;
        return static_cast<float>(static_cast<s32>((i << 16) | f)) / 65536.0f;
    };
    // Reads component k (0..3) of a 16-word block: start, x derivative, edge derivative.
    const auto component = [&](u32 block, u32 k, float& start, float& dxv, float& de) {
        const u32 pair = k / 2;
        const bool high = (k & 1) == 0;
        start = fixed(word(block + 0 + pair), word(block + 4 + pair), high);
        dxv = fixed(word(block + 2 + pair), word(block + 6 + pair), high);
        de = fixed(word(block + 8 + pair), word(block + 12 + pair), high);
    };
    // The first two vertices lie on the long edge and need only the edge derivative. The third
    // goes down the edge to YM and then across by dx2.
    const auto attribute = [&](float start, float dxv, float de, float out[3]) {
        out[0] = start + dy[0] * de;
        out[1] = start + dy[1] * de;
        out[2] = start + dy[2] * de + dx2 * dxv;
    };

    float positions[12], texcoords[6], colors[12];
    for (int v = 0; v < 3; v++) {
        positions[v * 4 + 0] = px[v];
        positions[v * 4 + 1] = py[v];
        positions[v * 4 + 2] = 0.0f;
        positions[v * 4 + 3] = 1.0f;
        texcoords[v * 2 + 0] = texcoords[v * 2 + 1] = 0.0f;
        for (int k = 0; k < 4; k++) colors[v * 4 + k] = 0.0f;
    }
    if (shade) {
        for (u32 k = 0; k < 4; k++) {
            float st, dxv, de, out[3];
            component(next, k, st, dxv, de);
            attribute(st, dxv, de, out);
            for (int v = 0; v < 3; v++) colors[v * 4 + k] = out[v] * (1.0f / 255.0f);
        }
        // Blocks are packed without gaps, so next moves only past blocks that are present.
        next += 16;
    }
    if (texture) {
        float S[3], T[3], Wv[3];
        float st, dxv, de;
        component(next, 0, st, dxv, de);
        attribute(st, dxv, de, S);
        component(next, 1, st, dxv, de);
        attribute(st, dxv, de, T);
        component(next, 2, st, dxv, de);
        attribute(st, dxv, de, Wv);
        // With perspective off, w keeps the 1 set above and s and t are only scaled.
        const bool perspective = (otherModeHigh >> 19) & 1;
        for (int v = 0; v < 3; v++) {
            if (perspective) {
                positions[v * 4 + 3] = 65536000.0f / Wv[v];
                texcoords[v * 2 + 0] = S[v] / Wv[v] * 1024.0f;
                texcoords[v * 2 + 1] = T[v] / Wv[v] * 1024.0f;
            } else {
                texcoords[v * 2 + 0] = S[v] / 16.0f;
                texcoords[v * 2 + 1] = T[v] / 16.0f;
            }
        }
        next += 16;
    }
    if (depth) {
        // Maps a signed 32-bit depth onto -1 up to just below 1: 0x40000000 becomes 0.5.
        const float scale = 1.0f / 2147483648.0f;
        const float z = static_cast<s32>(word(next)) * scale, dzdx = static_cast<s32>(word(next + 1)) * scale,
                    dzde = static_cast<s32>(word(next + 2)) * scale;
        float out[3];
        attribute(z, dzdx, dzde, out);
        for (int v = 0; v < 3; v++) positions[v * 4 + 2] = out[v];
    }
    drawTriangles(1, positions, texcoords, colors, static_cast<u8>((w0 >> 16) & 7), static_cast<u8>((w0 >> 19) & 7));
    return command + 4 * length;
}

void RDP::drawTriangles(u32 count, const float* positions, const float* texcoords, const float* colors, u8 tile,
                        u8 levels) {
    setTexturedState(tile, static_cast<u8>(levels + 1));
    checkImageChanges();
    FramebufferPair& P = state->currentPair();
    // Triangles that follow each other under this projection are not flushed here, so they can
    // share a draw call; drawRect() flushes each time.
    if (!P.isCurrentProjection(0, ProjectionType::RDPTriangles)) {
        state->flush();
        P.addProjection(0, ProjectionType::RDPTriangles);
    }
    const bool changed = state->checkChanges();
    DrawCall& ds = state->drawState;
    ds.minWorldMatrix = 0;
    ds.maxWorldMatrix = 0;
    ds.projectionType = ProjectionType::RDPTriangles;
    if (changed) state->updateDrawState();
    DrawData& d = state->workload().drawData;
    d.extendedPosVector.insert(d.extendedPosVector.end(), positions, positions + 12 * count);
    d.extendedTcVector.insert(d.extendedTcVector.end(), texcoords, texcoords + 6 * count);
    d.extendedColVector.insert(d.extendedColVector.end(), colors, colors + 12 * count);
    ds.triangleCount += count;
    const FixedRect& S = scissor();
    // The vertices are already stored at this point, so a null scissor skips only the area
    // tracking.
    if (S.isNull()) return;
    P.scissorArea.merge(S);
    // The min and max below work only if a default FixedRect starts out inverted, so that the
    // first vertex replaces every edge.
    FixedRect B;
    for (u32 v = 0; v < 3 * count; v++) {
        const float x = positions[v * 4], y = positions[v * 4 + 1];
        // clampedTrunc() would turn NaN into 0 and stretch the box to the origin, so such a vertex
        // is left out.
        if (std::isnan(x) || std::isnan(y)) continue;
        B.ulx = std::min(B.ulx, texcoord_bounds::clampedTrunc(4 * x));
        B.uly = std::min(B.uly, texcoord_bounds::clampedTrunc(4 * y));
        // The far edges round up to a whole pixel and then go to quarter pixels: x = 10.3 gives
        // 11, then 44, while the near edge gives 41. The cap of 400000000 keeps the product by 4
        // inside s32.
        B.lrx = std::max(B.lrx, 4 * std::min(texcoord_bounds::clampedCeil(x), 400000000));
        B.lry = std::max(B.lry, 4 * std::min(texcoord_bounds::clampedCeil(y), 400000000));
    }
    const FixedRect I = S.intersection(B);
    if (!I.isNull()) {
        P.drawColorArea.merge(I);
        if (otherModeLow & 0x20) P.drawDepthArea.merge(I);
    }
}

void RDP::extendTexcoordBounds(float s, float t) {
    if (state->drawState.tileCount != 0) extendTexcoordBounds(state->workload().drawData, s, t);
}

// Each point widens both ends, so the callers can pass corners in either order, as with a negative
// step. A coordinate of 3.2 extends the range to 3 and 4.
void RDP::extendTexcoordBounds(DrawData& d, float s, float t) {
    if (state->drawState.tileCount == 0) return;
    extendTileBounds(d, texcoord_bounds::clampedTrunc(s), texcoord_bounds::clampedTrunc(t),
                     texcoord_bounds::clampedCeil(s), texcoord_bounds::clampedCeil(t));
}

void RDP::extendTileBounds(DrawData& d, s32 minS, s32 minT, s32 maxS, s32 maxT) {
    texcoord_bounds::extendCallTiles(state->drawState, d, minS, minT, maxS, maxT);
}

} // namespace Prismo
