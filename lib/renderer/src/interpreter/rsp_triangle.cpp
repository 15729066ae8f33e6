// Triangles and the projection records they are drawn under.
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
    Workload& w = workload();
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
        for (u32 v : {a, b, c}) usedVertices[v >> 6] |= 1ULL << (v & 63);
        a = vertexIndices[a];
        b = vertexIndices[b];
        c = vertexIndices[c];
    }
    for (u32 r : {a, b, c}) {
        if (ds.tileCount != 0) state->rdp->extendTexcoordBounds(d, d.tcVector[r * 2], d.tcVector[r * 2 + 1]);
        d.faceIndices.push_back(r);
        const u16 wi = d.worldIndices[r];
        if (wi < ds.minWorldMatrix) ds.minWorldMatrix = wi;
        if (wi > ds.maxWorldMatrix) ds.maxWorldMatrix = wi;
    }

    bool culled = false;
    if ((g & cullBothMask) != 0) {
        const float *p0 = &d.posScreen[a * 4], *p1 = &d.posScreen[b * 4], *p2 = &d.posScreen[c * 4];
        const float d1x = p1[0] - p0[0], d1y = p1[1] - p0[1], d2x = p2[0] - p0[0], d2y = p2[1] - p0[1];
        culled = d1y * d2x - d2y * d1x < 0;
    }
    const FixedRect& s = state->rdp->scissor();
    if (!culled && !s.isNull()) {
        FramebufferPair& pair = state->currentPair(); // flush may not move it, but a pair may have been opened
        pair.scissorArea.merge(s);
        FixedRect t;
        for (u32 r : {a, b, c}) {
            const float x = d.posScreen[r * 4], y = d.posScreen[r * 4 + 1];
            if (!(x == x) || !(y == y)) continue; // NaN
            t.ulx = std::min(t.ulx, truncQuarter(x));
            t.uly = std::min(t.uly, truncQuarter(y));
            t.lrx = std::max(t.lrx, ceilQuarter(x));
            t.lry = std::max(t.lry, ceilQuarter(y));
        }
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
