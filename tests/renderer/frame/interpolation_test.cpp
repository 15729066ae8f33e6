// Interpolation of world transforms, views and projections between two game
// frames, checked against values worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

#include "frame/interpolation.h"
#include "frame_fixture.h"
#include "prismo/frame/transform_offset.h"

namespace Prismo {
namespace {

using namespace test;

constexpr float Pi = 3.14159265f;

// The angle of (1, 0, 0) after m, in the x-z plane, in degrees.
float turnOfXAxis(const Mat4& m) {
    // Subtracting the image of the origin removes the translation, so only the turn is measured.
    // The sign depends on the direction of the rotation, which is why the tests compare the
    // absolute value.
    const Vec4 p = transformPoint(m, 1, 0, 0);
    const Vec4 o = transformPoint(m, 0, 0, 0);
    return std::atan2(-(p.z - o.z), p.x - o.x) * 180.0f / Pi;
}

// Infinities fail as well as NaN, so an inverse that divided by a zero determinant is caught
// either way.
bool finite(const Mat4& m) {
    for (const auto& row : m.m)
        for (const float v : row)
            if (!std::isfinite(v)) return false;
    return true;
}

// A match built by hand, with both ends decomposed and every part switched on. Entry 0 holds the
// previous frame and entry 1 the current one, and newestSlot has to name the latter. prevIndex is
// not set, because the callers hand both matrices to interpolateMatchedTransform directly.
TransformMatch decomposedMatch(const Mat4& prev, const Mat4& cur) {
    TransformMatch t;
    t.decomposed[0] = DecomposedTransform(prev);
    t.decomposed[1] = DecomposedTransform(cur);
    t.newestSlot = 1;
    t.decompose = 1;
    t.interpolatePosition = t.interpolateRotation = t.interpolateScale = t.interpolateSkew = 1;
    t.interpolatePerspective = 1;
    t.matched = 1;
    return t;
}

TEST(PrismoInterpolation, SlerpTurnsAtAnEvenRate) {
    const Mat4 prev = translationMatrix(0, 0, 0);
    // The turn and the move end together, so at weight i / 4 the x translation is 8 * i / 4 = 2i.
    const Mat4 cur = rotationMatrixY(Pi / 2) * translationMatrix(8, 0, 0);
    const TransformMatch t = decomposedMatch(prev, cur);
    // 0 -> 90 degrees: a quarter of the way is 22.5, halfway 45.
    const float expected[5] = {0, 22.5f, 45, 67.5f, 90};
    for (int i = 0; i <= 4; i++) {
        // A plain blend of the matrices would fail here. At weight 0.25 the x row would be 0.75
        // along x and 0.25 along z, which is an angle of 18.4 degrees instead of 22.5 and a length
        // of 0.79 instead of 1.
        const Mat4 m = interpolateMatchedTransform(t, i * 0.25f, prev, cur, true);
        EXPECT_NEAR(std::fabs(turnOfXAxis(m)), expected[i], 0.05f) << i;
        EXPECT_NEAR(m.m[3][0], 2.0f * i, 1e-4f) << i;
        // A rotation stays a rotation: the basis rows keep unit length.
        EXPECT_NEAR(std::hypot(m.m[0][0], m.m[0][1], m.m[0][2]), 1.0f, 1e-4f) << i;
    }
}

TEST(PrismoInterpolation, MixedHandednessBlendsWithoutAHalfTurn) {
    const Mat4 prev = scaled(-1, 1, 1); // mirrored
    const Mat4 cur = Mat4::identity();
    const TransformMatch t = decomposedMatch(prev, cur);
    // Guards the premise: unless the mirrored matrix is marked as flipped, the loop below would
    // not exercise the mixed case.
    ASSERT_TRUE(t.decomposed[0].flipped);
    for (const float w : {0.25f, 0.5f, 0.75f}) {
        // The x scale runs through -0.5, 0 and 0.5 at the three weights. Halfway the matrix is
        // therefore singular, and the blend still has to give exactly that.
        const Mat4 m = interpolateMatchedTransform(t, w, prev, cur, true);
        // The straight blend of the two: only x's scale changes, nothing turns.
        EXPECT_LT(matrixDistance(m, lerpMatrix(prev, cur, w)), 1e-4f) << w;
    }
}

TEST(PrismoInterpolation, SwitchedOffPartsKeepTheCurrentFrame) {
    const Mat4 prev = rotationMatrixY(0.3f) * translationMatrix(0, 0, 0);
    const Mat4 cur = rotationMatrixY(0.9f) * translationMatrix(10, 4, 0);
    TransformMatch t;
    // Without decomposition only the translation blends, from (0, 0) to (10, 4) and so to (5, 2)
    // halfway. The basis is taken whole from the current frame: a turn of 0.9 radians, not the 0.6
    // between the two.
    t.decompose = 0;
    t.interpolatePosition = 1;
    Mat4 m = interpolateMatchedTransform(t, 0.5f, prev, cur, true);
    Mat4 expected = cur;
    expected.m[3][0] = 5;
    expected.m[3][1] = 2;
    EXPECT_LT(matrixDistance(m, expected), 1e-5f);
    // Every switch on, weights 0 and 1: the two frames themselves.
    t = decomposedMatch(prev, cur);
    EXPECT_LT(matrixDistance(interpolateMatchedTransform(t, 0, prev, cur, true), prev), 1e-4f);
    EXPECT_LT(matrixDistance(interpolateMatchedTransform(t, 1, prev, cur, true), cur), 1e-4f);
}

// ---- The pass over a frame's world transforms ----

struct OffsetLog {
    // Counts calls by id and weight. A float works as a key because the weights used, 0.5 and
    // 0.25, are exact in binary and are compared as they arrive.
    std::map<std::pair<u32, float>, int> calls;
    // What recordOffset returns; false tells the pass to leave the transform alone, although x and
    // y have been written.
    bool answer = true;
};
// Global because the callback has no parameter through which a test could hand it its own log.
OffsetLog offsetLog;

// The x offset grows with the weight, 5 at 0.5 and 2.5 at 0.25, so a test can tell which weight an
// offset was asked for. The y offset is the same at both.
bool recordOffset(u32 id, float weight, float* x, float* y) {
    offsetLog.calls[{id, weight}]++;
    *x = weight * 10;
    *y = 1;
    return offsetLog.answer;
}

// Clears the log and installs the callback for one scope. The destructor removes it even when a
// failed ASSERT leaves the test early, so later tests start without one. Since the constructor
// also resets answer to true, a test that wants false must set it after creating the guard.
struct CallbackGuard {
    explicit CallbackGuard(TransformOffsetCallback c) {
        offsetLog = OffsetLog();
        setTransformOffsetCallback(c);
    }
    ~CallbackGuard() { setTransformOffsetCallback(nullptr); }
};

// Previous frame in slot 0, current in slot 1, world transform i of the
// current frame matched to transform i of the previous one where asked.
struct WorldScene {
    // Declared ahead of P and W, which refer into it: members are initialised in order of
    // declaration, so the slots have to exist before the references are bound.
    Frames f;
    FrameMatch current, previous;
    Workload& P = f.slots[0];
    Workload& W = f.slots[1];

    // Call this after the last addWorld, since the match list is sized from W's transforms as they
    // stand. Each index in matched must be below that size and must also exist in P, because
    // prevIndex is set to the same number. Indices start at 1 for the transforms a test adds, as
    // entry 0 is there already.
    void finish(bool valid, std::initializer_list<u32> matched) {
        const u32 id = 1;
        current.build(f.ring, &id, 1);
        // The previous match is never built; this flag is set by hand so that it counts as a frame
        // to interpolate from.
        previous.matched = 1;
        WorkloadMatch& wm = current.workloadMatches[1];
        wm.valid = valid;
        wm.prevWorkloadId = 0;
        wm.worldTransforms.assign(W.drawData.worldTransforms.size(), TransformMatch());
        for (const u32 i : matched) {
            TransformMatch& t = wm.worldTransforms[i];
            t.matched = 1;
            t.prevIndex = i;
            // Position only, without decomposition: the expected values in the tests are plain
            // blends of the translation, and the basis is that of the current frame.
            t.decompose = 0;
            t.interpolatePosition = 1;
        }
    }
    // The context points at this scene's members, so the scene must outlive it.
    FrameInterpolationContext context(float cur, float prev) {
        return FrameInterpolationContext{f.ring, &current, &previous, cur, prev, 1.0f};
    }
};

TEST(PrismoInterpolation, WorldTransformsAtBothWeights) {
    WorldScene s;
    addWorld(s.P, translationMatrix(0, 0, 0));
    addWorld(s.P, translationMatrix(0, 0, 0));
    addWorld(s.W, translationMatrix(40, 0, 0));
    addWorld(s.W, translationMatrix(40, 0, 0));
    // Only transform 1 is matched; transform 2 has the same matrices in both frames, so any
    // difference between the two results comes from the match alone.
    s.finish(true, {1});
    interpolateTransformGroups(s.context(0.5f, 0.25f));
    const DrawData& d = s.W.drawData;
    // Two transforms added, plus entry 0.
    ASSERT_EQ(d.interpWorldTransforms.size(), 3u);
    EXPECT_FLOAT_EQ(d.interpWorldTransforms[1].m[3][0], 20.0f);
    EXPECT_FLOAT_EQ(d.prevWorldTransforms[1].m[3][0], 10.0f);
    // The inverse belongs to the interpolated matrix, hence -20. The inverse of the current
    // frame's matrix would give -40.
    EXPECT_FLOAT_EQ(d.invWorldTransforms[1].m[3][0], -20.0f);
    // Unmatched: the current frame in both.
    EXPECT_FLOAT_EQ(d.interpWorldTransforms[2].m[3][0], 40.0f);
    EXPECT_FLOAT_EQ(d.prevWorldTransforms[2].m[3][0], 40.0f);

    // A workload without a valid match gets inverses only.
    WorldScene n;
    addWorld(n.W, translationMatrix(3, 0, 0));
    n.finish(false, {});
    interpolateTransformGroups(n.context(0.5f, 0.25f));
    EXPECT_TRUE(n.W.drawData.interpWorldTransforms.empty());
    EXPECT_TRUE(n.W.drawData.prevWorldTransforms.empty());
    ASSERT_EQ(n.W.drawData.invWorldTransforms.size(), 2u);
    EXPECT_FLOAT_EQ(n.W.drawData.invWorldTransforms[1].m[3][0], -3.0f);
}

TEST(PrismoInterpolation, SingularTransformsGetFiniteInverses) {
    WorldScene s;
    addWorld(s.P, scaled(1, 1, 1));
    addWorld(s.P, scaled(1, 1, 1));
    addWorld(s.W, scaled(0, 0, 0)); // a part scaled away, unmatched
    addWorld(s.W, scaled(0, 1, 1)); // collapsing, matched: interpolated basis is the current
    // Index 2 is the collapsing transform. Its x scale is 0 in the current frame, so the
    // interpolated matrix has no true inverse even though the previous one had.
    s.finish(true, {2});
    interpolateTransformGroups(s.context(0.5f, 0.0f));
    for (const Mat4& m : s.W.drawData.invWorldTransforms) EXPECT_TRUE(finite(m));
    // The same demand on the other path: without a valid match the inverses are made from the
    // workload's own transforms.
    WorldScene n;
    addWorld(n.W, scaled(0, 0, 0));
    n.finish(false, {});
    interpolateTransformGroups(n.context(0.5f, 0.0f));
    for (const Mat4& m : n.W.drawData.invWorldTransforms) EXPECT_TRUE(finite(m));
}

TEST(PrismoInterpolation, TaggedGroupsTakeTheGamesOffsetOncePerWeight) {
    WorldScene s;
    const u32 tagged = addGroup(s.W, 0x5E000001);
    // One below 0x5E000000, so this id sits just outside the tagged ones and must get no offset.
    const u32 below = addGroup(s.W, 0x5DFFFFFF);
    const u32 above = addGroup(s.W, 0x5F000000);
    for (int i = 0; i < 3; i++) {
        addWorld(s.P, translationMatrix(0, 0, 0));
        // Transforms 1 to 3 share one group and move from 0 to 40. The transforms added after the
        // loop take indices 4, 5 and 6 and have no counterpart in P.
        addWorld(s.W, translationMatrix(40, 0, 0), tagged);
    }
    addWorld(s.W, translationMatrix(0, 0, 0), tagged); // unmatched, tagged
    addWorld(s.W, translationMatrix(0, 0, 0), below);
    addWorld(s.W, translationMatrix(0, 0, 0), above);
    // Transform 6 now points at no group record. The pass has to treat it as untagged and must not
    // read past the end.
    s.W.drawData.worldTransformGroupIndices.back() = 999; // a group index past the records
    s.finish(true, {1, 2, 3});

    {
        // No callback: no offsets even for tagged ids.
        interpolateTransformGroups(s.context(0.5f, 0.25f));
        EXPECT_FLOAT_EQ(s.W.drawData.interpWorldTransforms[1].m[3][1], 0.0f);
    }
    {
        CallbackGuard guard(recordOffset);
        interpolateTransformGroups(s.context(0.5f, 0.25f));
        const DrawData& d = s.W.drawData;
        for (int i = 1; i <= 3; i++) {
            // The offset is added to the interpolated position: 40 * 0.5 + 0.5 * 10 = 25. The
            // previous weight gives 40 * 0.25 + 0.25 * 10 = 12.5.
            EXPECT_FLOAT_EQ(d.interpWorldTransforms[i].m[3][0], 20.0f + 5.0f) << i;
            EXPECT_FLOAT_EQ(d.interpWorldTransforms[i].m[3][1], 1.0f) << i;
            EXPECT_FLOAT_EQ(d.prevWorldTransforms[i].m[3][0], 10.0f + 2.5f) << i;
        }
        EXPECT_FLOAT_EQ(d.interpWorldTransforms[4].m[3][0], 5.0f);
        EXPECT_FLOAT_EQ(d.prevWorldTransforms[4].m[3][0], 5.0f); // unmatched: the current weight's offset
        EXPECT_FLOAT_EQ(d.interpWorldTransforms[5].m[3][0], 0.0f);
        EXPECT_FLOAT_EQ(d.interpWorldTransforms[6].m[3][0], 0.0f);
        // Four transforms use the tagged group, yet each weight asks for its offset once.
        // Comparing the whole map also shows that no other id was asked about.
        const std::map<std::pair<u32, float>, int> expected = {{{0x5E000001, 0.5f}, 1}, {{0x5E000001, 0.25f}, 1}};
        EXPECT_EQ(offsetLog.calls, expected);
    }
    {
        CallbackGuard guard(recordOffset);
        offsetLog.answer = false;
        interpolateTransformGroups(s.context(0.5f, 0.25f));
        EXPECT_FLOAT_EQ(s.W.drawData.interpWorldTransforms[1].m[3][0], 20.0f);
        EXPECT_FLOAT_EQ(s.W.drawData.interpWorldTransforms[1].m[3][1], 0.0f);
        // A refusal is remembered like an offset: three more transforms share the group, and the
        // callback is still not asked again.
        EXPECT_EQ(offsetLog.calls.size(), 2u);
        for (const auto& [key, count] : offsetLog.calls) EXPECT_EQ(count, 1);
    }
}

// ---- Views and projections ----

Mat4 eyeOf(const Mat4& view) {
    // The camera sits where the view sends to the origin: -t x R^-1.
    Mat4 r = view;
    // Clearing the translation leaves only the turning part to invert. The result is returned in
    // the first three elements of row 0; the rest of e carries no meaning.
    r.m[3][0] = r.m[3][1] = r.m[3][2] = 0;
    const Mat4 inv = inverseMatrix(r);
    Mat4 e;
    for (int j = 0; j < 3; j++)
        e.m[0][j] = -(view.m[3][0] * inv.m[0][j] + view.m[3][1] * inv.m[1][j] + view.m[3][2] * inv.m[2][j]);
    return e;
}

TEST(PrismoInterpolation, ATurningCameraKeepsItsEye) {
    // Eye at (5, 0, 0) turning 90 degrees in place.
    const Mat4 prev = translationMatrix(-5, 0, 0);
    // The translation comes first, so the eye is brought to the origin and then turned, which
    // leaves its place at (5, 0, 0). Blending the translation rows of the two views instead would
    // pull the eye inwards: halfway it would sit at about 3.54.
    const Mat4 cur = translationMatrix(-5, 0, 0) * rotationMatrixY(Pi / 2);
    for (const float w : {0.25f, 0.5f, 0.75f}) {
        const Mat4 v = interpolateViewTransform(prev, cur, w);
        const Mat4 eye = eyeOf(v);
        EXPECT_NEAR(eye.m[0][0], 5.0f, 1e-4f) << w;
        EXPECT_NEAR(eye.m[0][1], 0.0f, 1e-4f) << w;
        EXPECT_NEAR(eye.m[0][2], 0.0f, 1e-4f) << w;
        EXPECT_NEAR(std::fabs(turnOfXAxis(v)), 90.0f * w, 0.05f) << w;
    }
    // A moving eye travels on the straight line between its two places.
    const Mat4 from = translationMatrix(-2, 0, 0);
    // The eyes are at (2, 0, 0) and (0, 0, 6), so halfway x has to be 1 whatever the view's turn
    // is by then.
    const Mat4 to = translationMatrix(0, 0, -6) * rotationMatrixY(Pi / 3);
    EXPECT_NEAR(eyeOf(interpolateViewTransform(from, to, 0.5f)).m[0][0], 1.0f, 1e-4f);
    // An undecomposable view (last element 0) is blended element by element.
    Mat4 odd = translationMatrix(1, 2, 3);
    odd.m[3][3] = 0;
    EXPECT_LT(
        matrixDistance(interpolateViewTransform(odd, Mat4::identity(), 0.5f), lerpMatrix(odd, Mat4::identity(), 0.5f)),
        1e-6f);
}

// One camera in slot 1, drawn by a single projection, with the group's Aspect setting under the
// test's control. Adjust W and call draw before run, because run builds the frame and interpolates
// at once. Use the camera member as the index into the output lists, since addCamera decides it.
struct CameraScene {
    Frames f;
    FrameMatch current;
    u32 camera = 0;
    Workload& W = f.slots[1];
    FramebufferPair* pair = nullptr;

    CameraScene(u8 aspect, ProjectionType type = ProjectionType::Perspective) {
        camera = addCamera(W, translationMatrix(1, 2, 3), perspective(),
                           addGroup(W, 0x10, {{GroupSetting::Aspect, aspect}}));
        pair = &addPair(W);
        pair->addProjection(camera, type);
    }
    void draw(const FixedRect& scissor) {
        DrawCall c = drawCall(0, 0);
        c.scissor = scissor;
        pair->addDrawCall(c);
    }
    void run(float aspectScale) {
        const u32 id = 1;
        current.build(f.ring, &id, 1);
        // There is no previous frame here, so what changes in the cameras comes from the aspect
        // scale or the free camera, not from motion.
        interpolateProjectionGroups(FrameInterpolationContext{f.ring, &current, nullptr, 1.0f, 0.0f, aspectScale});
    }
    float projX() const { return W.drawData.interpProjTransforms[camera].m[0][0]; }
};

TEST(PrismoInterpolation, WidescreenAdjustment) {
    const FixedRect full(0, 0, 1280, 960);
    // The second, third and fourth rows each spoil one condition of the first, which is enough to
    // stop the adjustment. The last two show the setting overriding the geometry: 2 adjusts a
    // small rectangle with origin 0, and 1 leaves alone the very values that the first row
    // adjusts.
    struct Case {
        const char* what;
        u8 aspect;
        FixedRect scissor;
        u16 origin;
        float viewportScaleY;
        bool adjusted;
    } cases[] = {
        {"edge to edge, wider than tall", 0, full, 2048, 120, true},
        {"a viewport origin", 0, full, 0, 120, false},
        {"taller than wide", 0, FixedRect(0, 0, 1280, 1400), 2048, 200, false},
        {"narrower than the area", 0, FixedRect(4, 0, 1280, 960), 2048, 120, false},
        {"always", 2, FixedRect(0, 0, 64, 64), 0, 120, true},
        {"never", 1, full, 2048, 120, false},
    };
    for (const Case& c : cases) {
        CameraScene s(c.aspect);
        s.W.drawData.viewportOrigins[s.camera] = c.origin;
        s.W.drawData.rspViewportVector[s.camera].scale[1] = c.viewportScaleY;
        s.draw(c.scissor);
        s.run(4.0f / 3.0f);
        // The x scale is divided by the aspect scale: 1 / (4 / 3) = 0.75.
        const float expected = perspective().m[0][0] * (c.adjusted ? 0.75f : 1.0f);
        EXPECT_FLOAT_EQ(s.projX(), expected) << c.what;
        EXPECT_FLOAT_EQ(s.W.drawData.interpViewProjTransforms[s.camera].m[0][0], expected) << c.what;
        EXPECT_FLOAT_EQ(s.W.drawData.prevInterpViewProjTransforms[s.camera].m[0][0], expected) << c.what;
        // Views are never touched.
        EXPECT_TRUE(s.W.drawData.interpViewTransforms[s.camera] == translationMatrix(1, 2, 3)) << c.what;
    }
    // No scissor at all (an inverted rectangle): passed over, even when "always".
    CameraScene inverted(2);
    inverted.run(4.0f / 3.0f);
    EXPECT_FLOAT_EQ(inverted.projX(), perspective().m[0][0]);
    // Scale 1 and nothing matched: the outputs are the workload's cameras.
    CameraScene plain(2);
    plain.draw(full);
    plain.run(1.0f);
    const DrawData& d = plain.W.drawData;
    EXPECT_EQ(d.interpViewProjTransforms.size(), d.viewProjTransforms.size());
    for (size_t i = 0; i < d.viewProjTransforms.size(); i++) {
        // Exact equality, not a tolerance: with nothing to blend or scale, the matrices must come
        // through unchanged.
        EXPECT_TRUE(d.interpViewProjTransforms[i] == d.viewProjTransforms[i]);
        EXPECT_TRUE(d.prevInterpProjTransforms[i] == d.projTransforms[i]);
    }
}

TEST(PrismoInterpolation, TheFreeCameraReplacesItsPerspectiveGroup) {
    for (const ProjectionType type : {ProjectionType::Perspective, ProjectionType::Orthographic}) {
        // Aspect 1 keeps the widescreen adjustment out of the comparison.
        CameraScene s(1, type);
        s.draw(FixedRect(0, 0, 1280, 960));
        s.W.freeCamera.freeCameraEnabled = 1;
        // The orthographic run has its only projection in first place too, yet it must keep its
        // own camera: the index alone does not select it.
        s.W.freeCamera.freeCameraGroup = 0;
        s.W.freeCamera.freeCameraView = translationMatrix(9, 9, 9);
        s.run(1.0f);
        const DrawData& d = s.W.drawData;
        const bool replaced = type == ProjectionType::Perspective;
        EXPECT_EQ(d.interpViewTransforms[s.camera] == translationMatrix(9, 9, 9), replaced);
        const Mat4 expected =
            replaced ? translationMatrix(9, 9, 9) * s.W.freeCamera.freeCameraProj : d.viewProjTransforms[s.camera];
        EXPECT_TRUE(d.interpViewProjTransforms[s.camera] == expected);
        // The previous weight gets the same matrix, so the free camera shows no movement between
        // the two.
        EXPECT_TRUE(d.prevInterpViewProjTransforms[s.camera] == expected);
    }
}

TEST(PrismoInterpolation, MatchedCamerasMoveBetweenFrames) {
    Frames f;
    FrameMatchPair pair;
    u32 camera[2] = {};
    // Slot 0 goes first and has nothing to match; slot 1 is then matched against it. Unlike the
    // scenes above, this runs the real matching instead of filling in the result by hand.
    for (u32 slot : {0u, 1u}) {
        Workload& w = f.slots[slot];
        Mat4 proj = perspective();
        proj.m[1][1] = slot == 0 ? 1.0f : 2.0f; // the field of view narrows
        camera[slot] = addCamera(w, translationMatrix(slot == 0 ? 0.0f : -10.0f, 0, 0), proj);
        addPair(w).addProjection(camera[slot], ProjectionType::Perspective);
        w.fbPairs[0].addDrawCall(drawCall(0, 0));
        pair.beginWorkload(slot, false);
        buildFrame(f, pair.current(), slot);
        matchFrames(pair.current(), f.ring, pair.previous());
    }
    interpolateProjectionGroups(
        FrameInterpolationContext{f.ring, &pair.current(), &pair.previous(), 0.5f, 0.25f, 1.0f});
    const DrawData& d = f.slots[1].drawData;
    const u32 k = camera[1];
    // The view moves from 0 to -10, giving -5 at weight 0.5 and -2.5 at 0.25. The projection
    // element goes from 1 to 2 and so gives 1.5 and 1.25.
    EXPECT_NEAR(d.interpViewTransforms[k].m[3][0], -5.0f, 1e-4f);
    EXPECT_NEAR(d.prevInterpViewTransforms[k].m[3][0], -2.5f, 1e-4f);
    EXPECT_NEAR(d.interpProjTransforms[k].m[1][1], 1.5f, 1e-6f);
    EXPECT_NEAR(d.prevInterpProjTransforms[k].m[1][1], 1.25f, 1e-6f);
    EXPECT_LT(matrixDistance(d.interpViewProjTransforms[k], d.interpViewTransforms[k] * d.interpProjTransforms[k]),
              1e-5f);
}

} // namespace
} // namespace Prismo
