// Frame matching: camera groups, transform updates, pairing of camera groups
// and of whole game frames.
#include <gtest/gtest.h>

#include <cmath>

#include "frame_fixture.h"

namespace Prismo {
namespace {

using namespace test;

Mat4 viewAt(float x) { return translationMatrix(-x, 0, 0); }

// ---- Camera groups of one frame ----

TEST(PrismoFrameMatch, ProjectionsShareAGroupOnlyWithTheRepresentativesCamera) {
    Frames f;
    Workload& w = f.slots[0];
    Mat4 nearly = Mat4::identity();
    nearly.m[0][1] = 1e-6f; // a total difference of exactly 1e-6: still the same camera
    Mat4 second = Mat4::identity();
    second.m[0][1] = 2e-6f; // within 1e-6 of `nearly`, not of the representative
    const u32 c0 = addCamera(w, Mat4::identity(), perspective());
    const u32 c1 = addCamera(w, Mat4::identity(), perspective() * scaled(2, 1, 1)); // other projection
    const u32 c2 = addCamera(w, nearly, perspective());
    const u32 c3 = addCamera(w, second, perspective());
    FramebufferPair& p = addPair(w);
    for (const u32 c : {c0, c1, c2, c3}) p.addProjection(c, ProjectionType::Perspective);
    p.addProjection(c0, ProjectionType::Rectangles);   // joins no group
    p.addProjection(c0, ProjectionType::RDPTriangles); // likewise
    p.addProjection(c0, ProjectionType::Orthographic);
    FrameMatch m;
    buildFrame(f, m, 0);
    ASSERT_EQ(m.perspectiveGroups.size(), 3u);
    EXPECT_EQ(m.perspectiveGroups[0].size(), 2u); // c0 and c2
    EXPECT_EQ(m.perspectiveGroups[0][1].projectionIndex, 2u);
    EXPECT_EQ(m.perspectiveGroups[1].size(), 1u); // c1
    EXPECT_EQ(m.perspectiveGroups[2][0].projectionIndex, 3u);
    ASSERT_EQ(m.orthographicGroups.size(), 1u);
    EXPECT_EQ(m.orthographicGroups[0][0].projectionIndex, 6u);
    EXPECT_EQ(m.workloadMatches.size(), 4u);
    EXPECT_EQ(m.workloadIds, std::vector<u32>{0});
    EXPECT_FALSE(m.usesFreeCamera(f.ring));

    // No pairs, or none of an RSP type: no groups.
    Frames g;
    FrameMatch e;
    buildFrame(g, e, 1);
    EXPECT_TRUE(e.perspectiveGroups.empty() && e.orthographicGroups.empty());
    FrameMatch none;
    EXPECT_FALSE(none.usesFreeCamera(g.ring));
}

TEST(PrismoFrameMatch, PairsShareACameraWhenTheyDrawTheSameImage) {
    struct Case {
        u32 colorB, depthB;
        bool depthA, depthB2;
        u32 groups;
    } cases[] = {
        {0x100000, 0x200000, true, true, 1},   // same colour and depth image
        {0x100000, 0x300000, true, true, 2},   // both use depth, different depth images
        {0x100000, 0x300000, true, false, 1},  // only one uses depth
        {0x180000, 0x200000, false, false, 2}, // another colour image
    };
    for (const Case& c : cases) {
        Frames f;
        Workload& w = f.slots[0];
        const u32 cam = addCamera(w, Mat4::identity(), perspective());
        FramebufferPair& a = addPair(w, 0x100000, 0x200000);
        a.addProjection(cam, ProjectionType::Perspective);
        a.depthRead = c.depthA;
        FramebufferPair& b = addPair(w, c.colorB, c.depthB);
        b.addProjection(cam, ProjectionType::Perspective);
        b.depthWrite = c.depthB2;
        FrameMatch m;
        buildFrame(f, m, 0);
        EXPECT_EQ(m.perspectiveGroups.size(), c.groups) << std::hex << c.colorB << " " << c.depthB;
    }
}

TEST(PrismoFrameMatch, PausedRepeatsKeepRolesAndDoNotRepeatPresetLights) {
    Frames f;
    Workload& w = f.slots[2];
    const u32 cam = addCamera(w, Mat4::identity(), perspective());
    addPair(w).addProjection(cam, ProjectionType::Perspective);
    w.presetLights.resize(2);
    w.presetLights[1].attenuationRadius = 7;
    FrameMatchPair pair;
    pair.beginWorkload(2, false);
    EXPECT_EQ(pair.currentIndex, 1u);
    buildFrame(f, pair.current(), 2);
    for (int repeat = 0; repeat < 3; repeat++) {
        pair.beginWorkload(2, true); // the paused game replays slot 2
        EXPECT_EQ(pair.currentIndex, 1u);
        buildFrame(f, pair.current(), 2);
    }
    const Projection& p = w.fbPairs[0].projections[0];
    EXPECT_EQ(p.lightCount, 2u);
    EXPECT_EQ(p.lights[1].attenuationRadius, 7.0f);
    pair.beginWorkload(3, true); // a repeat of another slot trades roles
    EXPECT_EQ(pair.currentIndex, 0u);
    EXPECT_EQ(pair.previousIndex, 1u);
    pair.beginWorkload(3, true); // an empty current record also keeps them
    EXPECT_EQ(pair.currentIndex, 0u);
}

// ---- Transform updates ----

TEST(PrismoFrameMatch, PositionBlendingFollowsTheMotion) {
    struct Case {
        float last[3];
        float moveX, moveY;
        u8 mode;
        u8 expected;
    } cases[] = {
        {{0, 0, 0}, 0.0f, 0, ModeAutomatic, 1},    // at rest and staying
        {{0, 0, 0}, 4e-6f, 0, ModeAutomatic, 1},   // barely moving after rest: e = L x 1e6 < 5
        {{0, 0, 0}, 1.0f, 0, ModeAutomatic, 0},    // starts moving: off for this frame
        {{1, 0, 0}, 1.0f, 0, ModeAutomatic, 1},    // steady motion
        {{1, 0, 0}, -1.0f, 0, ModeAutomatic, 0},   // reverses
        {{1, 0, 0}, 0.0f, 1.0f, ModeAutomatic, 0}, // turns a right angle (c = 0)
        {{0, 0, 0}, 5.0f, 0, ModeOn, 1},           {{1, 0, 0}, 1.0f, 0, ModeOff, 0},
    };
    for (const Case& c : cases) {
        TransformMatch t;
        for (int i = 0; i < 3; i++) t.lastTranslationDelta[i] = c.last[i];
        const Mat4 prev = translationMatrix(10, 20, 30);
        const Mat4 cur = translationMatrix(10 + c.moveX, 20 + c.moveY, 30);
        TransformMatch::testPosition(t, prev, cur, c.mode);
        EXPECT_EQ(t.interpolatePosition, c.expected) << c.moveX << " " << int(c.mode);
        const float stored = c.mode == ModeAutomatic ? c.moveX : 0.0f;
        EXPECT_NEAR(t.lastTranslationDelta[0], stored, 1e-6f); // 10 + 4e-6 rounds in float
    }
}

TEST(PrismoFrameMatch, RotationAnglesStayFiniteNearTheIdentity) {
    // Rounding puts the cosine of these unchanged rotations just past 1.
    for (int i = 1; i <= 30; i++) {
        const Mat4 m = rotationMatrixX(i * 0.0137f) * rotationMatrixY(i * 0.031f) * scaled(3, 3, 3);
        TransformMatch t;
        TransformMatch::testRotation(t, m, m, ModeAutomatic, ModeAutomatic, ModeOff);
        EXPECT_TRUE(std::isfinite(t.rotationAngle)) << i;
        EXPECT_LT(t.rotationAngle, 1e-3f) << i;
        EXPECT_EQ(t.interpolateRotation, 1);
        EXPECT_EQ(t.interpolateScale, 1);
        EXPECT_EQ(t.interpolateSkew, 0);
    }
    TransformMatch t;
    TransformMatch::testRotation(t, Mat4::identity(), rotationMatrixY(0.5f), ModeAutomatic, ModeOff, ModeOff);
    EXPECT_NEAR(t.rotationAngle, 0.5f, 1e-4f);
    // A collapsed basis (a row of length 0) gives no angle rather than a NaN.
    TransformMatch::testRotation(t, scaled(0, 1, 1), rotationMatrixY(0.5f), ModeAutomatic, ModeOff, ModeOff);
    EXPECT_TRUE(std::isfinite(t.rotationAngle));
    TransformMatch::testRotation(t, Mat4::identity(), rotationMatrixY(0.5f), ModeOn, ModeAutomatic, ModeOn);
    EXPECT_EQ(t.rotationAngle, 0.0f);
    EXPECT_EQ(t.interpolateScale, 0); // automatic scale follows only an automatic rotation
    EXPECT_EQ(t.interpolateSkew, 1);
    TransformMatch::setPerspective(t, ModeAutomatic);
    EXPECT_EQ(t.interpolatePerspective, 0);
    TransformMatch::setPerspective(t, ModeOn);
    EXPECT_EQ(t.interpolatePerspective, 1);
}

struct TwoFrames {
    Frames f;
    WorkloadMatch cm;
    Workload& W = f.slots[1];
    Workload& P = f.slots[0];
    void prepare() {
        cm.worldTransforms.assign(W.drawData.worldTransforms.size(), TransformMatch());
        cm.prevWorldTransformUsed.assign(P.drawData.worldTransforms.size(), false);
    }
};

TEST(PrismoFrameMatch, TransformsFurtherThan256ApartAreRefused) {
    for (const auto& [x, matched] : {std::pair{256.0f, true}, std::pair{256.001f, false}}) {
        TwoFrames t;
        addWorld(t.P, translationMatrix(0, 0, 0));
        addWorld(t.W, translationMatrix(x, 0, 0));
        t.prepare();
        ChangeFlags flags;
        matchTransform(t.W, t.P, t.cm, nullptr, 1, 1, flags);
        EXPECT_EQ(t.cm.worldTransforms[1].matched, matched) << x;
        EXPECT_EQ(t.cm.prevWorldTransformUsed[1], matched) << x;
    }
}

TEST(PrismoFrameMatch, VertexAndTexCoordChangesOfMatchedRanges) {
    struct Case {
        u8 vert, tc;
        u32 prevVertices, curVertices;
        bool moved, texMoved;
        bool positions, texCoords; // flags
        float vel, tcVel;          // first vertex's x velocity and u velocity
    } cases[] = {
        {1, 0, 2, 2, true, false, true, false, 3.0f, 0.0f},
        {1, 0, 2, 2, false, false, false, false, 0.0f, 0.0f}, // equal hashes: nothing written
        {1, 1, 2, 3, true, true, false, false, 0.0f, 0.0f},   // vertex count changed
        {0, 1, 2, 2, true, true, false, true, 0.0f, 1.0f},    // 8091.5 -> 0.5 wraps to +1
        {0, 2, 2, 2, true, true, false, true, 0.0f, 0.0f},    // automatic and moving: flag only
        {0, 2, 2, 2, false, true, false, true, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        TwoFrames t;
        const u32 gp = addGroup(t.P, 0x100, {{GroupSetting::Vertices, c.vert}, {GroupSetting::TexCoords, c.tc}});
        const u32 gc = addGroup(t.W, 0x100, {{GroupSetting::Vertices, c.vert}, {GroupSetting::TexCoords, c.tc}});
        addWorld(t.P, translationMatrix(0, 0, 0), gp, c.prevVertices);
        addWorld(t.W, translationMatrix(c.moved ? 3.0f : 0.0f, 0, 0), gc, c.curVertices);
        t.P.drawData.tcVector[0] = 8091.5f;
        t.W.drawData.tcVector[0] = c.texMoved ? 0.5f : 8091.5f;
        t.prepare();
        ChangeFlags flags;
        matchTransform(t.W, t.P, t.cm, nullptr, 1, 1, flags);
        EXPECT_EQ(t.cm.worldTransforms[1].matched, 1);
        EXPECT_EQ(flags.positions, c.positions) << int(c.vert) << int(c.tc);
        EXPECT_EQ(flags.texCoords, c.texCoords) << int(c.vert) << int(c.tc);
        EXPECT_FLOAT_EQ(t.W.drawData.velVector[0], c.vel) << int(c.vert) << int(c.tc);
        EXPECT_FLOAT_EQ(t.W.drawData.tcVelVector[0], c.tcVel) << int(c.vert) << int(c.tc);
    }
}

TEST(PrismoFrameMatch, VertexRangesFromGameDataAreBoundChecked) {
    struct Case {
        u32 start, next;
    } cases[] = {{5, 2}, {0, 999}, {999, 999}};
    for (const Case& c : cases) {
        TwoFrames t;
        const u32 gp = addGroup(t.P, 0x100, {{GroupSetting::Vertices, 1}, {GroupSetting::TexCoords, 1}});
        const u32 gc = addGroup(t.W, 0x100, {{GroupSetting::Vertices, 1}, {GroupSetting::TexCoords, 1}});
        addWorld(t.P, translationMatrix(0, 0, 0), gp, 8);
        addWorld(t.W, translationMatrix(1, 0, 0), gc, 4);
        addWorld(t.W, translationMatrix(1, 0, 0), gc, 4);
        // Ranges that end before they start, or past the vertices.
        t.W.drawData.worldVertexStarts[1] = c.start;
        t.W.drawData.worldVertexStarts[2] = c.next;
        t.prepare();
        ChangeFlags flags;
        matchTransform(t.W, t.P, t.cm, nullptr, 1, 1, flags); // ASan reports any stray access
        EXPECT_EQ(t.cm.worldTransforms[1].matched, 1);
        EXPECT_FALSE(flags.any()) << c.start << " " << c.next;
    }
}

TEST(PrismoFrameMatch, PairScores) {
    const Mat4 cam = Mat4::identity();
    TransformPairScore s = scoreTransformPair(scaled(-1, 1, 1), cam, Mat4::identity(), cam, nullptr);
    EXPECT_FALSE(s.valid); // a mirror image
    s = scoreTransformPair(scaled(0, 1, 1), cam, Mat4::identity(), cam, nullptr);
    EXPECT_TRUE(s.valid); // a determinant product of 0 is allowed
    TransformMatch prev;
    prev.lastTranslationDelta[0] = 2;
    s = scoreTransformPair(translationMatrix(5, 0, 0), cam, translationMatrix(1, 0, 0), cam, &prev);
    ASSERT_TRUE(s.valid);
    EXPECT_FLOAT_EQ(s.distance, 2.0f); // 5 against the predicted 1 + 2
    EXPECT_FLOAT_EQ(s.orientation, 0.0f);
    EXPECT_FLOAT_EQ(s.screenDistance, 4.0f);
    s = scoreTransformPair(rotationMatrixY(std::acos(0.5f)), cam, Mat4::identity(), cam, nullptr);
    EXPECT_NEAR(s.orientation, 1.0f, 1e-5f); // rows 0 and 2 turn by 60 degrees: 2 x (1 - 0.5)
    s = scoreTransformPair(translationMatrix(300, 0, 0), cam, Mat4::identity(), cam, nullptr);
    EXPECT_FALSE(s.valid);
    EXPECT_FLOAT_EQ(s.distance, 300.0f);
}

// ---- Whole frames ----

// Frame 0 then frame 1, each with one perspective camera and the given calls.
struct Scene {
    Frames f;
    FrameMatchPair pair;
    u32 camera[4] = {};
    Projection* projection[4] = {};

    void open(u32 slot, const Mat4& view = Mat4::identity(), u32 cameraGroup = 0) {
        Workload& w = f.slots[slot];
        camera[slot] = addCamera(w, view, perspective(), cameraGroup);
        FramebufferPair& p = addPair(w);
        p.addProjection(camera[slot], ProjectionType::Perspective);
        projection[slot] = &p.projections[0];
    }
    void call(u32 slot, const DrawCall& c) { f.slots[slot].fbPairs[0].addDrawCall(c); }
    MatchResult step(u32 slot) {
        pair.beginWorkload(slot, false);
        buildFrame(f, pair.current(), slot);
        return matchFrames(pair.current(), f.ring, pair.previous());
    }
    WorkloadMatch& current(u32 slot) { return pair.current().workloadMatches[slot]; }
};

TEST(PrismoFrameMatch, DrawCallsPairTheirTransformsBestScoreFirst) {
    Scene s;
    s.open(0);
    s.open(1);
    // Previous: two transforms of the default group drawn by one call each.
    addWorld(s.f.slots[0], translationMatrix(0, 0, 0));
    addWorld(s.f.slots[0], translationMatrix(10, 0, 0));
    s.call(0, drawCall(1, 1));
    s.call(0, drawCall(2, 2));
    // Current: both moved right by 6; the calls are equal, so all four pairs
    // are candidates and the closer ones win.
    addWorld(s.f.slots[1], translationMatrix(6, 0, 0));
    addWorld(s.f.slots[1], translationMatrix(16, 0, 0));
    s.call(1, drawCall(1, 1));
    s.call(1, drawCall(2, 2));
    // A call with another triangle count never pairs.
    addWorld(s.f.slots[1], translationMatrix(0, 0, 0));
    s.call(1, drawCall(3, 3, 7));
    s.step(0);
    s.step(1);
    const WorkloadMatch& m = s.current(1);
    ASSERT_TRUE(m.valid);
    EXPECT_EQ(m.prevWorkloadId, 0u);
    EXPECT_EQ(m.worldTransforms[1].matched, 1);
    // Scores are 2 |dx| here: (6, 10) 8, (6, 0) 12, (16, 10) 12, (16, 0) 32. The
    // best goes first and takes (10), so (16) is left with (0), 16 away.
    EXPECT_EQ(m.worldTransforms[1].prevIndex, 2u);
    EXPECT_EQ(m.worldTransforms[2].matched, 1);
    EXPECT_EQ(m.worldTransforms[2].prevIndex, 1u);
    EXPECT_EQ(m.worldTransforms[3].matched, 0);
    EXPECT_EQ(m.viewProjTransforms[s.camera[1]].matched, 1); // default-group camera
}

TEST(PrismoFrameMatch, EqualScoresGoToTheLowerIndicesFirst) {
    Scene s;
    s.open(0);
    s.open(1);
    addWorld(s.f.slots[0], translationMatrix(-1, 0, 0));
    addWorld(s.f.slots[0], translationMatrix(1, 0, 0));
    s.call(0, drawCall(1, 1));
    s.call(0, drawCall(2, 2));
    addWorld(s.f.slots[1], translationMatrix(0, 0, 0));
    addWorld(s.f.slots[1], translationMatrix(0, 0, 0));
    s.call(1, drawCall(1, 1));
    s.call(1, drawCall(2, 2));
    s.step(0);
    s.step(1);
    const WorkloadMatch& m = s.current(1);
    EXPECT_EQ(m.worldTransforms[1].prevIndex, 1u);
    EXPECT_EQ(m.worldTransforms[2].prevIndex, 2u);
}

TEST(PrismoFrameMatch, CallsWithoutTransformsPairNoTransforms) {
    Scene s;
    s.open(0);
    s.open(1);
    addWorld(s.f.slots[0], translationMatrix(0, 0, 0));
    addWorld(s.f.slots[1], translationMatrix(1, 0, 0));
    s.call(0, drawCall(1, 0)); // lowest above highest: no transforms, signature from the render state
    s.call(1, drawCall(1, 0));
    s.step(0);
    s.step(1);
    EXPECT_EQ(s.current(1).worldTransforms[1].matched, 0);
    // The same calls naming the transform pair it.
    Scene t;
    t.open(0);
    t.open(1);
    addWorld(t.f.slots[0], translationMatrix(0, 0, 0));
    addWorld(t.f.slots[1], translationMatrix(1, 0, 0));
    t.call(0, drawCall(1, 1));
    t.call(1, drawCall(1, 1));
    t.step(0);
    t.step(1);
    EXPECT_EQ(t.current(1).worldTransforms[1].matched, 1);
}

TEST(PrismoFrameMatch, TransformsPairByIdInOrder) {
    Scene s;
    s.open(0);
    s.open(1);
    Workload& P = s.f.slots[0];
    Workload& W = s.f.slots[1];
    const u32 byId[2] = {addGroup(P, 0x42, {{GroupSetting::Order, 0}}), addGroup(W, 0x42, {{GroupSetting::Order, 0}})};
    const u32 never[2] = {addGroup(P, 0x43, {{GroupSetting::Order, 2}}), addGroup(W, 0x43, {{GroupSetting::Order, 2}})};
    const u32 zero = addGroup(W, UngroupedId);
    addWorld(P, translationMatrix(1, 0, 0), byId[0]);
    addWorld(P, translationMatrix(2, 0, 0), byId[0]);
    addWorld(P, translationMatrix(3, 0, 0), never[0]);
    addWorld(W, translationMatrix(1, 0, 0), byId[1]);
    addWorld(W, translationMatrix(2, 0, 0), byId[1]);
    addWorld(W, translationMatrix(3, 0, 0), never[1]);
    addWorld(W, translationMatrix(4, 0, 0), byId[1]); // a third with the id: nothing left to pair with
    addWorld(W, translationMatrix(5, 0, 0), zero);
    // Interpolation was off for frame 0: it was built but never matched.
    s.pair.beginWorkload(0, false);
    buildFrame(s.f, s.pair.current(), 0);
    s.step(1);
    const WorkloadMatch& m = s.current(1);
    EXPECT_EQ(m.worldTransforms[1].matched, 1);
    EXPECT_EQ(m.worldTransforms[1].prevIndex, 1u);
    EXPECT_EQ(m.worldTransforms[2].prevIndex, 2u);
    EXPECT_EQ(m.worldTransforms[3].matched, 0); // order 2: neither by id nor by call
    EXPECT_EQ(m.worldTransforms[4].matched, 0);
    EXPECT_EQ(m.worldTransforms[5].matched, 0);
    // Without a matched previous frame nothing is carried over.
    EXPECT_FLOAT_EQ(m.worldTransforms[1].lastTranslationDelta[0], 0.0f);
}

TEST(PrismoFrameMatch, CamerasPairWithTheNearestPreviousCamera) {
    Scene s;
    s.open(0, viewAt(0));
    s.open(1, viewAt(5));
    // A second current camera, nearer the previous one.
    Workload& W = s.f.slots[1];
    const u32 near = addCamera(W, viewAt(1), perspective());
    W.fbPairs[0].addProjection(near, ProjectionType::Perspective);
    s.step(0);
    s.step(1);
    const WorkloadMatch& m = s.current(1);
    EXPECT_EQ(m.viewProjTransforms[near].matched, 1);
    EXPECT_EQ(m.viewProjTransforms[s.camera[1]].matched, 0);

    // Camera groups: id 0 never matches; a real id matches the same id.
    struct Case {
        u32 prevId, curId;
        u8 matched;
    } cases[] = {{UngroupedId, UngroupedId, 0}, {0x77, 0x77, 1}, {0x77, 0x78, 0}, {DefaultGroupId, DefaultGroupId, 1}};
    for (const Case& c : cases) {
        Scene t;
        t.open(0, viewAt(0), addGroup(t.f.slots[0], c.prevId));
        t.open(1, viewAt(1), addGroup(t.f.slots[1], c.curId));
        t.step(0);
        t.step(1);
        const TransformMatch& tm = t.current(1).viewProjTransforms[t.camera[1]];
        EXPECT_EQ(tm.matched, c.matched) << std::hex << c.curId;
        if (c.curId == DefaultGroupId) {
            EXPECT_EQ(tm.decompose, 0);
            EXPECT_EQ(tm.interpolatePosition, 1);
            EXPECT_EQ(tm.interpolateRotation, 1);
        }
    }
}

TEST(PrismoFrameMatch, LaterMembersOfAGroupCopyTheFirstMatch) {
    Scene s;
    s.open(0);
    s.open(1);
    Workload& W = s.f.slots[1];
    // Two more projections of the same camera in other slots of the record.
    const u32 again = addCamera(W, Mat4::identity(), perspective());
    const u32 third = addCamera(W, Mat4::identity(), perspective());
    W.fbPairs[0].addProjection(again, ProjectionType::Perspective);
    W.fbPairs[0].addProjection(third, ProjectionType::Perspective);
    s.step(0);
    s.step(1);
    ASSERT_EQ(s.pair.current().perspectiveGroups[0].size(), 3u);
    const WorkloadMatch& m = s.current(1);
    EXPECT_EQ(m.viewProjTransforms[s.camera[1]].matched, 1);
    EXPECT_EQ(m.viewProjTransforms[again].matched, 1); // beyond the previous group's size, copied
    EXPECT_EQ(m.viewProjTransforms[third].matched, 1);
    EXPECT_EQ(m.viewProjTransforms[third].prevIndex, s.camera[0]);
}

TEST(PrismoFrameMatch, TilesKeepTheirStepAcrossAWrap) {
    // A tile scrolling by 4 a frame with masks 8, which wraps at 4 x 8 = 32.
    // Wrapping, the jump back to 0 continues the scroll (0 = 28 + 4 mod 32);
    // clamped, it does not, and being no smaller than 2 x 8 it is not taken
    // as the step either. Both keep 4, and blend from 0 - 4.
    struct Case {
        s32 cms;
        float positions[5];
        float step, from;
    } cases[] = {
        {0, {20, 24, 28, 0, 0}, 4, -4},
        {2, {20, 24, 28, 0, 0}, 4, -4},
        // A small uneven change (24 -> 30) becomes the step; standing still then
        // does not continue it (30 + 6), so the step becomes the raw change 0.
        {0, {20, 24, 30, 30, 0}, 0, 24},
        {2, {20, 24, 30, 30, 0}, 0, 24},
    };
    for (const Case& c : cases) {
        Scene s;
        for (u32 frame = 0; frame < 4; frame++) {
            const u32 slot = frame % 4;
            s.open(slot);
            RDPTile tile;
            tile.masks = tile.maskt = 8;
            tile.cms = c.cms;
            tile.uls = c.positions[frame];
            s.f.slots[slot].drawData.rdpTiles.push_back(tile);
            s.f.slots[slot].drawData.callTiles.resize(1);
            DrawCall call = drawCall(0, 0);
            call.tileIndex = 0;
            call.tileCount = 1;
            s.call(slot, call);
            const MatchResult r = s.step(slot);
            if (frame > 0) {
                EXPECT_EQ(r.tileChanged, c.positions[frame] != c.positions[frame - 1]);
            }
        }
        const TileMatch& m = s.current(3).tiles[0];
        ASSERT_EQ(m.matched, 1);
        EXPECT_FLOAT_EQ(m.step[0], c.step) << c.cms;
        EXPECT_FLOAT_EQ(m.from[0], c.from) << c.cms;
    }
}

TEST(PrismoFrameMatch, LookAtsOfCallsWithoutTrianglesAreSkipped) {
    Scene s;
    s.open(0);
    s.open(1);
    for (u32 slot : {0u, 1u}) {
        DrawData& d = s.f.slots[slot].drawData;
        d.rspLookAtVector.resize(2);
        d.rspLookAtVector[1].x[0] = slot == 0 ? 0.0f : 0.5f;
        d.faceIndices = {0, 0, 0};
        d.lookAtIndices = {1 << 2};
        DrawCall lit = drawCall(0, 0);
        lit.geometryMode = (1u << 17) | (1u << 18);
        lit.faceIndicesStart[1] = 0;
        s.call(slot, lit);
        DrawCall empty = drawCall(0, 0, 0);
        empty.geometryMode = lit.geometryMode;
        empty.faceIndicesStart[1] = 1000000; // a call with no triangles points anywhere
        s.call(slot, empty);
    }
    s.step(0);
    const MatchResult r = s.step(1);
    EXPECT_TRUE(r.lookAtMatched);
    const LookAtMatch& m = s.current(1).lookAts[1];
    EXPECT_EQ(m.matched, 1);
    EXPECT_FLOAT_EQ(m.deltaX[0], 0.5f);
    EXPECT_EQ(s.current(1).lookAts[0].matched, 0);
}

TEST(PrismoFrameMatch, NoChangesMeansNoUploads) {
    Scene s;
    s.open(0);
    s.open(1);
    EXPECT_FALSE(s.step(0).needsUpload());
    EXPECT_FALSE(s.step(1).needsUpload());
    EXPECT_EQ(s.pair.current().matched, 1);
}

} // namespace
} // namespace Prismo
