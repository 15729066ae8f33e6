// Triangles and the projection records they are drawn under.
#include <algorithm>
#include <cmath>

#include "interpreter/rsp.h"
#include "interpreter/state.h"

namespace Prismo {

namespace {
// Quarter-pixel edges of a screen coordinate, truncated or rounded up to a whole
// pixel; values far off screen are clamped so the conversion stays defined.
inline s32 truncQuarter(float v) {
    const float q = std::min(std::max(v * 4.0f, -1e9f), 1e9f);
    return static_cast<s32>(q);
}
inline s32 ceilQuarter(float v) {
    const float c = std::min(std::max(v, -2.5e8f), 2.5e8f);
    const s32 t = static_cast<s32>(c);
    return 4 * (static_cast<float>(t) < c ? t + 1 : t);
}
} // namespace

[[gnu::always_inline]] inline bool RSP::triangleAccepted(u32 a, u32 b, u32 c, bool raw, u32 g) {
    if (cullBothMask != 0 && (g & cullBothMask) == cullBothMask) return false;
    if (!raw && (a >= VertexCount || b >= VertexCount || c >= VertexCount)) return false;
    // Rows must exist in this workload: slots loaded before the last full sync
    // point at rows of an earlier frame.
    const u32 n = state->workload().drawData.vertexCount();
    const u32 ra = raw ? a : vertexIndices[a], rb = raw ? b : vertexIndices[b], rc = raw ? c : vertexIndices[c];
    return ra < n && rb < n && rc < n;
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
    TriangleTarget t{state->workload().drawData, state->drawState, state->currentPair(), state->rdp->scissor(), {}, g};
    t.cullFront = cullBothMask != 0 && (g & cullBothMask) == cullFrontMask;
    t.cullBack = (g & cullBothMask) != 0;
    t.textured = t.ds.tileCount != 0;
    t.depth = (otherModeStack[otherModeStackSize - 1].l & 0x20) != 0;
    if (!t.scissor.isNull()) {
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
        t.clip = viewportRect.intersection(t.scissor);
    }
    return t;
}

[[gnu::always_inline]] inline void RSP::recordTriangle(TriangleTarget& t, u32 a, u32 b, u32 c, bool raw) {
    DrawData& d = t.d;
    DrawCall& ds = t.ds;
    if (t.cullFront) std::swap(a, c);
    if (!raw) {
        usedVertices[a >> 6] |= 1ULL << (a & 63);
        usedVertices[b >> 6] |= 1ULL << (b & 63);
        usedVertices[c >> 6] |= 1ULL << (c & 63);
        a = vertexIndices[a];
        b = vertexIndices[b];
        c = vertexIndices[c];
    }
    if (t.textured) RDP::extendTexcoordBounds(ds, d, a, b, c);
    d.faceIndices.push_back(a);
    d.faceIndices.push_back(b);
    d.faceIndices.push_back(c);
    {
        const u16 wa = d.worldIndices[a], wb = d.worldIndices[b], wc = d.worldIndices[c];
        ds.minWorldMatrix = std::min(std::min(ds.minWorldMatrix, wa), std::min(wb, wc));
        ds.maxWorldMatrix = std::max(std::max(ds.maxWorldMatrix, wa), std::max(wb, wc));
    }
    ds.triangleCount++;

    const float *p0 = &d.posScreen[a * 4], *p1 = &d.posScreen[b * 4], *p2 = &d.posScreen[c * 4];
    if (t.cullBack) {
        const float d1x = p1[0] - p0[0], d1y = p1[1] - p0[1], d2x = p2[0] - p0[0], d2y = p2[1] - p0[1];
        if (d1y * d2x - d2y * d1x < 0) return;
    }
    if (t.scissor.isNull()) return;
    FramebufferPair& pair = t.pair;
    if (!t.scissorMerged) {
        pair.scissorArea.merge(t.scissor);
        t.scissorMerged = true;
    }
    if (t.clip.isNull()) return;
    // The quarter-pixel conversions are monotonic, so the bounds of the
    // converted corners are the conversions of the bounds.
    float minX, minY, maxX, maxY;
    const float x0 = p0[0], y0 = p0[1], x1 = p1[0], y1 = p1[1], x2 = p2[0], y2 = p2[1];
    if ((x0 == x0) & (y0 == y0) & (x1 == x1) & (y1 == y1) & (x2 == x2) & (y2 == y2)) [[likely]] {
        // In the order of the corners, as the loop below takes them.
        minX = std::min(std::min(x0, x1), x2);
        minY = std::min(std::min(y0, y1), y2);
        maxX = std::max(std::max(x0, x1), x2);
        maxY = std::max(std::max(y0, y1), y2);
    } else {
        minX = minY = INFINITY;
        maxX = maxY = -INFINITY;
        for (const float* q : {p0, p1, p2}) {
            const float x = q[0], y = q[1];
            if (!(x == x) || !(y == y)) continue; // NaN
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
        }
        if (!(minX <= maxX)) return; // no corner: no bounds
    }
    // The triangle's own rectangle is never null (a truncated corner never
    // passes the rounded-up one), and the clip is not: the intersection is
    // the inner edges.
    const FixedRect& clip = t.clip;
    const FixedRect o(std::max(clip.ulx, truncQuarter(minX)), std::max(clip.uly, truncQuarter(minY)),
                      std::min(clip.lrx, ceilQuarter(maxX)), std::min(clip.lry, ceilQuarter(maxY)));
    if (!o.isNull()) {
        pair.drawColorArea.merge(o);
        if (t.depth) pair.drawDepthArea.merge(o);
    }
}

void RSP::drawIndexedTriangle(u32 a, u32 b, u32 c, bool raw) {
    const u32 g = geometryMode();
    if (!triangleAccepted(a, b, c, raw, g)) return;
    prepareTriangles();
    TriangleTarget t = triangleTarget(g);
    recordTriangle(t, a, b, c, raw);
}

void RSP::drawTrianglePair(u32 a0, u32 b0, u32 c0, u32 a1, u32 b1, u32 c1) {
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
