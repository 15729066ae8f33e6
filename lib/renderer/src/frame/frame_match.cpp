/*
 * Sorts the projections of a game frame's workloads into groups that share a camera, and prepares
 * the record that later matching fills. build walks workloads, framebuffer pairs and projections,
 * and sameCamera decides which group each reference joins. References are plain indices, resolved
 * again through projectionOf, so they hold only while the ring's workloads stay unchanged.
 * FrameMatchPair picks the record to build into and therefore has to run before build.
 */
#include "frame/frame_match.h"

#include "math/matrix.h"

namespace Prismo {

// Indices are checked against both the count in use and the vector's size, as the two may differ.
// pairOut is written on success only, so callers should start it at null.
const Projection* projectionOf(WorkloadRing ring, const ProjectionRef& r, const FramebufferPair** pairOut) {
    if (r.workloadId >= ring.size()) return nullptr;
    const Workload& w = ring[r.workloadId];
    if (r.framebufferPairIndex >= w.fbPairCount || r.framebufferPairIndex >= w.fbPairs.size()) return nullptr;
    const FramebufferPair& pair = w.fbPairs[r.framebufferPairIndex];
    if (r.projectionIndex >= pair.projectionCount || r.projectionIndex >= pair.projections.size()) return nullptr;
    if (pairOut != nullptr) *pairOut = &pair;
    return &pair.projections[r.projectionIndex];
}

const TransformGroup* worldGroup(const Workload& w, u32 t) {
    const DrawData& d = w.drawData;
    if (t >= d.worldTransformGroupIndices.size()) return nullptr;
    const u32 g = d.worldTransformGroupIndices[t];
    return g < d.transformGroups.size() ? &d.transformGroups[g] : nullptr;
}

namespace {
constexpr float SameCameraDistance = 1e-6f;

bool usesDepth(const FramebufferPair& p) { return p.depthRead || p.depthWrite; }
} // namespace

// Compares with the group's first member alone, so small differences can't add up along a growing
// group. Projections from different framebuffer pairs must also draw to the same colour target,
// and to the same depth address when both use depth.
bool sameCamera(WorkloadRing ring, const ProjectionGroup& group, const ProjectionRef& r) {
    if (group.empty()) return false;
    const ProjectionRef& g = group.front();
    const FramebufferPair* rPair = nullptr;
    const FramebufferPair* gPair = nullptr;
    const Projection* P = projectionOf(ring, r, &rPair);
    const Projection* G = projectionOf(ring, g, &gPair);
    if (P == nullptr || G == nullptr) return false;
    // Within one framebuffer pair the targets are the same by definition, so the address checks
    // are skipped.
    if (r.workloadId != g.workloadId || r.framebufferPairIndex != g.framebufferPairIndex) {
        if (usesDepth(*rPair) && usesDepth(*gPair) && rPair->depthAddress != gPair->depthAddress) return false;
        if (rPair->colorAddress != gPair->colorAddress || rPair->colorFmt != gPair->colorFmt ||
            rPair->colorSiz != gPair->colorSiz || rPair->colorWidth != gPair->colorWidth)
            return false;
    }
    const DrawData& rd = ring[r.workloadId].drawData;
    const DrawData& gd = ring[g.workloadId].drawData;
    // One index selects both the view and the projection matrix, so it has to be in range of both
    // arrays.
    const u32 pi = P->transformIndex, gi = G->transformIndex;
    if (pi >= rd.viewTransforms.size() || pi >= rd.projTransforms.size() || gi >= gd.viewTransforms.size() ||
        gi >= gd.projTransforms.size())
        return false;
    if (matrixDistance(gd.viewTransforms[gi], rd.viewTransforms[pi]) > SameCameraDistance) return false;
    return matrixDistance(gd.projTransforms[gi], rd.projTransforms[pi]) <= SameCameraDistance;
}

void FrameMatch::build(WorkloadRing ring, const u32* ids, u32 count) {
    matched = 0;
    perspectiveGroups.clear();
    orthographicGroups.clear();
    workloadIds.assign(ids, ids + count);
    for (const u32 w : workloadIds) {
        // Skipped ids still remain in workloadIds, which is why usesFreeCamera repeats this range
        // check.
        if (w >= ring.size()) continue;
        Workload& workload = ring[w];
        for (u32 p = 0; p < workload.fbPairCount && p < workload.fbPairs.size(); p++) {
            const FramebufferPair& pair = workload.fbPairs[p];
            for (u32 j = 0; j < pair.projectionCount && j < pair.projections.size(); j++) {
                const ProjectionType type = pair.projections[j].type;
                std::vector<ProjectionGroup>* groups = type == ProjectionType::Perspective    ? &perspectiveGroups
                                                       : type == ProjectionType::Orthographic ? &orthographicGroups
                                                                                              : nullptr;
                // Projections of other types join no group, so they also get no preset lights
                // below.
                if (groups == nullptr) continue;
                const ProjectionRef r{w, p, j};
                bool placed = false;
                // The first group that fits wins. Cameras A, B, A give the groups {A, A} and {B},
                // in order of first appearance.
                for (ProjectionGroup& g : *groups) {
                    if (sameCamera(ring, g, r)) {
                        g.push_back(r);
                        placed = true;
                        break;
                    }
                }
                if (!placed) groups->push_back(ProjectionGroup{r});
            }
        }
    }
    scene = PresetScene();
    // A rebuild of the same workload (a paused repeat) must not append the
    // preset lights a second time, so each perspective projection's light list
    // is refilled rather than extended.
    for (const ProjectionGroup& g : perspectiveGroups)
        for (const ProjectionRef& r : g) {
            // Needs no range checks, because the loops above made these references from valid
            // indices.
            Workload& w = ring[r.workloadId];
            Projection& p = w.fbPairs[r.framebufferPairIndex].projections[r.projectionIndex];
            p.lightCount = 0;
            for (const LightRecord& light : w.presetLights) p.addLight(light);
        }
    // Clearing first matters: resize alone would keep old entries along with their matches. The
    // four entries correspond to the ring's slots.
    workloadMatches.clear();
    workloadMatches.resize(4);
}

bool FrameMatch::usesFreeCamera(WorkloadRing ring) const {
    for (const u32 w : workloadIds)
        if (w < ring.size() && ring[w].freeCamera.freeCameraEnabled != 0) return true;
    return false;
}

// Reads the ids left by the last build, so it must come before the next one overwrites them. Just
// the first id is compared, and a paused repeat on a record without ids keeps the roles too.
void FrameMatchPair::beginWorkload(u32 id, bool pausedRepeat) {
    const std::vector<u32>& ids = current().workloadIds;
    const bool keepRoles = pausedRepeat && (ids.empty() || ids.front() == id);
    if (keepRoles) return;
    previousIndex = currentIndex;
    // Indices 0 and 1 become 1 and 0. The new current record still holds older data until build
    // refills it.
    currentIndex = 1 - currentIndex;
}

} // namespace Prismo
