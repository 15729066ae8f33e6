// Matching a game frame against the previous one: world transforms with the
// same real group id pair by id, cameras pair with the nearest previous camera
// of their type, and each camera pair matches its contents (group_match.cpp).
#include <algorithm>
#include <map>

#include "frame/frame_match.h"
#include "math/matrix.h"

namespace Prismo {

namespace {
// Indices into the current and previous group lists, with the distance between their cameras as
// the score; smaller is nearer.
struct GroupCandidate {
    u32 current = 0;
    u32 previous = 0;
    float score = 0;
};

// Storage kept between calls on the same thread. matchFrames uses the id maps and the ungrouped
// list, matchProjectionGroups the rest, and each clears or reassigns its part before reading it.
struct FrameScratch {
    std::multimap<u32, u32> currentGrouped;
    std::multimap<u32, u32> previousGrouped;
    std::vector<u32> ungrouped;
    std::vector<GroupCandidate> candidates;
    std::vector<bool> currentUsed;
    std::vector<bool> previousUsed;
};
thread_local FrameScratch t_frameMatchScratch;

// Group id -> world transform index for the transforms that pair by id, in
// ascending transform order; the ungrouped transforms (id 0) apart.
void indexTransformGroups(const Workload& w, std::multimap<u32, u32>& grouped, std::vector<u32>* ungrouped) {
    grouped.clear();
    if (ungrouped != nullptr) ungrouped->clear();
    const DrawData& d = w.drawData;
    for (u32 t = 0; t < d.worldTransformGroupIndices.size(); t++) {
        const u32 g = d.worldTransformGroupIndices[t];
        if (g >= d.transformGroups.size()) continue;
        const TransformGroup& group = d.transformGroups[g];
        // Default transforms carry no id to pair by; matchGroupPair pairs them by their order
        // within draw calls. Real groups whose Order setting is 1 are left to it as well.
        if (group.id == DefaultGroupId) continue;
        if (group.id == UngroupedId) {
            if (ungrouped != nullptr) ungrouped->push_back(t);
        } else if (group.settings[GroupSetting::Order] == 0) {
            // The upper_bound hint puts t behind the entries of equal id, so transforms 2 and 5 of
            // id 7 stay in that order. The merge walk in matchFrames relies on it.
            grouped.emplace_hint(grouped.upper_bound(group.id), group.id, t);
        }
    }
}

// Compares the first member of each group, so neither may be empty. A camera that cannot be
// resolved gives the largest float, which sorts the pair last without removing it.
float cameraDistance(WorkloadRing ring, const ProjectionGroup& a, const ProjectionGroup& b) {
    const Projection* pa = projectionOf(ring, a.front());
    const Projection* pb = projectionOf(ring, b.front());
    if (pa == nullptr || pb == nullptr) return 3.4028235e38f;
    const DrawData& da = ring[a.front().workloadId].drawData;
    const DrawData& db = ring[b.front().workloadId].drawData;
    const u32 ia = pa->transformIndex, ib = pb->transformIndex;
    if (ia >= da.viewTransforms.size() || ia >= da.projTransforms.size() || ib >= db.viewTransforms.size() ||
        ib >= db.projTransforms.size())
        return 3.4028235e38f;
    return matrixDistance(da.viewTransforms[ia], db.viewTransforms[ib]) +
           matrixDistance(da.projTransforms[ia], db.projTransforms[ib]);
}

// Pairs groups greedily, nearest first, each used at most once. With distances 5 and 1 for current
// group 0 and 2 and 0.5 for group 1, pair (1, 1) goes first and leaves (0, 0) at 5, so the total
// need not be the smallest possible.
void matchProjectionGroups(FrameMatch& cf, WorkloadRing ring, const FrameMatch& pf,
                           const std::vector<ProjectionGroup>& CGs, const std::vector<ProjectionGroup>& PGs,
                           MatchResult& result) {
    FrameScratch& s = t_frameMatchScratch;
    s.candidates.clear();
    for (u32 i = 0; i < CGs.size(); i++)
        for (u32 j = 0; j < PGs.size(); j++)
            if (!CGs[i].empty() && !PGs[j].empty())
                s.candidates.push_back({i, j, cameraDistance(ring, CGs[i], PGs[j])});
    s.currentUsed.assign(CGs.size(), false);
    s.previousUsed.assign(PGs.size(), false);
    std::stable_sort(s.candidates.begin(), s.candidates.end(),
                     [](const GroupCandidate& a, const GroupCandidate& b) { return a.score < b.score; });
    for (const GroupCandidate& c : s.candidates) {
        if (s.currentUsed[c.current] || s.previousUsed[c.previous]) continue;
        matchGroupPair(cf, ring, pf, CGs[c.current], PGs[c.previous], result.changes, result.tileChanged,
                       result.lookAtMatched);
        // Both groups count as used even when matchGroupPair returns early without matching
        // anything.
        s.currentUsed[c.current] = true;
        s.previousUsed[c.previous] = true;
    }
}
} // namespace

// Prepares the match entry of each workload, pairs transforms by id, then lets the cameras match
// what is left. This order gives pairs found by id precedence over those found through draw calls.
MatchResult matchFrames(FrameMatch& cf, WorkloadRing ring, const FrameMatch& pf) {
    MatchResult result;
    FrameScratch& s = t_frameMatchScratch;
    cf.matched = 1;
    // Entries are indexed by ring slot, not by position in workloadIds, and the vector only grows.
    if (cf.workloadMatches.size() < ring.size()) cf.workloadMatches.resize(ring.size());
    // Workloads pair by position, and a surplus on either side is left alone.
    for (size_t i = 0; i < cf.workloadIds.size() && i < pf.workloadIds.size(); i++) {
        const u32 w = cf.workloadIds[i], pw = pf.workloadIds[i];
        if (w >= ring.size() || pw >= ring.size()) continue;
        Workload& W = ring[w];
        const Workload& P = ring[pw];
        WorkloadMatch& wm = cf.workloadMatches[w];
        wm.prevWorkloadId = pw;
        wm.valid = 1;
        // A ring slot is reused by later frames, so old matches are wiped here. The used flags
        // further down take their size from the previous workload, as they mark its entries.
        wm.viewProjTransforms.assign(W.drawData.viewProjTransforms.size(), TransformMatch());
        wm.worldTransforms.assign(W.drawData.worldTransforms.size(), TransformMatch());
        wm.tiles.assign(W.drawData.rdpTiles.size(), TileMatch());
        wm.lookAts.assign(W.drawData.rspLookAtVector.size(), LookAtMatch());
        wm.prevWorldTransformUsed.assign(P.drawData.worldTransforms.size(), false);
        wm.prevTileUsed.assign(P.drawData.rdpTiles.size(), false);
        wm.prevLookAtUsed.assign(P.drawData.rspLookAtVector.size(), false);
        // The previous workload is indexed here too: it need not have been
        // matched itself (interpolation may have been off for it), and then an
        // index left from its own turn would be stale.
        indexTransformGroups(W, s.currentGrouped, &s.ungrouped);
        indexTransformGroups(P, s.previousGrouped, nullptr);
        const WorkloadMatch* pm = nullptr;
        if (pf.matched == 1 && pw < pf.workloadMatches.size() && pf.workloadMatches[pw].valid)
            pm = &pf.workloadMatches[pw];

        // Merge walk: the k-th current transform of an id meets the k-th previous one.
        ChangeFlags f;
        auto c = s.currentGrouped.begin();
        auto p = s.previousGrouped.begin();
        // Transforms 2, 5 and 9 of an id against previous 1 and 4 give the pairs (2, 1) and (5,
        // 4); 9 finds no partner and stays unmatched.
        while (c != s.currentGrouped.end() && p != s.previousGrouped.end()) {
            if (c->first < p->first) {
                ++c;
            } else if (p->first < c->first) {
                ++p;
            } else {
                matchTransform(W, P, wm, pm, c->second, p->second, f);
                ++c;
                ++p;
            }
        }
        if (f.any()) result.changes.flags[w].merge(f);
        for (const u32 t : s.ungrouped)
            if (t < wm.worldTransforms.size()) wm.worldTransforms[t] = TransformMatch();
    }
    // Runs after the loop, since matchGroupPair writes into the arrays prepared there. Perspective
    // groups go first and so claim shared transforms and tiles before the orthographic ones.
    matchProjectionGroups(cf, ring, pf, cf.perspectiveGroups, pf.perspectiveGroups, result);
    matchProjectionGroups(cf, ring, pf, cf.orthographicGroups, pf.orthographicGroups, result);
    return result;
}

} // namespace Prismo
