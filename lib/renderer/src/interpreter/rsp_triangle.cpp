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

void RSP::drawIndexedTriangle(u32 a, u32 b, u32 c, bool raw) {
    const u32 g = geometryMode();
    if (cullBothMask != 0 && (g & cullBothMask) == cullBothMask) return;
    if (!raw && (a >= VertexCount || b >= VertexCount || c >= VertexCount)) return;
    Workload& w = state->workload();
    DrawData& d = w.drawData;
    {
        // Rows must exist in this workload: slots loaded before the last full sync
        // point at rows of an earlier frame.
        const u32 n = d.vertexCount();
        const u32 ra = raw ? a : vertexIndices[a], rb = raw ? b : vertexIndices[b], rc = raw ? c : vertexIndices[c];
        if (ra >= n || rb >= n || rc >= n) return;
    }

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

    if (cullBothMask != 0 && (g & cullBothMask) == cullFrontMask) std::swap(a, c);
    if (!raw) {
        usedVertices[a >> 6] |= 1ULL << (a & 63);
        usedVertices[b >> 6] |= 1ULL << (b & 63);
        usedVertices[c >> 6] |= 1ULL << (c & 63);
        a = vertexIndices[a];
        b = vertexIndices[b];
        c = vertexIndices[c];
    }
    state->rdp->extendTexcoordBounds(d, a, b, c);
    d.faceIndices.push_back(a);
    d.faceIndices.push_back(b);
    d.faceIndices.push_back(c);
    {
        const u16 wa = d.worldIndices[a], wb = d.worldIndices[b], wc = d.worldIndices[c];
        ds.minWorldMatrix = std::min({ds.minWorldMatrix, wa, wb, wc});
        ds.maxWorldMatrix = std::max({ds.maxWorldMatrix, wa, wb, wc});
    }

    const float *p0 = &d.posScreen[a * 4], *p1 = &d.posScreen[b * 4], *p2 = &d.posScreen[c * 4];
    bool culled = false;
    if ((g & cullBothMask) != 0) {
        const float d1x = p1[0] - p0[0], d1y = p1[1] - p0[1], d2x = p2[0] - p0[0], d2y = p2[1] - p0[1];
        culled = d1y * d2x - d2y * d1x < 0;
    }
    const FixedRect& s = state->rdp->scissor();
    if (!culled && !s.isNull()) {
        FramebufferPair& pair = state->currentPair(); // flush may not move it, but a pair may have been opened
        pair.scissorArea.merge(s);
        // The quarter-pixel conversions are monotonic, so the bounds of the
        // converted corners are the conversions of the bounds.
        float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
        const auto corner = [&](const float* q) {
            const float x = q[0], y = q[1];
            if (!(x == x) || !(y == y)) return; // NaN
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
        };
        corner(p0);
        corner(p1);
        corner(p2);
        FixedRect t;
        if (minX <= maxX) t = FixedRect(truncQuarter(minX), truncQuarter(minY), ceilQuarter(maxX), ceilQuarter(maxY));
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
        const FixedRect& v = viewportRect;
        const FixedRect o = v.intersection(s.intersection(t));
        if (!o.isNull()) {
            pair.drawColorArea.merge(o);
            if (otherModeStack[otherModeStackSize - 1].l & 0x20) pair.drawDepthArea.merge(o);
        }
    }
    ds.triangleCount++;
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
