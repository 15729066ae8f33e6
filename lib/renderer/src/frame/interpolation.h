#pragma once
// Drawing display frames between two game frames: world transforms, views and
// projections at a display frame's weight (0 = the previous game frame, 1 =
// the current one) and at the weight of the display frame before it, from
// which the GPU derives per-vertex motion. Runs on the workload thread.
#include "frame/frame_match.h"

namespace Prismo {

struct FrameInterpolationContext {
    WorkloadRing workloads;
    FrameMatch* current = nullptr;
    const FrameMatch* previous = nullptr; // null: nothing to interpolate from
    float curFrameWeight = 1.0f;
    float prevFrameWeight = 0.0f;
    float aspectScale = 1.0f; // how much wider the output is than the game's picture
};

// The transform of one matched pair at `weight`; prev and cur are the two
// frames' matrices. A result that is not finite falls back to cur.
Mat4 interpolateMatchedTransform(const TransformMatch& match, float weight, const Mat4& prev, const Mat4& cur,
                                 bool slerp);

// Fills interpWorldTransforms, invWorldTransforms and prevWorldTransforms of
// every workload of the current frame.
void interpolateTransformGroups(const FrameInterpolationContext& context);

// A view between two frames: the eye moves on a straight line while the
// orientation turns; element-wise when either view cannot be decomposed.
Mat4 interpolateViewTransform(const Mat4& prev, const Mat4& cur, float weight);

// Fills the six per-frame camera arrays of every workload of the current frame,
// with the widescreen adjustment and the inspector's free camera.
void interpolateProjectionGroups(const FrameInterpolationContext& context);

// Writes interpTiles of every matched workload of the current frame: the
// coordinates of each matched tile at curFrameWeight, the others as recorded.
// Workloads without a valid match (or without a previous frame) keep theirs.
void interpolateTiles(const FrameInterpolationContext& context);

// Writes interpLookAts the same way: a matched look-at's directions move back
// from the current ones by (1 - curFrameWeight) of their change since the
// previous frame.
void interpolateLookAts(const FrameInterpolationContext& context);

// The inverse of m; when m is singular, that of `fallback`, and the identity
// when both are.
Mat4 inverseOrFallback(const Mat4& m, const Mat4& fallback);

} // namespace Prismo
