// Matching the contents of one pair of camera groups. Display lists carry no
// stable identity for what they draw, so draw calls are paired by a signature
// of their render state and of the transform groups they use; the world
// transforms, tiles and lookAts of paired calls become candidates.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include <xxhash.h>

#include "frame/frame_match.h"

namespace Prismo {

namespace {
using Signature = u64;

// Where a draw call sits in its projection group (member, then call within that member), with
// flags gathered from all the transform groups the call uses. It holds indices rather than
// pointers, and drawCallOf turns them back into a call.
struct DrawCallEntry {
    u32 memberIndex = 0;
    u32 callIndex = 0;
    bool byOrder = false;
    bool tilesByOrder = false;
    bool tilesByHash = false;
};

// A possible world transform pairing; the lower the score, the better the fit.
struct Candidate {
    u32 current = 0;
    u32 previous = 0;
    float score = 0;
};

// Per-thread scratch, emptied by every call and reusing its storage.
struct GroupScratch {
    std::multimap<Signature, DrawCallEntry> currentCalls;
    std::multimap<Signature, DrawCallEntry> previousCalls;
    // Sets, because several draw calls may propose the same pair: it is then handled once. They
    // also iterate in ascending (current, previous) order, which settles ties the same way on each
    // run.
    std::set<std::pair<u32, u32>> transformPairs;
    std::set<std::pair<u32, u32>> tilePairs;
    std::set<std::pair<u32, u32>> lookAtPairs;
    std::vector<Candidate> candidates;
};
thread_local GroupScratch t_groupMatchScratch;

// Both bits must be set for a call to use a lookAt, so tests compare against the whole mask; a
// plain non-zero test would accept either bit alone.
constexpr u32 LightingAndTexGen = (1u << 17) | (1u << 18);

// The transform group of camera t, or null when either index is out of range; callers treat null
// as a camera that cannot be matched.
const TransformGroup* cameraGroup(const Workload& w, u32 t) {
    const DrawData& d = w.drawData;
    if (t >= d.viewProjTransformGroupIndices.size()) return nullptr;
    const u32 g = d.viewProjTransformGroupIndices[t];
    return g < d.transformGroups.size() ? &d.transformGroups[g] : nullptr;
}

// Resolves an entry to its call and checks every index on the way. The workload pointer is written
// only when a call is returned.
const DrawCall* drawCallOf(WorkloadRing ring, const ProjectionGroup& group, const DrawCallEntry& e,
                           const Workload** workload) {
    if (e.memberIndex >= group.size()) return nullptr;
    const ProjectionRef& r = group[e.memberIndex];
    const Projection* p = projectionOf(ring, r);
    if (p == nullptr || e.callIndex >= p->drawCallCount || e.callIndex >= p->drawCalls.size()) return nullptr;
    *workload = &ring[r.workloadId];
    return &p->drawCalls[e.callIndex];
}

// Adds each draw call of one group member under its signature. Transform values and tile
// coordinates stay out of the signature, so an object that only moved or scrolled keeps its key
// from frame to frame.
void collectDrawCalls(u32 memberIndex, const Workload& w, const Projection& projection,
                      std::multimap<Signature, DrawCallEntry>& calls) {
    for (u32 i = 0; i < projection.drawCallCount && i < projection.drawCalls.size(); i++) {
        const DrawCall& c = projection.drawCalls[i];
        u32 h = 0;
        DrawCallEntry e{memberIndex, i};
        // A minimum above the maximum means the call uses no world matrix: the id hash stays 0 and
        // the flags stay false.
        if (c.minWorldMatrix <= c.maxWorldMatrix) {
            for (u32 k = c.minWorldMatrix; k <= c.maxWorldMatrix; k++) {
                const TransformGroup* g = worldGroup(w, k);
                if (g == nullptr) continue;
                // The fold depends on order: ids 5 then 7 give 5, then 165 ^ 7 = 162, while 7 then
                // 5 give 226. Calls using the same groups in another sequence therefore get
                // different signatures.
                h = h * 33u ^ g->id;
                const bool real = g->id != UngroupedId && g->id != DefaultGroupId;
                // The default group pairs by order whatever its settings, a real id only when its
                // Order setting is 1, and an ungrouped transform never. One such matrix is enough
                // to flag the call, so matchGroupPair tests each matrix again.
                e.byOrder |= g->id == DefaultGroupId || (real && g->settings[GroupSetting::Order] == 1);
                // Any non-zero Tile setting lets tiles pair by position in the call; the value 2
                // also asks for equal tile hashes.
                e.tilesByOrder |= g->settings[GroupSetting::Tile] != 0;
                e.tilesByHash |= g->settings[GroupSetting::Tile] == 2;
            }
        }
        // An array of u32 has no padding, so hashing its raw bytes is well defined.
        const u32 words[7] = {
            c.combine[0], c.combine[1], c.otherMode[0], c.otherMode[1], c.geometryMode, c.triangleCount, h};
        calls.emplace(XXH3_64bits(words, sizeof(words)), e);
    }
}

// The lookAt a call uses: that of the vertex its first face index names.
bool lookAtOf(const Workload& w, const DrawCall& c, u32& lookAt) {
    const DrawData& d = w.drawData;
    const u32 face = c.faceIndicesStart[1];
    if (c.triangleCount == 0 || face >= d.faceIndices.size()) return false;
    const u32 vertex = d.faceIndices[face];
    if (vertex >= d.lookAtIndices.size()) return false;
    // The lookAt index sits above two low bits that are dropped here: a stored 13 means lookAt 3.
    lookAt = d.lookAtIndices[vertex] >> 2;
    return true;
}

// Compares format, stride, mask, shift and clamp settings but not the coordinates, since those are
// what matchTile follows between frames.
bool sameTileLayout(const RDPTile& a, const RDPTile& b) {
    return a.fmt == b.fmt && a.siz == b.siz && a.stride == b.stride && a.masks == b.masks && a.maskt == b.maskt &&
           a.shifts == b.shifts && a.shiftt == b.shiftt && a.cms == b.cms && a.cmt == b.cmt;
}

// The remainder in C++ takes the sign of v, so the period is added once and reduced again: -3 with
// a period of 128 becomes 125. The period must be above zero, which matchTile checks before
// calling.
s64 wrapInto(s64 v, s64 period) { return ((v % period) + period) % period; }

// Follows the four tile edges of a pair. On entry m may hold the previous frame's match, whose
// step predicts where each edge should be now. An edge that lands where predicted keeps its step;
// otherwise the plain difference becomes the new step if it is small enough.
void matchTile(TileMatch& m, const RDPTile& C, const RDPTile& Q, bool& tileChanged) {
    const float cur[4] = {C.uls, C.ult, C.lrs, C.lrt};
    const float prev[4] = {Q.uls, Q.ult, Q.lrs, Q.lrt};
    for (int x = 0; x < 4; x++) {
        const bool sAxis = x == 0 || x == 2;
        const s32 mask = sAxis ? C.masks : C.maskt;
        const s32 clamp = sAxis ? C.cms : C.cmt;
        const float d = cur[x] - prev[x];
        const s64 a = static_cast<s64>(std::round(cur[x]));
        const s64 b = static_cast<s64>(std::round(prev[x] + m.step[x]));
        bool continued = false;
        if (clamp == 0) {
            // Wrapping edges are compared modulo the period. With a mask of 32 the period is 128:
            // a previous edge at 126 with step 4 predicts 130, which wraps to 2, so a current edge
            // at 2 counts as continued although the raw difference is -124.
            const s64 period = 4 * static_cast<s64>(mask);
            continued = period > 0 ? wrapInto(a, period) == wrapInto(b, period) : a == b;
        }
        m.from[x] = cur[x] - m.step[x];
        // The limit of 2 * mask is half the wrap period. A larger jump is more likely a wrap than
        // real motion, so the old step stays; with a mask of 0 the step never changes here.
        if (!continued && std::fabs(d) < 2.0f * static_cast<float>(mask)) m.step[x] = d;
        // Only ever raised, never cleared, so the caller's flag covers all tiles matched in the
        // frame.
        if (d != 0) tileChanged = true;
    }
    m.matched = 1;
}
} // namespace

// Pairs the cameras of two groups first, then gathers candidates from draw calls with equal
// signatures, then settles world transforms, tiles and lookAts. matchFrames must have sized and
// reset the match arrays and done its pairing by id beforehand, because entries already matched or
// used are respected here.
void matchGroupPair(FrameMatch& cf, WorkloadRing ring, const FrameMatch& pf, const ProjectionGroup& CG,
                    const ProjectionGroup& PG, WorkloadChanges& changes, bool& tileChanged, bool& lookAtMatched) {
    if (CG.empty() || PG.empty()) return;
    GroupScratch& s = t_groupMatchScratch;
    s.currentCalls.clear();
    s.previousCalls.clear();
    s.transformPairs.clear();
    s.tilePairs.clear();
    s.lookAtPairs.clear();

    const ProjectionRef& c0 = CG.front();
    const ProjectionRef& p0 = PG.front();
    const Projection* c0Projection = projectionOf(ring, c0);
    const Projection* p0Projection = projectionOf(ring, p0);
    if (c0Projection == nullptr || p0Projection == nullptr || c0.workloadId >= cf.workloadMatches.size()) return;
    WorkloadMatch& cm = cf.workloadMatches[c0.workloadId];
    // Stays null when the previous frame was not matched itself; pairs then start without any
    // motion history.
    const WorkloadMatch* pm = nullptr;
    if (pf.matched == 1 && p0.workloadId < pf.workloadMatches.size() && pf.workloadMatches[p0.workloadId].valid)
        pm = &pf.workloadMatches[p0.workloadId];

    // Cameras: member g of the current group continues member g of the previous one.
    bool haveLast = false;
    u32 last = 0;
    for (u32 g = 0; g < CG.size(); g++) {
        const ProjectionRef& r = CG[g];
        const Projection* P = projectionOf(ring, r);
        if (P == nullptr) continue;
        const Workload& W = ring[r.workloadId];
        // Collected before the camera checks below, so a member whose camera cannot be matched
        // still offers its draw calls.
        collectDrawCalls(g, W, *P, s.currentCalls);
        const u32 i = P->transformIndex;
        if (i >= cm.viewProjTransforms.size() || i >= W.drawData.viewTransforms.size()) continue;
        if (haveLast) {
            // Once one camera of the group has a match, later members copy it and so move
            // together. If member 0 fails and member 1 matches, member 2 copies from member 1.
            cm.viewProjTransforms[i] = cm.viewProjTransforms[last];
            continue;
        }
        if (g >= PG.size()) continue;
        last = i;
        haveLast = true;
        TransformMatch& t = cm.viewProjTransforms[i];
        if (t.matched == 1) continue;
        const ProjectionRef& q = PG[g];
        const Projection* Pp = projectionOf(ring, q);
        const TransformGroup* grp = cameraGroup(W, i);
        bool matched = false;
        // The default group keeps these modes, as its settings are not read; a real group replaces
        // them with its own.
        u8 decompose = 0, pos = ModeOn, rot = ModeOn, scale = ModeOn, skew = ModeOn;
        u32 ip = 0;
        if (Pp != nullptr && grp != nullptr) {
            const Workload& Wp = ring[q.workloadId];
            ip = Pp->transformIndex;
            if (ip < Wp.drawData.viewTransforms.size()) {
                // A default camera accepts its counterpart whatever group that one has, a real id
                // needs the same id on both sides, and an ungrouped camera stays unmatched.
                if (grp->id == DefaultGroupId) {
                    matched = true;
                } else if (grp->id != UngroupedId) {
                    const TransformGroup* prevGroup = cameraGroup(Wp, ip);
                    matched = prevGroup != nullptr && prevGroup->id == grp->id;
                    decompose = grp->settings[GroupSetting::Decompose];
                    pos = grp->settings[GroupSetting::Position];
                    rot = grp->settings[GroupSetting::Rotation];
                    scale = grp->settings[GroupSetting::Scale];
                    skew = grp->settings[GroupSetting::Skew];
                }
            }
        }
        if (!matched) {
            t = TransformMatch();
            // Clearing this lets the next member try its own counterpart instead of copying a
            // failed match.
            haveLast = false;
            continue;
        }
        const Workload& Wp = ring[q.workloadId];
        t.matched = 1;
        // The history goes in before the tests and the decomposition, so that they work on a match
        // that already holds it.
        if (pm != nullptr && ip < pm->viewProjTransforms.size()) t.carryFrom(pm->viewProjTransforms[ip]);
        const Mat4& V = W.drawData.viewTransforms[i];
        const Mat4& Vp = Wp.drawData.viewTransforms[ip];
        TransformMatch::testPosition(t, Vp, V, pos);
        TransformMatch::testRotation(t, Vp, V, rot, scale, skew);
        TransformMatch::decomposeCurrent(t, V, decompose);
        t.prevIndex = ip;
    }
    // All previous members are collected, also those beyond the size of the current group, as a
    // draw call may have moved to another member.
    for (u32 g = 0; g < PG.size(); g++) {
        const Projection* P = projectionOf(ring, PG[g]);
        if (P != nullptr) collectDrawCalls(g, ring[PG[g].workloadId], *P, s.previousCalls);
    }

    // Candidate pairs from calls of equal signature.
    for (auto e = s.currentCalls.begin(); e != s.currentCalls.end(); ++e) {
        const Workload* Wc = nullptr;
        const DrawCall* cc = drawCallOf(ring, CG, e->second, &Wc);
        if (cc == nullptr) continue;
        const auto range = s.previousCalls.equal_range(e->first);
        // Every current call meets every previous call of its signature: three against two propose
        // six pairs. The steps after this loop choose among them.
        for (auto f = range.first; f != range.second; ++f) {
            const Workload* Wp = nullptr;
            const DrawCall* pc = drawCallOf(ring, PG, f->second, &Wp);
            if (pc == nullptr) continue;
            const DrawCallEntry& E = e->second;
            const DrawCallEntry& F = f->second;
            // Matrix ranges pair only when equally long: 10 to 12 against 14 to 16 gives (10, 14),
            // (11, 15) and (12, 16).
            if (E.byOrder && F.byOrder && cc->minWorldMatrix <= cc->maxWorldMatrix &&
                pc->minWorldMatrix <= pc->maxWorldMatrix &&
                cc->maxWorldMatrix - cc->minWorldMatrix == pc->maxWorldMatrix - pc->minWorldMatrix) {
                for (u32 k = 0; k <= u32(cc->maxWorldMatrix - cc->minWorldMatrix); k++) {
                    const u32 ct = cc->minWorldMatrix + k, pt = pc->minWorldMatrix + k;
                    const TransformGroup* cg = worldGroup(*Wc, ct);
                    const TransformGroup* pg = worldGroup(*Wp, pt);
                    // Signatures and flags describe the call as a whole, so the id and the Order
                    // setting are checked again for each matrix.
                    if (cg == nullptr || pg == nullptr || cg->id != pg->id) continue;
                    if (cg->id == DefaultGroupId || (cg->id != UngroupedId && cg->settings[GroupSetting::Order] == 1))
                        s.transformPairs.emplace(ct, pt);
                }
            }
            if (E.tilesByOrder && F.tilesByOrder && cc->tileCount != 0 && cc->tileCount == pc->tileCount) {
                for (u32 i = 0; i < cc->tileCount; i++) {
                    const u32 ct = cc->tileIndex + i, pt = pc->tileIndex + i;
                    // When both calls ask for hashes, tiles at the same position but with
                    // different hashes are no pair.
                    if (E.tilesByHash && F.tilesByHash) {
                        if (ct >= Wc->drawData.callTiles.size() || pt >= Wp->drawData.callTiles.size()) continue;
                        if (Wc->drawData.callTiles[ct].hash != Wp->drawData.callTiles[pt].hash) continue;
                    }
                    s.tilePairs.emplace(ct, pt);
                }
            }
            if ((cc->geometryMode & LightingAndTexGen) == LightingAndTexGen &&
                (pc->geometryMode & LightingAndTexGen) == LightingAndTexGen) {
                u32 cl, pl;
                if (lookAtOf(*Wc, *cc, cl) && lookAtOf(*Wp, *pc, pl)) s.lookAtPairs.emplace(cl, pl);
            }
        }
    }

    // World transforms: every candidate is applied to the representatives'
    // workloads, as a game frame holds a single workload.
    Workload& Wc = ring[c0.workloadId];
    const Workload& Wp = ring[p0.workloadId];
    const u32 i0 = c0Projection->transformIndex, i0p = p0Projection->transformIndex;
    // A camera index out of range falls back to the identity, so scoring still has a matrix to
    // work with.
    const Mat4 camC =
        i0 < Wc.drawData.viewProjTransforms.size() ? Wc.drawData.viewProjTransforms[i0] : Mat4::identity();
    const Mat4 camP =
        i0p < Wp.drawData.viewProjTransforms.size() ? Wp.drawData.viewProjTransforms[i0p] : Mat4::identity();
    s.candidates.clear();
    for (const auto& [ct, pt] : s.transformPairs) {
        if (ct >= Wc.drawData.worldTransforms.size() || pt >= Wp.drawData.worldTransforms.size()) continue;
        const TransformMatch* prev =
            pm != nullptr && pt < pm->worldTransforms.size() ? &pm->worldTransforms[pt] : nullptr;
        const TransformPairScore score =
            scoreTransformPair(Wc.drawData.worldTransforms[ct], camC, Wp.drawData.worldTransforms[pt], camP, prev);
        if (!score.valid) continue;
        // Terms at the largest float or above add nothing: 2, that largest value and 0.5 sum to
        // 2.5.
        float sum = 0;
        for (const float term : {score.distance, score.orientation, score.screenDistance})
            if (term < 3.4028235e38f) sum += term; // NaN compares false and is left out
        s.candidates.push_back({ct, pt, sum});
    }
    // Best fits go first. The sort is stable, so equal scores keep the ascending index order of
    // the set.
    std::stable_sort(s.candidates.begin(), s.candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
    ChangeFlags f;
    for (const Candidate& c : s.candidates) {
        if (c.current >= cm.worldTransforms.size() || c.previous >= cm.prevWorldTransformUsed.size()) continue;
        // A transform already matched by id, or taken by a better pair, keeps its partner. Given
        // (4, 7) at 0.1, (4, 8) at 0.2 and (5, 7) at 0.3, taking the first rules out the other
        // two.
        if (cm.worldTransforms[c.current].matched == 0 && !cm.prevWorldTransformUsed[c.previous])
            matchTransform(Wc, Wp, cm, pm, c.current, c.previous, f);
    }
    if (f.any()) changes.flags[c0.workloadId].merge(f);

    // Tiles have no score: the first usable pair in ascending order wins, so of (3, 5) and (3, 6)
    // tile 3 takes 5 if the layouts agree.
    for (const auto& [ct, pt] : s.tilePairs) {
        if (ct >= Wc.drawData.rdpTiles.size() || pt >= Wp.drawData.rdpTiles.size() || ct >= cm.tiles.size() ||
            pt >= cm.prevTileUsed.size())
            continue;
        TileMatch& m = cm.tiles[ct];
        if (m.matched == 1 || cm.prevTileUsed[pt]) continue;
        const RDPTile& C = Wc.drawData.rdpTiles[ct];
        const RDPTile& Q = Wp.drawData.rdpTiles[pt];
        if (!sameTileLayout(C, Q)) continue;
        // Brings in the previous match's step, which matchTile needs to recognise a scroll that
        // goes on at the same pace.
        if (pm != nullptr && pt < pm->tiles.size()) m = pm->tiles[pt];
        matchTile(m, C, Q, tileChanged);
        cm.prevTileUsed[pt] = true;
    }

    for (const auto& [cl, pl] : s.lookAtPairs) {
        if (cl >= Wc.drawData.rspLookAtVector.size() || pl >= Wp.drawData.rspLookAtVector.size() ||
            cl >= cm.lookAts.size() || pl >= cm.prevLookAtUsed.size())
            continue;
        LookAtMatch& m = cm.lookAts[cl];
        if (m.matched == 1 || cm.prevLookAtUsed[pl]) continue;
        const RSPLookAt& C = Wc.drawData.rspLookAtVector[cl];
        const RSPLookAt& Q = Wp.drawData.rspLookAtVector[pl];
        // Stored as current minus previous, because interpolation moves back from the current
        // direction: a change of 0.2 at weight 0.25 moves back by 0.15.
        for (int k = 0; k < 3; k++) {
            m.deltaX[k] = C.x[k] - Q.x[k];
            m.deltaY[k] = C.y[k] - Q.y[k];
        }
        m.deltaX[3] = m.deltaY[3] = 0;
        m.matched = 1;
        cm.prevLookAtUsed[pl] = true;
        lookAtMatched = true;
    }
}

} // namespace Prismo
