/*
 * Produces the view, projection and combined matrices of a display frame, at its own weight and at
 * the previous display frame's. interpolateProjectionGroups first copies the game's matrices into
 * the six output arrays, then visits the perspective and orthographic groups and replaces the
 * entries of the projections it can handle. A projection is widened, optionally taken over by the
 * free camera, and blended with its match in the previous workload if there is one. Views are
 * blended along the path of the eye, with a plain matrix blend as fallback.
 */
#include <cmath>

#include "frame/interpolation.h"
#include "math/matrix.h"

namespace Prismo {

namespace {
// The value of a viewportOrigins entry for which automatic widening is allowed.
constexpr u16 NoViewportOrigin = 2048;

// Vectors are rows here, so column 0 produces x. Scaling it in a projection or in the finished
// view-projection product has the same effect, as that column of the product depends on the
// projection's column 0 alone.
void scaleColumn0(Mat4& m, float s) {
    for (auto& row : m.m) row[0] *= s;
}

// p = t x R^-1 with t the translation row: minus the camera's position.
bool eyeTerm(const Mat4& view, float p[3]) {
    const float r[3][3] = {{view.m[0][0], view.m[0][1], view.m[0][2]},
                           {view.m[1][0], view.m[1][1], view.m[1][2]},
                           {view.m[2][0], view.m[2][1], view.m[2][2]}};
    float inv[3][3];
    // A singular basis has no eye position; the caller then falls back to a plain blend.
    if (!inverseMatrix3(r, inv)) return false;
    for (int j = 0; j < 3; j++) p[j] = view.m[3][0] * inv[0][j] + view.m[3][1] * inv[1][j] + view.m[3][2] * inv[2][j];
    return true;
}

// Converts to the quarter units of FixedRect: 10.3 gives 41.2, rounded to 41.
s32 roundQuarter(float v) { return static_cast<s32>(std::round(v * 4.0f)); }

// The factor applied to x for the widescreen adjustment of one projection.
float aspectFactor(const Workload& W, const FramebufferPair& pair, const Projection& P, u32 k, float aspectScale) {
    const DrawData& d = W.drawData;
    const TransformGroup* group =
        k < d.viewProjTransformGroupIndices.size() && d.viewProjTransformGroupIndices[k] < d.transformGroups.size()
            ? &d.transformGroups[d.viewProjTransformGroupIndices[k]]
            : nullptr;
    // The group's setting decides first: 2 forces the adjustment, another nonzero value forbids
    // it, and 0, also used without a group, leaves it to the test of the area below.
    const u8 aspect = group != nullptr ? group->settings[GroupSetting::Aspect] : 0;
    if (aspect == 2) return 1.0f / aspectScale;
    if (aspect != 0) return 1.0f;
    FixedRect rect = P.drawArea;
    if (P.isRSP()) {
        if (k >= d.rspViewportVector.size() || 4 * size_t(k) + 3 >= d.viewportClipRatios.size()) return 1.0f;
        const RSPViewport& vp = d.rspViewportVector[k];
        const s16* c = &d.viewportClipRatios[4 * size_t(k)];
        const float sx = vp.scale[0], sy = vp.scale[1], tx = vp.translate[0], ty = vp.translate[1];
        // The viewport's corners from its centre, scale and clip ratios. With centre 160, scale
        // 160 and ratios 1 and -1, x runs from 0 to 320, or 0 to 1280 in quarters. The sign of a
        // ratio can swap the corners, hence the min and max.
        const s32 x1 = roundQuarter(tx - c[0] * sx), y1 = roundQuarter(ty - c[1] * sy);
        const s32 x2 = roundQuarter(tx - c[2] * sx), y2 = roundQuarter(ty - c[3] * sy);
        rect = rect.intersection(FixedRect(std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)));
    }
    const bool noOrigin = k < d.viewportOrigins.size() && d.viewportOrigins[k] == NoViewportOrigin;
    const FixedRect& area = pair.drawColorArea;
    // Adjusts a projection that spans the full width of the colour area and is wider than high;
    // smaller insets keep their shape. An aspectScale of 4/3 gives a factor of 0.75.
    const bool adjusted = !rect.isEmpty() && noOrigin && rect.ulx <= area.ulx && rect.lrx >= area.lrx &&
                          rect.height(true, true) < rect.width(true, true);
    return adjusted ? 1.0f / aspectScale : 1.0f;
}

void interpolateProjectionGroup(const FrameInterpolationContext& ctx, const ProjectionGroup& group, u32 groupIndex) {
    const FrameMatch& current = *ctx.current;
    for (const ProjectionRef& r : group) {
        if (r.workloadId >= ctx.workloads.size()) continue;
        Workload& W = ctx.workloads[r.workloadId];
        if (r.framebufferPairIndex >= W.fbPairCount || r.framebufferPairIndex >= W.fbPairs.size()) continue;
        const FramebufferPair& pair = W.fbPairs[r.framebufferPairIndex];
        if (r.projectionIndex >= pair.projectionCount || r.projectionIndex >= pair.projections.size()) continue;
        const Projection& P = pair.projections[r.projectionIndex];
        DrawData& d = W.drawData;
        const u32 k = P.transformIndex;
        // k indexes the output arrays too. Their sizes follow from the ones checked here once
        // interpolateProjectionGroups has made its copies.
        if (k >= d.viewTransforms.size() || k >= d.projTransforms.size() || k >= d.viewProjTransforms.size() ||
            k >= d.interpViewTransforms.size())
            continue;
        if (P.drawArea.isNull()) continue;

        const TransformMatch* tm = nullptr;
        const DrawData* previous = nullptr;
        // An enabled free camera turns blending off for the whole workload, including groups it
        // does not replace.
        if (ctx.previous != nullptr && r.workloadId < current.workloadMatches.size() &&
            W.freeCamera.freeCameraEnabled == 0) {
            const WorkloadMatch& wm = current.workloadMatches[r.workloadId];
            if (wm.valid && k < wm.viewProjTransforms.size() && wm.viewProjTransforms[k].matched &&
                wm.prevWorkloadId < ctx.workloads.size()) {
                const DrawData& pd = ctx.workloads[wm.prevWorkloadId].drawData;
                const u32 pk = wm.viewProjTransforms[k].prevIndex;
                if (pk < pd.viewTransforms.size() && pk < pd.projTransforms.size()) {
                    // Both pointers are set together, so a non-null tm implies a valid previous
                    // workload and prevIndex.
                    tm = &wm.viewProjTransforms[k];
                    previous = &pd;
                }
            }
        }

        const float s = aspectFactor(W, pair, P, k, ctx.aspectScale);
        Mat4 view = d.viewTransforms[k];
        Mat4 proj = d.projTransforms[k];
        const FreeCamera& free = W.freeCamera;
        // groupIndex starts again at 0 for the orthographic groups, so the type is compared as
        // well; otherwise group 0 of either list would match.
        const bool freeCamera =
            free.freeCameraEnabled != 0 && free.freeCameraGroup == groupIndex && P.type == ProjectionType::Perspective;
        if (freeCamera) {
            view = free.freeCameraView;
            proj = free.freeCameraProj;
        }
        // Applied after the free camera has replaced the projection, so both kinds are widened
        // alike.
        scaleColumn0(proj, s);

        if (tm != nullptr) {
            const Mat4& prevView = previous->viewTransforms[tm->prevIndex];
            Mat4 prevProj = previous->projTransforms[tm->prevIndex];
            Mat4 interpView, prevInterpView;
            // With position and rotation both on, the eye path is blended; otherwise the match's
            // own flags decide which parts move.
            if (tm->interpolatePosition == 1 && tm->interpolateRotation == 1) {
                interpView = interpolateViewTransform(prevView, view, ctx.curFrameWeight);
                prevInterpView = interpolateViewTransform(prevView, view, ctx.prevFrameWeight);
            } else {
                interpView = interpolateMatchedTransform(*tm, ctx.curFrameWeight, prevView, view, true);
                prevInterpView = interpolateMatchedTransform(*tm, ctx.prevFrameWeight, prevView, view, true);
            }
            Mat4 interpProj = proj, prevInterpProj = proj;
            if (tm->interpolatePosition != 0 || tm->interpolateRotation == 1) {
                // The previous projection needs the same factor. Blending an unscaled one with a
                // scaled one would make the picture's width change with the weight.
                scaleColumn0(prevProj, s);
                interpProj = lerpMatrix(prevProj, proj, ctx.curFrameWeight);
                prevInterpProj = lerpMatrix(prevProj, proj, ctx.prevFrameWeight);
            }
            d.interpViewTransforms[k] = interpView;
            d.prevInterpViewTransforms[k] = prevInterpView;
            d.interpProjTransforms[k] = interpProj;
            d.prevInterpProjTransforms[k] = prevInterpProj;
            d.interpViewProjTransforms[k] = interpView * interpProj;
            d.prevInterpViewProjTransforms[k] = prevInterpView * prevInterpProj;
            continue;
        }
        // Nothing to blend, so the current and previous matrices are equal and the camera shows no
        // motion.
        d.interpViewTransforms[k] = d.prevInterpViewTransforms[k] = view;
        d.interpProjTransforms[k] = d.prevInterpProjTransforms[k] = proj;
        if (freeCamera) {
            d.interpViewProjTransforms[k] = d.prevInterpViewProjTransforms[k] = view * proj;
        } else {
            // Uses the game's own product instead of multiplying again. The free camera cannot,
            // since that product belongs to the view it replaced.
            Mat4 viewProj = d.viewProjTransforms[k];
            scaleColumn0(viewProj, s);
            d.interpViewProjTransforms[k] = d.prevInterpViewProjTransforms[k] = viewProj;
        }
    }
}
} // namespace

// Blends rotation, scale and skew by decomposition but moves the eye in a straight line. Blending
// the translation row directly would bend that line while the camera turns, as the row mixes
// position with rotation. Views of different handedness, or ones that do not decompose, take the
// plain blend at the end.
Mat4 interpolateViewTransform(const Mat4& prev, const Mat4& cur, float weight) {
    const DecomposedTransform a(prev), b(cur);
    if (a.valid && b.valid && a.flipped == b.flipped) {
        const DecomposedTransform parts =
            interpolateDecomposedTransform(a, b, weight, true, true, true, true, true, true);
        Mat4 M = composeMatrix(parts.rotation, parts.scale, parts.skew, parts.translation, parts.perspective);
        float pa[3], pb[3];
        if (eyeTerm(prev, pa) && eyeTerm(cur, pb)) {
            float p[3];
            for (int j = 0; j < 3; j++) p[j] = pa[j] + (pb[j] - pa[j]) * weight;
            // Turns the blended eye term back into a translation row for the new basis. For an eye
            // going from x = 0 to 10 at weight 0.5, p is -5, which puts the eye at 5 whatever the
            // rotation.
            for (int j = 0; j < 3; j++) M.m[3][j] = p[0] * M.m[0][j] + p[1] * M.m[1][j] + p[2] * M.m[2][j];
            // Infinities count as well as NaN: a singular basis gives them.
            if (matrixIsFinite(M)) return M;
        }
    }
    return interpolateTransform(prev, cur, true, true, true, weight);
}

void interpolateProjectionGroups(const FrameInterpolationContext& ctx) {
    const FrameMatch& current = *ctx.current;
    for (const u32 id : current.workloadIds) {
        if (id >= ctx.workloads.size()) continue;
        DrawData& d = ctx.workloads[id].drawData;
        // These copies must come before the groups: they size the arrays that
        // interpolateProjectionGroup writes by index, and a projection it skips keeps the game's
        // matrices.
        d.interpViewTransforms = d.viewTransforms;
        d.prevInterpViewTransforms = d.viewTransforms;
        d.interpProjTransforms = d.projTransforms;
        d.prevInterpProjTransforms = d.projTransforms;
        d.interpViewProjTransforms = d.viewProjTransforms;
        d.prevInterpViewProjTransforms = d.viewProjTransforms;
    }
    for (u32 g = 0; g < current.perspectiveGroups.size(); g++)
        interpolateProjectionGroup(ctx, current.perspectiveGroups[g], g);
    for (u32 g = 0; g < current.orthographicGroups.size(); g++)
        interpolateProjectionGroup(ctx, current.orthographicGroups[g], g);
}

} // namespace Prismo
