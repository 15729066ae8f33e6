// Extended commands that record into the draw data: transform groups, vertices
// with a previous position, the vertex depth test, and the matrix move-word.
#include "rig.h"

namespace Prismo::test {
namespace {

// Commands built from Ext carry their number in the low bits. The probe goes out first in begin(),
// and the low byte of its second word, 0x64, equals the top byte of Ext.
constexpr u32 Probe = 0xE0000000 | 0x51A7C3, Ext = 0x64000000;

// googletest builds a new fixture for each test, so the Rig, its RAM and its recorded draw data
// start afresh.
class PrismoExtended : public ::testing::Test {
protected:
    Rig rig;
    // The regions must not overlap: a matrix takes 0x40 bytes, which puts the two at 0x10000 and
    // 0x10040, and the four vertices take 16 bytes each.
    static constexpr u32 Vertices = 0x11000, List = 0x20000, Identity = 0x10040;
    void SetUp() override {
        const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        rig.matrix(Identity, identity);
        rig.matrix(0x10000, identity);
        // The vertices lie on the x axis at 0, 10, 20 and 30, so x alone tells which one was
        // loaded.
        for (u32 i = 0; i < 4; i++) rig.vertex(Vertices + 16 * i, static_cast<s16>(10 * i), 0, 0);
    }
    ListWriter begin() {
        ListWriter w(rig, List);
        // The probe comes before the first Ext command of a test. The two matrix commands then
        // load the projection and the modelview with identities, so clip positions equal the
        // vertex positions. The caller appends its own commands and has to finish with 0xDF000000.
        w.add(0xFF100000 | 319, 0x100000).add(Probe, 0x10000064).add(0xDA380007, 0x10000).add(0xDA380003, Identity);
        return w;
    }
};

TEST_F(PrismoExtended, TransformGroupsAreRecordedWithTheirWorldTransforms) {
    // Group 77 pushed on the modelview group stack with settings 1, 0, 0 ...
    begin().add(Ext | 12, 77).add(0x5, 0).add(0x01000000 | (2 << 12) | (2 << 1), Vertices).add(0xDF000000, 0);
    rig.run(List);
    const DrawData& d = rig.data();
    // Entry 0 is there before the push, so the pushed group becomes entry 1 and the stack size
    // becomes 2.
    ASSERT_EQ(d.transformGroups.size(), 2u);
    EXPECT_EQ(d.transformGroups[1].id, 77u);
    EXPECT_EQ(d.transformGroups[1].settings[0], 1);
    EXPECT_EQ(d.transformGroups[1].settings[1], 0);
    // The vertex load after the push records a world transform, and that transform is what refers
    // to group 1.
    EXPECT_EQ(d.worldTransformGroupIndices.back(), 1u);
    EXPECT_EQ(rig.state->rsp->modelViewGroupsSize, 2);
}

TEST_F(PrismoExtended, ExtendedVerticesRecordVelocities) {
    const u32 Records = 0x12000;
    // A record is 24 bytes: an ordinary 16-byte vertex, then the previous x, y and z as 16-bit
    // values at offsets 16, 18 and 20.
    for (u32 i = 0; i < 2; i++) {
        rig.vertex(Records + 24 * i, static_cast<s16>(100 + i), 50, 7);
        rig.w16(Records + 24 * i + 16, 90);
        rig.w16(Records + 24 * i + 18, 50);
        rig.w16(Records + 24 * i + 20, 10);
    }
    // The extended load takes two vertices into slots 0 and 1, with their address in the pair that
    // follows. The standard load then reuses slot 0 but still appends a row, which makes three
    // rows.
    begin()
        .add(Ext | 20, (2u << 8) | 0)
        .add(0, Records)
        .add(0x01000000 | (1 << 12) | (1 << 1), Vertices)
        .add(0xDF000000, 0);
    rig.run(List);
    const DrawData& d = rig.data();
    ASSERT_EQ(d.vertexCount(), 3u);
    // The velocity is the current position minus the previous one, three floats per row: 100 - 90
    // = 10, 101 - 90 = 11 at index 3, and 7 - 10 = -3 for z.
    EXPECT_FLOAT_EQ(d.velVector[0], 10.0f);
    EXPECT_FLOAT_EQ(d.velVector[3], 11.0f);
    EXPECT_FLOAT_EQ(d.velVector[2], -3.0f);
    EXPECT_FLOAT_EQ(d.velVector[6], 0.0f); // the standard load records zeros
    EXPECT_FLOAT_EQ(d.posVector[3], 101.0f);
}

TEST_F(PrismoExtended, VertexDepthTestIsADrawCallOfItsOwn) {
    // The reload puts rows 4 to 7 into slots 0 to 3. Looking slot 2 up again at the end would
    // therefore give row 6 instead of row 2.
    begin()
        .add(0x01000000 | (4 << 12) | (4 << 1), Vertices)
        .add(Ext | 10, 2) // begin the test on vertex 2
        .add(0x05000000 | (0 << 17) | (1 << 9) | (3 << 1), 0)
        .add(0x01000000 | (4 << 12) | (4 << 1), Vertices) // the slot is reloaded
        .add(Ext | 11, 0)                                 // the end still uses the saved row 2
        .add(0xE9000000, 0)
        .add(0xDF000000, 0);
    rig.run(List);
    Workload& w = rig.submitted();
    const auto calls = rig.drawCalls(w);
    ASSERT_EQ(calls.size(), 3u);
    // Phase 1 begins the test, phase 0 is the ordinary triangle and phase 2 ends the test.
    EXPECT_EQ(calls[0]->vertexTestPhase, 1);
    EXPECT_EQ(calls[0]->vertexTestIndex, 2u);
    EXPECT_EQ(calls[1]->vertexTestPhase, 0);
    EXPECT_EQ(calls[2]->vertexTestPhase, 2);
    const auto& f = w.drawData.faceIndices;
    // The begin and the end each add one triangle made of row 2 three times, around the real
    // triangle 0, 1, 3.
    EXPECT_EQ(std::vector<u32>(f.begin(), f.end()), (std::vector<u32>{2, 2, 2, 0, 1, 3, 2, 2, 2}));
    EXPECT_EQ(w.testZIndexCount, 3u);
}

TEST_F(PrismoExtended, MatrixMoveWordEditsTheForcedMatrix) {
    begin()
        .add(0x01000000 | (1 << 12) | (1 << 1), Vertices)
        .add(0xDB000000 | 0x18, 0x00020003) // integer halves of row 3, columns 0 and 1 (bytes 24..27)
        .add(0x01000000 | (1 << 12) | (2 << 1), Vertices + 16)
        .add(0xDF000000, 0);
    rig.run(List);
    const RSP& rsp = *rig.state->rsp;
    EXPECT_FLOAT_EQ(rsp.modelViewProj.m[3][0], 2.0f);
    EXPECT_FLOAT_EQ(rsp.modelViewProj.m[3][1], 3.0f);
    const DrawData& d = rig.data();
    // The second load derives a world transform from the edited matrix.
    ASSERT_EQ(d.worldTransforms.size(), 3u);
    // Row 1 holds the vertex with x = 10, at four floats per row. The edit put 2 into the
    // translation row, so its clip x is 12.
    EXPECT_FLOAT_EQ(d.posTransformed[4 + 0], 10.0f + 2.0f);
    // Entry 0 is the default and entry 1 belongs to the first load. With an identity projection
    // the derived world transform shows the edited 3 directly.
    EXPECT_FLOAT_EQ(d.worldTransforms[2].m[3][1], 3.0f);
}

TEST_F(PrismoExtended, LightsOfDrawCallsReachTheProjectionsEstimate) {
    const u32 Light = 0x12000, Ambient = 0x12010;
    // Clears both 16-byte records, so the bytes set below are the only non-zero ones.
    for (u32 i = 0; i < 16; i++) {
        rig.w8(Light + i, 0);
        rig.w8(Ambient + i, 0);
    }
    rig.w8(Light + 0, 255);
    // Byte 9 is the y component of the direction. 127 comes out as 1.0 in the estimate.
    rig.w8(Light + 9, 127);
    rig.w8(Ambient + 2, 255);
    // The 24 sets one directional light. Move-memory offsets count in units of 8 bytes, so 6 gives
    // 48 for the light and 9 gives 72 for the slot behind it, which holds the ambient light.
    begin()
        .add(0xDB020000, 24)
        .add(0xDC000000 | (0x0F << 16) | (6 << 8) | 10, Light)
        .add(0xDC000000 | (0x0F << 16) | (9 << 8) | 10, Ambient)
        .add(0xD9000000 | 0xFFFFFF, 0x20000)
        .add(0x01000000 | (4 << 12) | (4 << 1), Vertices)
        .add(0x05000000 | (0 << 17) | (1 << 9) | (2 << 1), 0)
        .add(0xDF000000, 0);
    rig.run(List);
    // The draw call is still open when the list ends. Flushing closes it, so that its lights reach
    // the projection read below.
    rig.state->flush();
    const FramebufferPair& p = rig.current().fbPairs[0];
    const LightEstimate& e = p.projections[p.projectionCount - 1].lightEstimate;
    ASSERT_EQ(e.samples.size(), 1u);
    EXPECT_FLOAT_EQ(e.samples[0].direction[1], 1.0f);
    EXPECT_EQ(e.ambientSamples, 1u);
    EXPECT_FLOAT_EQ(e.ambient[2], 1.0f);
}

} // namespace
} // namespace Prismo::test

namespace Prismo::test {
namespace {

TEST_F(PrismoExtended, VertexArrayOverrideReplacesPositions) {
    const u32 Array = 0x13000;
    // Twelve floats make four positions of three components, and float i holds 1000 + i, so each
    // value names its own index.
    for (u32 i = 0; i < 12; i++) {
        const float f = 1000.0f + static_cast<float>(i);
        u32 bits;
        // The command reads raw float bits from RDRAM; memcpy gets them without breaking the
        // aliasing rules.
        std::memcpy(&bits, &f, 4);
        rig.w32(Array + 4 * i, bits);
    }
    begin()
        .add(Ext | 49, 1 | (0 << 1)) // enable slot 0 (positions)
        .add(Array, Vertices)        // array address, vertex base
        .add(0x01000000 | (2 << 12) | (2 << 1), Vertices + 16)
        .add(0xDF000000, 0);
    rig.run(List);
    const DrawData& d = rig.data();
    ASSERT_EQ(d.vertexCount(), 2u);
    // The load starts 16 bytes after the vertex base, which is vertex 1 and so floats 3 to 5 of
    // the array.
    EXPECT_FLOAT_EQ(d.posVector[0], 1003.0f); // the second vertex of the array
    // Index 5 is z of the second loaded vertex: float 2 * 3 + 2 = 8 of the array.
    EXPECT_FLOAT_EQ(d.posVector[5], 1008.0f);
    EXPECT_FLOAT_EQ(d.posTransformed[0], 1003.0f);
}

TEST(PrismoF3DEX2Special, SpecialOneRebuildsTheMatrixOnlyForHBuilds) {
    for (u8 h : {0, 1}) {
        Rig rig(GBIFamily::F3DEX2, 1 << 21, 0, h);
        const float scale[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 1}};
        const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        rig.matrix(0x10000, identity);
        rig.matrix(0x10040, scale);
        // No vertex is loaded, because a vertex load would itself bring the combined matrix up to
        // date and hide the effect of the 0xD5000001 command.
        ListWriter(rig, 0x20000)
            .add(0xDA380007, 0x10000)
            .add(0xDA380003, 0x10040)
            .add(0xD5000001, 0)
            .add(0xDF000000, 0);
        rig.run(0x20000);
        // With the rebuild, the scale 2 times the identity gives 2. Without it the matrix keeps
        // its initial 0 and the changed flag stays set for a later update.
        EXPECT_FLOAT_EQ(rig.state->rsp->modelViewProj.m[0][0], h ? 2.0f : 0.0f) << int(h);
        EXPECT_EQ(rig.state->rsp->modelViewProjChanged, h ? 0 : 1) << int(h);
    }
}

TEST(PrismoPresentEarly, FullSyncPresentsTheFramebufferTheVIShows) {
    Rig rig;
    // The mode has to be set before updateScreen, which would otherwise not take the history-only
    // path.
    rig.enhancement.presentationMode = 2;
    rig.state->updateScreen(screen320x240(), false); // present-early mode: history only, no present
    EXPECT_EQ(rig.state->presentId, 0u);
    rig.state->rdp->setColorImage(0, 2, 320, 0x100000);
    rig.state->rdp->fillRect(0, 0, 40, 40);
    // The sync submits the workload and presents it at once, so the request carries workload 1
    // with no second screen update.
    rig.state->fullSync();
    EXPECT_EQ(rig.state->presentId, 1u);
    EXPECT_EQ(rig.presents.requests[0].workloadId, 1u);
}

} // namespace
} // namespace Prismo::test
