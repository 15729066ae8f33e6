// Game data decides the indices that the matching and the interpolation
// follow: transform ranges of draw calls, group indices, camera indices, tile
// and face positions. Frames with indices out of every range must be matched
// and interpolated without a stray access (ASan watches) and without a NaN.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "frame/interpolation.h"
#include "frame_fixture.h"

namespace Prismo {
namespace {

using namespace test;

// Each pick takes the next value from rng, so a pick added, removed or moved changes the choices
// in all frames that follow it.
void fillHostile(Workload& w, std::mt19937& rng) {
    w.reset();
    const auto pick = [&](u32 n) { return static_cast<u32>(rng() % n); };
    DrawData& d = w.drawData;
    // A third of the ids lie at 0x5E000000 + g. The rest split between DefaultGroupId and the
    // small id g, which can recur from frame to frame.
    for (u32 g = 0; g < 3; g++)
        addGroup(w,
                 pick(3) == 0   ? 0x5E000000 + g
                 : pick(2) == 0 ? DefaultGroupId
                                : g,
                 {{GroupSetting::Order, u8(pick(3))},
                  {GroupSetting::Vertices, u8(pick(2))},
                  {GroupSetting::TexCoords, u8(pick(3))},
                  {GroupSetting::Tile, u8(pick(3))},
                  {GroupSetting::Aspect, u8(pick(3))}});
    for (u32 t = 0; t < 6; t++) {
        // A quarter of the matrices have an x scale of 0 and so no inverse; the others turn by 0
        // to 6 radians.
        const Mat4 m = pick(4) == 0 ? scaled(0, float(pick(2)), 1)
                                    : rotationMatrixY(float(pick(7))) * translationMatrix(float(pick(9)), 0, 0);
        addWorld(w, m, pick(6), pick(4));
    }
    // Runs after the loop above so that it can spoil finished entries: a start of 70 lies far past
    // the few vertices a call here names.
    for (u32& v : d.worldVertexStarts) v = pick(4) == 0 ? pick(100) : v; // ranges out of order or past the end
    for (u32& g : d.worldTransformGroupIndices) g = pick(5) == 0 ? 50 + pick(5) : g;
    for (u32 c = 0; c < 3; c++) {
        Mat4 view = translationMatrix(float(pick(5)), 0, 0);
        // With a last element of 0 the view cannot be decomposed and has to be blended element by
        // element.
        if (pick(4) == 0) view.m[3][3] = 0;
        addCamera(w, view, perspective(), pick(6));
    }
    // These sizes ignore the draw calls below: callTiles gets at most 3 entries, while a call's
    // tileIndex goes up to 5.
    d.rdpTiles.resize(pick(4));
    d.callTiles.resize(pick(4));
    d.rspLookAtVector.resize(pick(3));
    d.faceIndices.resize(pick(4), pick(20));
    d.lookAtIndices.resize(pick(4), u16(pick(40)));
    const u32 pairs = pick(3);
    for (u32 p = 0; p < pairs; p++) {
        FramebufferPair& pair = addPair(w, 0x100000 * pick(2));
        const u32 projections = pick(4);
        for (u32 j = 0; j < projections; j++) {
            pair.addProjection(pick(6), pick(2) == 0 ? ProjectionType::Perspective : ProjectionType::Orthographic);
            for (u32 k = pick(4); k > 0; k--) {
                // Drawn independently, so lo may exceed hi, as in 9 and 2.
                const u16 lo = u16(pick(12)), hi = u16(pick(12));
                DrawCall c = drawCall(lo, hi, pick(2));
                c.tileIndex = pick(6);
                c.tileCount = pick(3);
                c.geometryMode = pick(2) == 0 ? (3u << 17) : 0;
                c.faceIndicesStart[1] = pick(8);
                if (pick(5) == 0) c.scissor = FixedRect();
                pair.addDrawCall(c);
            }
        }
    }
    w.freeCamera.freeCameraEnabled = pick(6) == 0;
}

// An empty list passes, which is the case for a frame without a valid match.
bool finite(const std::vector<Mat4>& v) {
    for (const Mat4& m : v)
        for (const auto& row : m.m)
            for (const float x : row)
                if (!std::isfinite(x)) return false;
    return true;
}

TEST(PrismoHostileFrames, MatchingAndInterpolationStayInBounds) {
    std::mt19937 rng(1234);
    Frames f;
    FrameMatchPair pair;
    for (u32 frame = 0; frame < 300; frame++) {
        // Four slots in turn leave the previous frame's workload intact while the current one is
        // refilled.
        const u32 slot = frame % 4;
        fillHostile(f.slots[slot], rng);
        pair.beginWorkload(slot, false);
        pair.current().build(f.ring, &slot, 1);
        matchFrames(pair.current(), f.ring, pair.previous());
        for (const float w : {0.5f, 1.0f}) {
            const FrameInterpolationContext context{f.ring, &pair.current(), &pair.previous(), w, w - 0.5f, 1.25f};
            interpolateTransformGroups(context);
            interpolateProjectionGroups(context);
        }
        // Read after both weights, so the lists are as the pass at weight 1 left them.
        const DrawData& d = f.slots[slot].drawData;
        EXPECT_TRUE(finite(d.interpWorldTransforms)) << frame;
        EXPECT_TRUE(finite(d.invWorldTransforms)) << frame;
        EXPECT_TRUE(finite(d.prevWorldTransforms)) << frame;
    }
}

} // namespace
} // namespace Prismo
