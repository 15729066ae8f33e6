// Texture tile coordinates (scrolling textures) and look-at directions of a
// display frame between two game frames. One bulk copy per workload, then only
// the matched entries move.
#include "frame/interpolation.h"

namespace Prismo {

namespace {

// The workloads whose match against the previous frame is usable.
template <typename Visit>
void forEachMatchedWorkload(const FrameInterpolationContext& ctx, Visit&& visit) {
    if (ctx.previous == nullptr || ctx.current == nullptr) return;
    const FrameMatch& current = *ctx.current;
    for (const u32 id : current.workloadIds) {
        if (id >= ctx.workloads.size() || id >= current.workloadMatches.size()) continue;
        const WorkloadMatch& wm = current.workloadMatches[id];
        if (!wm.valid) continue;
        visit(ctx.workloads[id].drawData, wm);
    }
}

} // namespace

void interpolateTiles(const FrameInterpolationContext& ctx) {
    const float t = ctx.curFrameWeight;
    forEachMatchedWorkload(ctx, [t](DrawData& d, const WorkloadMatch& wm) {
        d.interpTiles = d.rdpTiles;
        const size_t n = std::min(d.interpTiles.size(), wm.tiles.size());
        for (size_t i = 0; i < n; i++) {
            const TileMatch& m = wm.tiles[i];
            if (!m.matched) continue;
            RDPTile& tile = d.interpTiles[i];
            float* coords[4] = {&tile.uls, &tile.ult, &tile.lrs, &tile.lrt};
            for (int c = 0; c < 4; c++) *coords[c] = m.from[c] + (*coords[c] - m.from[c]) * t;
        }
    });
}

void interpolateLookAts(const FrameInterpolationContext& ctx) {
    const float back = 1.0f - ctx.curFrameWeight;
    forEachMatchedWorkload(ctx, [back](DrawData& d, const WorkloadMatch& wm) {
        d.interpLookAts = d.rspLookAtVector;
        const size_t n = std::min(d.interpLookAts.size(), wm.lookAts.size());
        for (size_t i = 0; i < n; i++) {
            const LookAtMatch& m = wm.lookAts[i];
            if (!m.matched) continue;
            RSPLookAt& l = d.interpLookAts[i];
            for (int c = 0; c < 3; c++) {
                l.x[c] -= back * m.deltaX[c];
                l.y[c] -= back * m.deltaY[c];
            }
        }
    });
}

} // namespace Prismo
