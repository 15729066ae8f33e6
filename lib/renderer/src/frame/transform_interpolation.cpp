/*
 * Builds the blended world matrices of a display frame that falls between two game frames. For a
 * workload with a usable match, each world transform is blended twice, at the current and at the
 * previous display frame's weight, and the offset callback may then shift the translation of
 * tagged groups. The inverse is taken last, from the shifted matrix. Matrices that turn out not
 * finite are replaced along the way, by the current game transform or a fallback inverse. The
 * matches must be complete before this runs, and ctx.current must be set, while ctx.previous may
 * be null.
 */
#include <atomic>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "frame/interpolation.h"
#include "math/matrix.h"
#include "prismo/frame/transform_offset.h"

namespace Prismo {

namespace {
// Atomic because it may be set while a pass runs; interpolateTransformGroups loads it once, so one
// pass uses one callback throughout.
std::atomic<TransformOffsetCallback> g_offsetCallbackSlot{nullptr};

float dot4(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

Quaternion multiply(const Quaternion& a, const Quaternion& b) {
    return Quaternion{a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
                      a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// Between decompositions of different handedness, the older rotation is
// turned by the half turn that brings it closest to the newer one, so that the
// blend does not spin through half a turn; the half turn's two negated scale
// axes keep the composed matrix the same.
void alignHandedness(DecomposedTransform& older, const Quaternion& newer) {
    // Row h of negated names the two axes that half turn h reverses: a half turn about x flips y
    // and z, hence {1, 2}. Both tables must stay in the same order.
    static const Quaternion halfTurns[3] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    static const int negated[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    const Quaternion q = older.rotation;
    Quaternion best = q;
    // The absolute value is compared because q and -q are the same rotation. On a tie the original
    // rotation stays, since a candidate must be strictly closer.
    float closeness = std::fabs(dot4(q, newer));
    int chosen = -1;
    for (int h = 0; h < 3; h++) {
        const Quaternion c = multiply(q, halfTurns[h]);
        const float d = std::fabs(dot4(c, newer));
        if (d > closeness) {
            closeness = d;
            best = c;
            chosen = h;
        }
    }
    older.rotation = best;
    if (chosen >= 0)
        for (const int axis : negated[chosen]) older.scale[axis] = -older.scale[axis];
}

// Offsets already asked for in this pass, by group id. Two maps are needed because the same group
// has a different offset at each of the two weights.
struct OffsetCache {
    std::unordered_map<u32, std::pair<float, float>> current;
    std::unordered_map<u32, std::pair<float, float>> previous;
};
thread_local OffsetCache t_offsetCache;

// Asks the callback once per id and map, so that transforms sharing a group move by the same
// amount. When the callback returns false, whatever it wrote is dropped and the zero offset is
// cached too.
std::pair<float, float> offsetFor(TransformOffsetCallback callback,
                                  std::unordered_map<u32, std::pair<float, float>>& cache, u32 id, float weight) {
    const auto it = cache.find(id);
    if (it != cache.end()) return it->second;
    float x = 0, y = 0;
    if (!callback(id, weight, &x, &y)) x = y = 0;
    cache.emplace(id, std::make_pair(x, y));
    return {x, y};
}
} // namespace

void setTransformOffsetCallback(TransformOffsetCallback callback) { g_offsetCallbackSlot.exchange(callback); }
TransformOffsetCallback transformOffsetCallback() { return g_offsetCallbackSlot.load(); }

// Tries m, then fallback, then the identity. Passing the same matrix twice therefore means
// "identity if singular".
Mat4 inverseOrFallback(const Mat4& m, const Mat4& fallback) {
    // A singular world matrix (a part scaled to nothing, say) is ordinary game
    // data; its inverse must not put infinities into the normals.
    Mat4 inverse = inverseMatrix(m);
    if (matrixIsFinite(inverse)) return inverse;
    inverse = inverseMatrix(fallback);
    return matrixIsFinite(inverse) ? inverse : Mat4::identity();
}

// Blends the two stored decompositions when the group asks for it and both are valid, otherwise
// the matrices prev and cur. newestSlot says which of the two slots holds the current frame; the
// other holds the one before it.
Mat4 interpolateMatchedTransform(const TransformMatch& match, float weight, const Mat4& prev, const Mat4& cur,
                                 bool slerp) {
    const u8 newest = match.newestSlot & 1;
    const DecomposedTransform& newer = match.decomposed[newest];
    const DecomposedTransform& olderStored = match.decomposed[1 - newest];
    Mat4 out;
    if (match.decompose == 1 && newer.valid && olderStored.valid) {
        // A copy, because alignHandedness rewrites rotation and scale while the stored match
        // serves both weights.
        DecomposedTransform older = olderStored;
        if (older.flipped != newer.flipped) alignHandedness(older, newer.rotation);
        const DecomposedTransform parts = interpolateDecomposedTransform(
            older, newer, weight, match.interpolatePosition != 0, match.interpolateRotation != 0,
            match.interpolateScale != 0, match.interpolateSkew != 0, match.interpolatePerspective != 0, slerp);
        out = composeMatrix(parts.rotation, parts.scale, parts.skew, parts.translation, parts.perspective);
    } else {
        out = interpolateTransform(prev, cur, match.interpolatePosition != 0, match.interpolateRotation != 0,
                                   match.interpolatePerspective != 0, weight);
    }
    return matrixIsFinite(out) ? out : cur;
}

void interpolateTransformGroups(const FrameInterpolationContext& ctx) {
    const TransformOffsetCallback callback = g_offsetCallbackSlot.load();
    OffsetCache& cache = t_offsetCache;
    cache.current.clear();
    cache.previous.clear();
    const FrameMatch& current = *ctx.current;
    for (const u32 id : current.workloadIds) {
        if (id >= ctx.workloads.size()) continue;
        DrawData& d = ctx.workloads[id].drawData;
        d.interpWorldTransforms.clear();
        d.invWorldTransforms.clear();
        d.prevWorldTransforms.clear();
        const bool interpolated =
            ctx.previous != nullptr && id < current.workloadMatches.size() && current.workloadMatches[id].valid;
        // Without a usable match just the inverses are filled; the interpolated and previous
        // arrays stay empty for this workload.
        if (!interpolated) {
            for (const Mat4& m : d.worldTransforms) d.invWorldTransforms.push_back(inverseOrFallback(m, m));
            continue;
        }
        const WorkloadMatch& wm = current.workloadMatches[id];
        // An out-of-range previous workload leaves this null, and its transforms are then treated
        // as unmatched below.
        const DrawData* previous =
            wm.prevWorkloadId < ctx.workloads.size() ? &ctx.workloads[wm.prevWorkloadId].drawData : nullptr;
        for (u32 i = 0; i < d.worldTransforms.size(); i++) {
            const Mat4& cur = d.worldTransforms[i];
            // A is the matrix at the previous display frame's weight, B at the current one's.
            // Unmatched transforms keep the game's matrix in both.
            Mat4 A = cur, B = cur;
            const TransformMatch* tm = i < wm.worldTransforms.size() ? &wm.worldTransforms[i] : nullptr;
            const bool matched = tm != nullptr && tm->matched == 1 && previous != nullptr &&
                                 tm->prevIndex < previous->worldTransforms.size();
            if (matched) {
                const Mat4& prev = previous->worldTransforms[tm->prevIndex];
                A = interpolateMatchedTransform(*tm, ctx.prevFrameWeight, prev, cur, true);
                B = interpolateMatchedTransform(*tm, ctx.curFrameWeight, prev, cur, true);
            }
            if (callback != nullptr && i < d.worldTransformGroupIndices.size() &&
                d.worldTransformGroupIndices[i] < d.transformGroups.size()) {
                const u32 group = d.transformGroups[d.worldTransformGroupIndices[i]].id;
                if (isTaggedTransformGroup(group)) {
                    const auto [x, y] = offsetFor(callback, cache.current, group, ctx.curFrameWeight);
                    B.m[3][0] += x;
                    B.m[3][1] += y;
                    if (matched) {
                        const auto [px, py] = offsetFor(callback, cache.previous, group, ctx.prevFrameWeight);
                        A.m[3][0] += px;
                        A.m[3][1] += py;
                    } else {
                        // An unmatched transform has no motion to show, so the previous matrix
                        // takes the same offset as the current one.
                        A = B;
                    }
                }
            }
            d.interpWorldTransforms.push_back(B);
            // Inverted after the offset so that the inverse belongs to the matrix stored beside
            // it. The three arrays grow together and keep the index of worldTransforms.
            d.invWorldTransforms.push_back(inverseOrFallback(B, cur));
            d.prevWorldTransforms.push_back(A);
        }
    }
    cache.current.clear();
    cache.previous.clear();
}

} // namespace Prismo
