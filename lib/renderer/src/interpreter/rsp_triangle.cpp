// Triangles and the projection records they are drawn under.
#include <algorithm>
#include <cmath>

#include "interpreter/rsp.h"
#include "interpreter/state.h"

namespace Prismo {

namespace {
// FixedRect::merge of (ulx, uly, lrx, lry), four lanes at once.
inline void widen(FixedRect& r, vec4::Int4 o) {
    using namespace vec4;
    const Int4 a = {r.ulx, r.uly, r.lrx, r.lry};
    const Int4 m = minMax(a, o);
    r = FixedRect(m[0], m[1], m[2], m[3]);
}
} // namespace

[[gnu::always_inline]] inline bool RSP::triangleAccepted(u32 a, u32 b, u32 c, bool raw, u32 g) {
    if (cullBothMask != 0 && (g & cullBothMask) == cullBothMask) return false;
    static_assert((VertexCount & (VertexCount - 1)) == 0);
    if (!raw && ((a | b | c) & ~u32(VertexCount - 1)) != 0) return false;
    // Rows must exist in this workload: slots loaded before the last full sync
    // point at rows of an earlier frame.
    const u32 n = state->workload().drawData.vertexCount();
    const u32 ra = raw ? a : vertexIndices[a], rb = raw ? b : vertexIndices[b], rc = raw ? c : vertexIndices[c];
    return std::max(std::max(ra, rb), rc) < n;
}

[[gnu::always_inline]] inline void RSP::prepareTriangles() {
    state->rdp->checkImageChanges();
    FramebufferPair& p = state->currentPair();
    const ProjectionType type = projectionType();
    if (!p.isCurrentProjection(curViewProjIndex, type)) {
        state->flush();
        recordProjection(type);
    }
    DrawCall& ds = state->drawState;
    if (ds.textureEnabled != (textureOn != 0) || ds.textureTile != textureTile || ds.textureLevels != textureLevels) {
        ds.textureEnabled = textureOn != 0;
        ds.textureTile = textureTile;
        ds.textureLevels = textureLevels;
        state->setChanged(DrawAttribute::Texture);
    }
    if (state->checkChanges()) state->updateDrawState();
}

[[gnu::always_inline]] inline RSP::TriangleTarget RSP::triangleTarget(u32 g) {
    DrawData& d = state->workload().drawData;
    TriangleTarget t{.d = d,
                     .ds = state->drawState,
                     .pair = state->currentPair(),
                     .scissor = state->rdp->scissor(),
                     .geometryMode = g,
                     .rows = d.vertexCount()};
    t.cullFront = cullBothMask != 0 && (g & cullBothMask) == cullFrontMask;
    t.cullBack = (g & cullBothMask) != 0;
    t.textured = t.ds.tileCount != 0;
    t.depth = (otherModeStack[otherModeStackSize - 1].l & 0x20) != 0;
    t.scissorNull = t.scissor.isNull();
    if (!t.scissorNull) {
        if (!viewportRectValid) {
            const RSPViewport& vp = viewportStack[viewportStackSize - 1];
            const auto round4 = [](float v) {
                return static_cast<s32>(std::lround(std::fmax(std::fmin(v * 4.0f, 1e9f), -1e9f)));
            };
            const s32 x0 = round4(vp.translate[0] - clipRatio[0] * vp.scale[0]);
            const s32 y0 = round4(vp.translate[1] - clipRatio[1] * vp.scale[1]);
            const s32 x1 = round4(vp.translate[0] - clipRatio[2] * vp.scale[0]);
            const s32 y1 = round4(vp.translate[1] - clipRatio[3] * vp.scale[1]);
            viewportRect = FixedRect(std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1));
            viewportRectValid = true;
        }
        // Intersections only narrow, so a corner that leaves (viewport and
        // scissor) null leaves every triangle's clipped bounds null too.
        const FixedRect clip = viewportRect.intersection(t.scissor);
        t.clipNull = clip.isNull();
        t.clip = vec4::Int4{clip.ulx, clip.uly, clip.lrx, clip.lry};
    }
    return t;
}

[[gnu::always_inline]] inline void RSP::recordTriangle(TriangleTarget& t, u32 a, u32 b, u32 c, bool raw) {
    if (!raw) {
        usedVertices[a] = usedVertices[b] = usedVertices[c] = 1;
        a = vertexIndices[a];
        b = vertexIndices[b];
        c = vertexIndices[c];
    }
    recordRows(t, a, b, c);
}

[[gnu::always_inline]] inline void RSP::recordRows(TriangleTarget& t, u32 a, u32 b, u32 c) {
    using namespace vec4;
    DrawData& d = t.d;
    if (t.cullFront) std::swap(a, c);
    if (t.textured) {
        // The conversions to texels are monotonic and take NaN to 0, so the
        // bounds of the converted corners are the conversions of the bounds.
        const float* tc = d.tcVector.data();
        const Float4 st01 = zeroNaN(Float4{tc[a * 2], tc[a * 2 + 1], tc[b * 2], tc[b * 2 + 1]});
        const Float4 st22 = zeroNaN(Float4{tc[c * 2], tc[c * 2 + 1], tc[c * 2], tc[c * 2 + 1]});
        t.minST = min(t.minST, min(st01, st22));
        t.maxST = max(t.maxST, max(st01, st22));
    }
    d.faceIndices.push_back(a);
    d.faceIndices.push_back(b);
    d.faceIndices.push_back(c);
    {
        const u16 wa = d.worldIndices[a], wb = d.worldIndices[b], wc = d.worldIndices[c];
        t.minWorld = std::min(std::min(t.minWorld, wa), std::min(wb, wc));
        t.maxWorld = std::max(std::max(t.maxWorld, wa), std::max(wb, wc));
    }
    t.triangles++;

    const float *p0 = &d.posScreen[a * 4], *p1 = &d.posScreen[b * 4], *p2 = &d.posScreen[c * 4];
    if (t.cullBack) {
        const float d1x = p1[0] - p0[0], d1y = p1[1] - p0[1], d2x = p2[0] - p0[0], d2y = p2[1] - p0[1];
        if (d1y * d2x - d2y * d1x < 0) return;
    }
    if (t.scissorNull) return;
    if (!t.scissorMerged) {
        t.pair.scissorArea.merge(t.scissor);
        t.scissorMerged = true;
    }
    if (t.clipNull) return;
    // (min x, min y, max x, max y) of the corners, NaN corners left out.
    Float4 box;
    const Float4 q0 = load(p0), q1 = load(p1), q2 = load(p2);
    const Int4 numbers = (q0 == q0) & (q1 == q1) & (q2 == q2);
    if (numbers[0] & numbers[1]) [[likely]] {
        box = __builtin_shufflevector(min(min(q0, q1), q2), max(max(q0, q1), q2), 0, 1, 4, 5);
    } else {
        float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
        for (const float* q : {p0, p1, p2}) {
            const float x = q[0], y = q[1];
            if (!(x == x) || !(y == y)) continue; // NaN
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
        }
        if (!(minX <= maxX)) return; // no corner: no bounds
        box = Float4{minX, minY, maxX, maxY};
    }
    // Quarter pixels: the minimum edges truncated, the maximum ones rounded
    // up to a whole pixel, both clamped far off screen so the conversions
    // stay defined. They are monotonic, so the bounds of the converted
    // corners are the conversions of the bounds.
    // Both in one set of lanes: the minimum edges scaled by 4 and clamped to
    // 1e9, the maximum ones clamped to 2.5e8 (times 1, exact), then converted.
    static constexpr Float4 Scale = {4.0f, 4.0f, 1.0f, 1.0f};
    static constexpr Float4 Low = {-1e9f, -1e9f, -2.5e8f, -2.5e8f}, High = {1e9f, 1e9f, 2.5e8f, 2.5e8f};
    static constexpr Int4 MaxLanes = {0, 0, -1, -1};
    const Float4 clamped = min(max(box * Scale, Low), High);
    const Int4 converted = __builtin_convertvector(clamped, Int4);
    const Int4 whole = converted - ((__builtin_convertvector(converted, Float4) < clamped) & MaxLanes);
    const Int4 rect = (whole & ~MaxLanes) | ((whole * 4) & MaxLanes);
    // The triangle's own rectangle is never null (a truncated corner never
    // passes the rounded-up one), and the clip is not: the intersection is
    // the inner edges.
    const Int4 o = lowHigh(max(t.clip, rect), min(t.clip, rect));
    if (!(o[2] < o[0] || o[3] < o[1])) t.drawn = minMax(t.drawn, o);
}

// Bounds only grow, in any order: what the command's triangles gathered is
// stored as each triangle's own would have been.
[[gnu::always_inline]] inline void RSP::finishTriangles(TriangleTarget& t) {
    DrawCall& ds = t.ds;
    ds.triangleCount += t.triangles;
    ds.minWorldMatrix = std::min(ds.minWorldMatrix, t.minWorld);
    ds.maxWorldMatrix = std::max(ds.maxWorldMatrix, t.maxWorld);
    if (t.textured) {
        using namespace texcoord_bounds;
        const float minS = std::min(t.minST[0], t.minST[2]), minT = std::min(t.minST[1], t.minST[3]);
        const float maxS = std::max(t.maxST[0], t.maxST[2]), maxT = std::max(t.maxST[1], t.maxST[3]);
        extendCallTiles(ds, t.d, clampedTrunc(minS), clampedTrunc(minT), clampedCeil(maxS), clampedCeil(maxT));
    }
    // A null rectangle (nothing drawn) leaves both areas as they are.
    widen(t.pair.drawColorArea, t.drawn);
    if (t.depth) widen(t.pair.drawDepthArea, t.drawn);
}

void RSP::drawIndexedTriangle(u32 a, u32 b, u32 c, bool raw) {
    closeTriangleRun();
    const u32 g = geometryMode();
    if (!triangleAccepted(a, b, c, raw, g)) return;
    prepareTriangles();
    TriangleTarget t = triangleTarget(g);
    recordTriangle(t, a, b, c, raw);
    finishTriangles(t);
}

void RSP::drawTrianglePair(u32 a0, u32 b0, u32 c0, u32 a1, u32 b1, u32 c1) {
    closeTriangleRun();
    const u32 g = geometryMode();
    const bool first = triangleAccepted(a0, b0, c0, false, g);
    const bool second = triangleAccepted(a1, b1, c1, false, g);
    if (!first && !second) return;
    // Recording a triangle changes none of what the preparation and the
    // target look at: both triangles join the same draw call.
    prepareTriangles();
    TriangleTarget t = triangleTarget(g);
    if (first) recordTriangle(t, a0, b0, c0, false);
    if (second) recordTriangle(t, a1, b1, c1, false);
    finishTriangles(t);
}

[[gnu::always_inline]] inline bool RSP::joinsTriangleRun(const TriangleTarget& t, u32 a, u32 b, u32 c) const {
    // Both faces culled would have dropped every triangle: no run opens then.
    if (((a | b | c) & ~u32(VertexCount - 1)) != 0) return false;
    return std::max(std::max(vertexIndices[a], vertexIndices[b]), vertexIndices[c]) < t.rows;
}

void RSP::addTrianglePair(u32 a0, u32 b0, u32 c0, u32 a1, u32 b1, u32 c1) {
    if (triangleRun) [[likely]] {
        TriangleTarget& t = *triangleRun;
        if (((a0 | b0 | c0 | a1 | b1 | c1) & ~u32(VertexCount - 1)) == 0) [[likely]] {
            // Each slot's row is read once, for the check and the record.
            const u32 ra0 = vertexIndices[a0], rb0 = vertexIndices[b0], rc0 = vertexIndices[c0];
            const u32 ra1 = vertexIndices[a1], rb1 = vertexIndices[b1], rc1 = vertexIndices[c1];
            const auto highest = [](u32 x, u32 y, u32 z) {
                const u32 m = x > y ? x : y;
                return m > z ? m : z;
            };
            const bool first = highest(ra0, rb0, rc0) < t.rows, second = highest(ra1, rb1, rc1) < t.rows;
            if (first) {
                usedVertices[a0] = usedVertices[b0] = usedVertices[c0] = 1;
                recordRows(t, ra0, rb0, rc0);
            }
            if (second) {
                usedVertices[a1] = usedVertices[b1] = usedVertices[c1] = 1;
                recordRows(t, ra1, rb1, rc1);
            }
            return;
        }
        const bool first = joinsTriangleRun(t, a0, b0, c0), second = joinsTriangleRun(t, a1, b1, c1);
        if (first) recordTriangle(t, a0, b0, c0, false);
        if (second) recordTriangle(t, a1, b1, c1, false);
        return;
    }
    const u32 g = geometryMode();
    const bool first = triangleAccepted(a0, b0, c0, false, g);
    const bool second = triangleAccepted(a1, b1, c1, false, g);
    if (!first && !second) return;
    prepareTriangles();
    TriangleTarget& t = triangleRun.emplace(triangleTarget(g));
    if (first) recordTriangle(t, a0, b0, c0, false);
    if (second) recordTriangle(t, a1, b1, c1, false);
}

void RSP::finishTriangleRun() {
    finishTriangles(*triangleRun);
    triangleRun.reset();
}

void RSP::recordProjection(ProjectionType type) {
    DrawData& d = drawData();
    if (projectionGroupsChanged) {
        projectionGroupIndex = static_cast<s32>(d.transformGroups.size());
        d.transformGroups.push_back(projectionGroups[projectionGroupsSize - 1]);
        projectionGroupsChanged = 0;
    }
    FramebufferPair& p = state->currentPair();
    // A record of an earlier workload is not in this one's arrays: record it again.
    if (projectionChanged || viewportChanged || curViewProjIndex >= d.viewTransforms.size()) {
        const int e = projectionStackSize - 1;
        curViewProjIndex = static_cast<u16>(d.viewTransforms.size());
        d.transformAddressMap.emplace(projAddresses[e], static_cast<u32>(d.viewProjTransformGroupIndices.size()));
        d.viewTransforms.push_back(extraMatrixFirstInverse * viewStack[e]);
        d.projTransforms.push_back(extraMatrixSecondInverse * projStack[e]);
        d.viewProjTransforms.push_back(extraMatrixProductInverse * viewProjStack[e]);
        d.viewProjTransformGroupIndices.push_back(static_cast<u32>(projectionGroupIndex));
        d.rspViewportVector.push_back(viewportStack[viewportStackSize - 1]);
        d.viewportOrigins.push_back(static_cast<u16>(viewportOrigins[viewportStackSize - 1]));
        d.viewportClipRatios.insert(d.viewportClipRatios.end(),
                                    {clipRatio[0], clipRatio[1], clipRatio[2], clipRatio[3]});
        projectionChanged = 0;
        viewportChanged = 0;
    }
    projectionIndex = static_cast<s32>(p.addProjection(curViewProjIndex, type));
}

void RSP::vertexTestZ(u32 v) {
    v &= 0xFF;
    vertexTestZMode = 1;
    vertexTestZIndex = vertexIndices[v];
    state->setChanged(DrawAttribute::VertexTestZ);
    drawIndexedTriangle(v, v, v, false);
    vertexTestZMode = 0;
    state->setChanged(DrawAttribute::VertexTestZ);
}

void RSP::endVertexTestZ() {
    vertexTestZMode = 2;
    state->setChanged(DrawAttribute::VertexTestZ);
    const u32 i = vertexTestZIndex;
    drawIndexedTriangle(i, i, i, true);
    vertexTestZMode = 0;
    state->setChanged(DrawAttribute::VertexTestZ);
}

} // namespace Prismo
