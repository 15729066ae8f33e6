// F3DEX2 lists: matrices, vertices, triangles, projections and draw calls.
#include "rig.h"

namespace Prismo::test::f3dex2_tests {
namespace {

// Command words with the opcode in the top byte. Some already include fixed fields: G_SETCIMG
// names a 16-bit image, and a list adds the width minus one, 319 for 320 pixels.
constexpr u32 G_VTX = 0x01000000, G_TRI1 = 0x05000000, G_TRI2 = 0x06000000, G_GEOMETRYMODE = 0xD9000000,
              G_MTX = 0xDA380000, G_MOVEWORD = 0xDB000000, G_MOVEMEM = 0xDC000000, G_ENDDL = 0xDF000000,
              G_POPMTX = 0xD8380002, G_SETOTHERMODE_H = 0xE3000000, G_SETCOMBINE = 0xFC000000, G_SETCIMG = 0xFF100000,
              G_FULLSYNC = 0xE9000000;
// F3DEX2 matrix parameters before the push bit is inverted.
constexpr u32 ProjectionLoad = 0x4 | 0x2 | 0x1, ModelViewLoad = 0x2 | 0x1, ModelViewPushLoad = 0x2;

// The low field holds the slot after the last one, doubled, not the first slot. vtx(2, 2) gives
// 0x01002008: two vertices that end before slot 4.
u32 vtx(u32 count, u32 first) { return G_VTX | (count << 12) | ((first + count) << 1); }
// Slots are stored doubled, one per byte: tri(1, 2, 3) gives 0x020406. The same layout serves the
// second word of G_TRI2.
u32 tri(u32 a, u32 b, u32 c) { return (a << 17) | (b << 9) | (c << 1); }

// Each test gets its own Rig with the matrices, viewport and vertices already in RDRAM. A test
// writes its list with begin(), runs it and reads the draw data back.
class PrismoF3DEX2Scene : public ::testing::Test {
protected:
    Rig rig;
    static constexpr u32 Ortho = 0x10000, Identity = 0x10040, Translate = 0x10080, Perspective = 0x100C0,
                         Viewport = 0x10100, Vertices = 0x11000, List = 0x20000;

    void SetUp() override {
        // Divides x by 128, y by 64 and z by -256 and leaves w at 1, so clip coordinates are easy
        // to work out by hand.
        const float ortho[4][4] = {{1 / 128.0f, 0, 0, 0}, {0, 1 / 64.0f, 0, 0}, {0, 0, -1 / 256.0f, 0}, {0, 0, 0, 1}};
        const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        // Vectors are rows multiplied from the left, which puts the translation into the last row.
        const float translate[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {16, -8, 0, 1}};
        // The -1 in column 3 makes w depend on z, which sets this matrix apart from the
        // orthographic one.
        const float perspective[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, -1, -1}, {0, 0, -2, 0}};
        rig.matrix(Ortho, ortho);
        rig.matrix(Identity, identity);
        rig.matrix(Translate, translate);
        rig.matrix(Perspective, perspective);
        // 320 x 240: scale and translate 160, 120 pixels (quarter pixels in RDRAM).
        rig.viewport(Viewport, 640, 480, 511, 640, 480, 511);
        // The one vertex with its own texture coordinates (32, 64) and colour. The others take the
        // helper's defaults, which a later test reads back as colour byte 0xFF.
        rig.vertex(Vertices + 0, 64, 32, 128, 32, 64, 0x10203040);
        rig.vertex(Vertices + 16, 0, 0, 0);
        rig.vertex(Vertices + 32, 64, -32, 0);
        rig.vertex(Vertices + 48, -64, 0, 0);
    }
    // Colour image, viewport and the orthographic camera, then the given commands.
    ListWriter begin() {
        ListWriter w(rig, List);
        // The camera and viewport come before any vertex command because vertices are transformed
        // as they are loaded. Changing a matrix afterwards does not move rows already recorded.
        w.add(G_SETCIMG | 319, 0x100000)
            .add(G_MOVEMEM | (0x0F << 16) | 8, Viewport)
            .add(G_MTX | ProjectionLoad, Ortho)
            .add(G_MTX | ModelViewLoad, Identity);
        return w;
    }
};

TEST_F(PrismoF3DEX2Scene, VerticesAreTransformedToScreenSpace) {
    // No triangle is needed: loading alone fills the vertex arrays.
    begin().add(vtx(4, 0), Vertices).add(G_ENDDL, 0);
    rig.run(List);
    const DrawData& d = rig.data();
    ASSERT_EQ(d.vertexCount(), 4u);
    // (64, 32, 128) -> clip (0.5, 0.5, -0.5, 1) -> screen (160 + 0.5 * 160, 120 - 0.5 * 120, 0.5 * 511 / 1024 ...).
    EXPECT_FLOAT_EQ(d.posTransformed[0], 0.5f);
    EXPECT_FLOAT_EQ(d.posTransformed[1], 0.5f);
    EXPECT_FLOAT_EQ(d.posTransformed[2], -0.5f);
    EXPECT_FLOAT_EQ(d.posTransformed[3], 1.0f);
    EXPECT_FLOAT_EQ(d.posScreen[0], 240.0f);
    EXPECT_FLOAT_EQ(d.posScreen[1], 60.0f);
    EXPECT_FLOAT_EQ(d.posScreen[2], -0.5f * 511 / 1024 + 511 / 1024.0f);
    // x = -64 becomes clip -0.5 and moves 80 pixels left of the centre at 160. The factor 1.25 is
    // 160 / 128.
    EXPECT_FLOAT_EQ(d.posScreen[4 * 3 + 0], 160.0f - 64 * 1.25f);
    // Colour bytes and texture coordinates (s10.5 times the 0.16 scale, here 0).
    EXPECT_EQ(d.normColVector[0], 0x10);
    EXPECT_EQ(d.normColVector[3], 0x40);
    EXPECT_FLOAT_EQ(d.tcVector[0], 0.0f);
    EXPECT_EQ(rig.state->rsp->vertexIndices[3], 3u);
}

TEST_F(PrismoF3DEX2Scene, TextureScalesApplyToVertexCoordinates) {
    // The scale is applied during the load, so the texture command has to come before the vertex
    // command.
    begin().add(0xD7000002, 0x80008000).add(vtx(1, 0), Vertices).add(G_ENDDL, 0);
    rig.run(List);
    // s = 32 (1.0 in s10.5) times 0x8000 (0.5): 0.5 texels; t = 64 -> 1.0.
    EXPECT_FLOAT_EQ(rig.data().tcVector[0], 32 * 32768 / 2097152.0f);
    // The divisor 2097152 is 32 * 65536: five fraction bits of the coordinate and sixteen of the
    // scale.
    EXPECT_FLOAT_EQ(rig.data().tcVector[1], 64 * 32768 / 2097152.0f);
}

TEST_F(PrismoF3DEX2Scene, VertexCommandLoadsSlotsBeforeTheEndIndex) {
    begin().add(G_VTX | (4 << 12) | (10 << 1), Vertices).add(G_ENDDL, 0);
    rig.run(List);
    const RSP& rsp = *rig.state->rsp;
    // The field says 10 and the count is 4, so slots 6 to 9 are filled and slot 6 gets row 0.
    for (u32 v = 6; v < 10; v++) EXPECT_EQ(rsp.vertexIndices[v], v - 6);
    EXPECT_EQ(rig.data().vertexCount(), 4u);
}

TEST_F(PrismoF3DEX2Scene, OutOfRangeVertexLoadsAreIgnored) {
    // Eight vertices ending before slot 4 would have to start at slot -4. The second command is
    // built for slots 250 to 281. Neither may add a row, not even for a part of its range.
    begin().add(G_VTX | (8 << 12) | (4 << 1), Vertices).add(vtx(0x20, 250), Vertices).add(G_ENDDL, 0);
    rig.run(List);
    EXPECT_EQ(rig.data().vertexCount(), 0u);
}

TEST_F(PrismoF3DEX2Scene, TrianglesOfEqualStateShareADrawCall) {
    begin()
        .add(vtx(4, 0), Vertices)
        .add(G_TRI1 | tri(1, 2, 3), 0)
        .add(G_TRI2 | tri(0, 1, 2), tri(1, 2, 3))
        .add(G_SETCOMBINE | 0x00FFFF, 0xFFFDF6FB)
        .add(G_TRI1 | tri(3, 2, 1), 0)
        .add(G_FULLSYNC, 0)
        .add(G_ENDDL, 0);
    rig.run(List);
    // The full sync has handed the frame over, so its contents are read from the submitted
    // workload and not from the current one.
    Workload& w = rig.submitted();
    const auto calls = rig.drawCalls(w);
    ASSERT_EQ(calls.size(), 2u);
    // One triangle from G_TRI1 and two from G_TRI2. The new combiner between the commands is what
    // starts the second draw call.
    EXPECT_EQ(calls[0]->triangleCount, 3u);
    EXPECT_EQ(calls[1]->triangleCount, 1u);
    EXPECT_EQ(calls[1]->combine[0], G_SETCOMBINE | 0x00FFFF);
    EXPECT_EQ(calls[1]->combine[1], 0xFFFDF6FBu);
    // The second call begins after 3 triangles of 3 indices.
    EXPECT_EQ(calls[1]->faceIndicesStart[1], 9u);
    const std::vector<u32> faces(w.drawData.faceIndices.begin(), w.drawData.faceIndices.end());
    EXPECT_EQ(faces, (std::vector<u32>{1, 2, 3, 0, 1, 2, 1, 2, 3, 3, 2, 1}));
    ASSERT_EQ(w.fbPairCount, 1u);
    const FramebufferPair& p = w.fbPairs[0];
    EXPECT_EQ(p.colorAddress, 0x100000u);
    EXPECT_EQ(p.colorWidth, 320);
    EXPECT_EQ(p.colorSiz, 2);
    EXPECT_EQ(p.flushReason, FlushReason::ProcessedAllDisplayLists);
    ASSERT_EQ(p.projectionCount, 1u);
    EXPECT_EQ(p.projections[0].type, ProjectionType::Orthographic);
    // Bounds of the vertices (80..240, 60..180 pixels) in quarter pixels.
    EXPECT_EQ(p.drawColorArea, FixedRect(80 * 4, 60 * 4, 240 * 4, 180 * 4));
    // One shader request for each of the two draw calls, not one per triangle.
    EXPECT_EQ(rig.shaders.submitted.size(), 2u);
    // Render-to-RAM is off here: nothing draws from the arrays on this thread.
    EXPECT_TRUE(rig.gpu.uploads.empty());
    EXPECT_EQ(rig.mi & 0x20, 0x20u);
}

// The full sync uploads the frame's draw arrays for render-to-RAM's own draws
// only (the workload thread uploads its copy): with it off the gfx thread skips
// the copy and the fence wait before it. The benchmark's baseline keeps the old way.
TEST_F(PrismoF3DEX2Scene, TheDrawArraysGoUpOnlyForRenderToRAM) {
    // Either flag alone is enough to cause the upload; with both off there is none.
    const struct {
        bool renderToRAM, always;
        size_t uploads;
    } cases[] = {{false, false, 0}, {true, false, 1}, {false, true, 1}};
    for (const auto& c : cases) {
        // The Rig is shared by the three cases, so uploads left by the case before have to go
        // first.
        rig.gpu.uploads.clear();
        rig.emulator.renderToRAM = c.renderToRAM;
        rig.state->uploadDrawDataAlways = c.always;
        begin().add(vtx(4, 0), Vertices).add(G_TRI1 | tri(1, 2, 3), 0).add(G_FULLSYNC, 0).add(G_ENDDL, 0);
        rig.run(List);
        // This has to be an ASSERT: a wrong count stops the test before uploads[0] is read.
        ASSERT_EQ(rig.gpu.uploads.size(), c.uploads) << c.renderToRAM << " " << c.always;
        if (c.uploads != 0) {
            EXPECT_EQ(rig.gpu.uploads[0], 4u) << "the frame's four vertices";
        }
    }
}

TEST_F(PrismoF3DEX2Scene, CullingKeepsBackFacesOutOfTheBoundsOnly) {
    // Vertex 1 (0,0) -> (160,120), 2 (64,-32) -> (240,180), 3 (-64,0) -> (80,120).
    begin()
        .add(vtx(4, 0), Vertices)
        .add(G_GEOMETRYMODE | 0xFFFFFF, 0x400) // cull back
        .add(G_TRI1 | tri(1, 2, 3), 0)         // back-facing on screen
        .add(G_ENDDL, 0);
    rig.run(List);
    const FramebufferPair& p = rig.current().fbPairs[0];
    // No flush has happened, so the triangle is still counted in the state's open draw call. The
    // culled triangle is recorded but adds nothing to the drawn area.
    EXPECT_EQ(rig.state->drawState.triangleCount, 1u);
    EXPECT_TRUE(p.drawColorArea.isEmpty());

    // State lives on between lists: the vertices are still in their slots, and the 0xFFFFFF mask
    // keeps all mode bits while 0x600 is added. The list has its own address, so the first one
    // stays intact.
    ListWriter(rig, 0x30000).add(G_GEOMETRYMODE | 0xFFFFFF, 0x600).add(G_TRI1 | tri(1, 2, 3), 0).add(G_ENDDL, 0);
    rig.run(0x30000);
    EXPECT_EQ(rig.state->drawState.triangleCount, 1u); // both faces culled: not even counted
}

TEST_F(PrismoF3DEX2Scene, FrontCullingRecordsTheReversedTriangle) {
    begin()
        .add(vtx(4, 0), Vertices)
        .add(G_GEOMETRYMODE | 0xFFFFFF, 0x200)
        .add(G_TRI1 | tri(1, 2, 3), 0)
        .add(G_ENDDL, 0);
    rig.run(List);
    const auto& f = rig.data().faceIndices;
    // This triangle faces away from the camera, so front culling keeps it, but with its corners in
    // reverse order, which flips its winding.
    EXPECT_EQ(std::vector<u32>(f.begin(), f.end()), (std::vector<u32>{3, 2, 1}));
}

TEST_F(PrismoF3DEX2Scene, TexturedTrianglesWidenTheTileBoundsByEveryCorner) {
    // Scale 0x8000: a texel is 64 units of s and t. Corners (s, t) in texels:
    // (10.5, -1.5625), (-3.125, 10), (1, 15.625). Bounds truncate toward zero and round up.
    rig.vertex(Vertices + 64, 0, 0, 0, 672, -100);
    rig.vertex(Vertices + 80, 32, 0, 0, -200, 640);
    rig.vertex(Vertices + 96, 0, 32, 0, 64, 1000);
    begin()
        .add(0xF5100000, 0x07000000)      // tile 0
        .add(G_SETCOMBINE | (2u << 5), 0) // reads a texel in one-cycle mode
        .add(0xD7000002, 0x80008000)      // texture on, tile 0, one level
        .add(vtx(3, 0), Vertices + 64)
        .add(G_TRI1 | tri(0, 1, 2), 0)
        .add(G_ENDDL, 0);
    rig.run(List);
    // The tile bounds are read from a finished draw call, so the open one is closed first.
    rig.state->flush();
    const auto calls = rig.drawCalls(rig.current());
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_GE(calls[0]->tileCount, 1u);
    const DrawCallTile& t = rig.data().callTiles[calls[0]->tileIndex];
    // -3.125 truncates to -3 and 10.5 rounds up to 11. For t, -1.5625 truncates to -1 and 15.625
    // rounds up to 16.
    EXPECT_EQ(t.minS, -3);
    EXPECT_EQ(t.maxS, 11);
    EXPECT_EQ(t.minT, -1);
    EXPECT_EQ(t.maxT, 16);
}

TEST_F(PrismoF3DEX2Scene, BothTrianglesOfOneCommandWidenTheirDrawCallAndPair) {
    // First triangle: slots 0-2 under the identity, back-facing, so culled from
    // the drawn area but still recorded (and widening the tile bounds). Second:
    // slots 3-5 under the (16, -8) translation, front-facing. Texels are 64 units.
    rig.vertex(Vertices + 128, 0, 0, 0, 0, 0);
    rig.vertex(Vertices + 144, 64, -32, 0, 640, 64);
    rig.vertex(Vertices + 160, -64, 0, 0, -320, 0);
    // The translation turns (0, 0) into (16, -8): 160 + 16 * 1.25 = 180 and 120 + 8 * 1.875 = 135.
    rig.vertex(Vertices + 176, 0, 0, 0, 0, -128);    // screen (180, 135)
    rig.vertex(Vertices + 192, -64, 0, 0, 64, 0);    // screen (100, 135)
    rig.vertex(Vertices + 208, 64, -32, 0, 0, 1000); // screen (260, 195)
    // A vertex keeps the matrix that was current when it was loaded. Loading slots 3 to 5 after
    // the matrix change therefore lets one G_TRI2 mix two world transforms.
    begin()
        .add(0xF5100000, 0x07000000)
        .add(G_SETCOMBINE | (2u << 5), 0)
        .add(0xD7000002, 0x80008000)
        .add(G_GEOMETRYMODE | 0xFFFFFF, 0x400) // cull back
        .add(vtx(3, 0), Vertices + 128)
        .add(G_MTX | ModelViewLoad, Translate)
        .add(vtx(3, 3), Vertices + 176)
        .add(G_TRI2 | tri(0, 1, 2), tri(3, 4, 5))
        .add(G_ENDDL, 0);
    rig.run(List);
    rig.state->flush();
    const auto calls = rig.drawCalls(rig.current());
    ASSERT_EQ(calls.size(), 1u);
    // The culled first triangle still counts, and it also widens the world matrix range and the
    // tile bounds.
    EXPECT_EQ(calls[0]->triangleCount, 2u);
    EXPECT_EQ(calls[0]->minWorldMatrix, 1u); // 0 is the default identity
    EXPECT_EQ(calls[0]->maxWorldMatrix, 2u);
    ASSERT_GE(calls[0]->tileCount, 1u);
    const DrawCallTile& t = rig.data().callTiles[calls[0]->tileIndex];
    // s in texels: 0, 10, -5, 0, 1, 0; t: 0, 1, 0, -2, 0, 15.625.
    EXPECT_EQ(t.minS, -5);
    EXPECT_EQ(t.maxS, 10);
    EXPECT_EQ(t.minT, -2);
    EXPECT_EQ(t.maxT, 16);
    const FramebufferPair& p = rig.current().fbPairs[0];
    // The box holds just the second triangle: x from 100 to 260 and y from 135 to 195. The first
    // would have pulled the left edge to 80.
    EXPECT_EQ(p.drawColorArea, FixedRect(100 * 4, 135 * 4, 260 * 4, 195 * 4));
    EXPECT_TRUE(p.drawDepthArea.isEmpty()); // no depth compare in the other mode
}

TEST_F(PrismoF3DEX2Scene, TwoTriangleCommandsInARowAreStoredBeforeTheNextCommand) {
    // Screen corners: 0 (240, 60), 1 (160, 120), 2 (240, 180), 3 (80, 120);
    // (0, 1, 2) faces the camera and (1, 2, 3) faces away.
    begin()
        .add(vtx(4, 0), Vertices)
        .add(G_GEOMETRYMODE | 0xFFFFFF, 0x400) // cull back
        .add(G_TRI2 | tri(0, 1, 2), tri(0, 1, 2))
        .add(G_TRI2 | tri(0, 1, 2), tri(1, 2, 3))
        .add(G_GEOMETRYMODE | 0xFFFBFF, 0) // culling off: a new draw call
        .add(G_TRI2 | tri(1, 2, 3), tri(1, 2, 3))
        .add(G_FULLSYNC, 0)
        .add(G_ENDDL, 0);
    rig.run(List);
    Workload& w = rig.submitted();
    const auto calls = rig.drawCalls(w);
    ASSERT_EQ(calls.size(), 2u);
    // Both G_TRI2 commands before the mode change go into this call, the culled triangle included.
    EXPECT_EQ(calls[0]->triangleCount, 4u);
    EXPECT_EQ(calls[1]->triangleCount, 2u);
    // Four triangles of three indices come first. The triangles of the earlier commands must be
    // stored before the mode change opens this call.
    EXPECT_EQ(calls[1]->faceIndicesStart[1], 12u);
    ASSERT_EQ(w.fbPairCount, 1u);
    // The culled (1, 2, 3) of the first draw call is left out; the second draws it.
    EXPECT_EQ(w.fbPairs[0].drawColorArea, FixedRect(80 * 4, 60 * 4, 240 * 4, 180 * 4));
}

TEST_F(PrismoF3DEX2Scene, WorldTransformsAreRecordedWhenTheModelViewChanges) {
    // The second load uses the same modelview as the first and so adds no new world transform. The
    // third comes after the matrix change and does.
    begin()
        .add(vtx(2, 0), Vertices)
        .add(vtx(2, 2), Vertices + 32)
        .add(G_MTX | ModelViewPushLoad, Translate)
        .add(vtx(1, 0), Vertices)
        .add(G_ENDDL, 0);
    rig.run(List);
    const DrawData& d = rig.data();
    ASSERT_EQ(d.worldTransforms.size(), 3u); // the default identity and two recorded
    EXPECT_EQ(d.worldTransformAddresses.size(), 3u);
    EXPECT_EQ(d.worldTransformAddresses[1], Identity);
    EXPECT_EQ(d.worldTransformAddresses[2], Translate);
    // The two loads of two vertices share entry 1, so entry 2 starts at row 4.
    EXPECT_EQ(d.worldVertexStarts[2], 4u);
    EXPECT_EQ(d.worldIndices[0], 1);
    EXPECT_EQ(d.worldIndices[3], 1);
    EXPECT_EQ(d.worldIndices[4], 2);
    EXPECT_FLOAT_EQ(d.worldTransforms[2].m[3][0], 16.0f);
    // (64, 32, 128) translated by (16, -8) -> clip x 80 / 128.
    EXPECT_FLOAT_EQ(d.posTransformed[4 * 4 + 0], 80 / 128.0f);
    // The push keeps the old matrix below the new one, so the size goes from 1 to 2.
    EXPECT_EQ(rig.state->rsp->modelViewStackSize, 2);
    EXPECT_EQ(d.transformAddressMap.count(Translate), 1u);
}

TEST_F(PrismoF3DEX2Scene, PopMatrixCountsSixtyFourByteMatrices) {
    begin()
        .add(G_MTX | ModelViewPushLoad, Translate)
        .add(G_MTX | ModelViewPushLoad, Translate)
        .add(G_MTX | ModelViewPushLoad, Translate)
        .add(G_POPMTX, 128)
        .add(G_ENDDL, 0);
    rig.run(List);
    // Three pushes raise the size from 1 to 4. The operand 128 is in bytes, 128 / 64 = 2 matrices,
    // which leaves 2.
    EXPECT_EQ(rig.state->rsp->modelViewStackSize, 2);
}

TEST_F(PrismoF3DEX2Scene, PerspectiveProjectionOpensAProjectionOfType1) {
    begin()
        .add(vtx(4, 0), Vertices)
        .add(G_TRI1 | tri(0, 1, 2), 0)
        .add(G_MTX | ProjectionLoad, Perspective)
        .add(G_TRI1 | tri(0, 1, 2), 0) // the rows keep the old record; the pair opens the new one
        .add(vtx(4, 0), Vertices)
        .add(G_TRI1 | tri(0, 1, 2), 0)
        .add(G_ENDDL, 0);
    rig.run(List);
    const FramebufferPair& p = rig.current().fbPairs[0];
    // The second triangle already opens the Perspective projection, although its vertices were
    // transformed by the Orthographic one. The third triangle then adds to that same projection.
    ASSERT_EQ(p.projectionCount, 2u);
    EXPECT_EQ(p.projections[0].type, ProjectionType::Orthographic);
    EXPECT_EQ(p.projections[0].transformIndex, 1u);
    EXPECT_EQ(p.projections[1].type, ProjectionType::Perspective);
    EXPECT_EQ(p.projections[1].transformIndex, 2u);
    EXPECT_EQ(p.projections[1].drawCallCount, 0u); // still being recorded
    const DrawData& d = rig.data();
    // Rows 0 to 3 keep the view-projection they were loaded with. The reload gives rows 4 to 7 the
    // new one.
    EXPECT_EQ(d.viewProjIndices[0], 1);
    EXPECT_EQ(d.viewProjIndices[4], 2);
    ASSERT_EQ(d.viewProjTransforms.size(), 3u);
    EXPECT_FLOAT_EQ(d.viewProjTransforms[2].m[2][3], -1.0f);
    // Viewports are recorded beside the view-projections and share their index. The RDRAM values
    // are quarter pixels: 640 / 4 = 160 and 480 / 4 = 120.
    EXPECT_FLOAT_EQ(d.rspViewportVector[2].scale[0], 160.0f);
    EXPECT_FLOAT_EQ(d.rspViewportVector[2].translate[1], 120.0f);
    // There are four clip ratios for each entry, so index 8 is the first one of entry 2.
    EXPECT_EQ(d.viewportClipRatios[8], 2); // the family's reset sets clip ratio 2
    EXPECT_EQ(d.transformAddressMap.count(Perspective), 1u);
}

TEST_F(PrismoF3DEX2Scene, LightsAreRecordedOnceWithTheAmbientSlot) {
    const u32 Light0 = 0x12000, Ambient = 0x12020;
    for (u32 i = 0; i < 16; i++) {
        rig.w8(Light0 + i, 0);
        rig.w8(Ambient + i, 0);
    }
    // The colour is written twice, at bytes 0 and 4; the direction follows at byte 8.
    rig.w8(Light0 + 0, 255);
    rig.w8(Light0 + 4, 255);
    rig.w8(Light0 + 8, 0);
    rig.w8(Light0 + 9, 127);
    // 51 / 255 gives the 0.2 expected below.
    rig.w8(Ambient + 0, 51);
    // Offsets are in units of 8 bytes: 6 gives 48 for light 0, and 9 gives 72, one 24-byte slot
    // later. With a count of one, that second slot is the ambient light.
    begin()
        .add(G_MOVEWORD | (2 << 16), 24) // one directional light
        .add(G_MOVEMEM | (0x0F << 16) | (6 << 8) | 10, Light0)
        .add(G_MOVEMEM | (0x0F << 16) | (9 << 8) | 10, Ambient)
        .add(G_MOVEMEM | (0x0F << 16) | (33 << 8) | 10, Ambient) // offset 264 & 255 = 8: the X look-at
        .add(G_MOVEMEM | (0x0F << 16) | (30 << 8) | 10, Ambient) // offset 240: light 8 does not exist
        .add(vtx(1, 0), Vertices)                                // lighting off: nothing recorded
        .add(G_GEOMETRYMODE | 0xFFFFFF, 0x20000)
        .add(vtx(1, 0), Vertices)
        .add(vtx(1, 1), Vertices)
        .add(G_ENDDL, 0);
    rig.run(List);
    const DrawData& d = rig.data();
    // Two vertex loads ran with lighting on, but the unchanged lights are stored once: the
    // directional light, then the ambient one.
    ASSERT_EQ(d.rspLightVector.size(), 2u);
    EXPECT_FLOAT_EQ(d.rspLightVector[0].col[0], 1.0f);
    // The direction keeps its raw signed byte value here; it is not scaled to 1.
    EXPECT_FLOAT_EQ(d.rspLightVector[0].posDir[1], 127.0f);
    EXPECT_FLOAT_EQ(d.rspLightVector[1].col[0], 0.2f);
    // Row 0 was loaded before lighting was switched on. Later rows count 2, the ambient light
    // included.
    EXPECT_EQ(d.lightCounts[0], 0);
    EXPECT_EQ(d.lightCounts[1], 2);
    // Row 2 points at the same first light as row 1 instead of at a second copy.
    EXPECT_EQ(d.lightIndices[2], 0);
}

TEST_F(PrismoF3DEX2Scene, OtherModeShiftAndMoveWordIndicesAreChecked) {
    begin()
        .add(G_SETOTHERMODE_H | (20 << 8) | 11, 0xFFFFFFFF) // length 12, shift 31 - 11 - 20 = 0
        .add(G_MOVEWORD | (4 << 16) | 0x24, 5)              // clip ratio index 4: not a ratio
        .add(G_MOVEWORD | (4 << 16) | 0x0C, 7)              // index 1
        .add(G_ENDDL, 0);
    rig.run(List);
    // Twelve bits at shift 0 are bits 0 to 11; the mask leaves the other bits out of the check.
    EXPECT_EQ(rig.state->rdp->otherModeHigh & 0xFFF, 0xFFFu);
    // Ratio offsets run in steps of 8 from 4: (0x0C - 4) / 8 = 1, while (0x24 - 4) / 8 = 4 is past
    // the last ratio.
    EXPECT_EQ(rig.state->rsp->clipRatio[1], 7);
    // The last ratio keeps its reset value, so the rejected write did not land on it.
    EXPECT_EQ(rig.state->rsp->clipRatio[3], -2);
}

TEST_F(PrismoF3DEX2Scene, ModifyVertexDuplicatesUsedRows) {
    begin()
        .add(vtx(4, 0), Vertices)
        .add(G_TRI1 | tri(0, 1, 2), 0)
        .add(0x02100000 | (1 << 1), 0xAABBCCDD) // colour of vertex 1: used, so a new row
        .add(0x02140000 | (3 << 1), 0x00200040) // texture coordinate of vertex 3: in place
        .add(G_TRI1 | tri(1, 2, 3), 0)
        .add(G_ENDDL, 0);
    rig.run(List);
    const DrawData& d = rig.data();
    // Four loaded rows and one copy. The first triangle already refers to row 1, and editing it in
    // place would change the colour of that triangle too.
    ASSERT_EQ(d.vertexCount(), 5u);
    EXPECT_EQ(d.normColVector[4 * 4 + 0], 0xAA);
    // The old row keeps its colour for the first triangle.
    EXPECT_EQ(d.normColVector[1 * 4 + 0], 0xFF);
    // 0x0020 is 32, or 1.0 with five fraction bits, and 0x0040 gives 2.0. The texture scale is not
    // applied to these.
    EXPECT_FLOAT_EQ(d.tcVector[3 * 2 + 0], 1.0f);
    EXPECT_FLOAT_EQ(d.tcVector[3 * 2 + 1], 2.0f);
    const auto& f = d.faceIndices;
    // Slot 1 now leads to row 4, so the second triangle is 4, 2, 3. Slot 3 was unused, so it still
    // leads to row 3.
    EXPECT_EQ(std::vector<u32>(f.begin(), f.end()), (std::vector<u32>{0, 1, 2, 4, 2, 3}));
}

TEST_F(PrismoF3DEX2Scene, TrianglesAfterAFullSyncDoNotUseRowsOfTheEarlierFrame) {
    begin().add(vtx(4, 0), Vertices).add(G_FULLSYNC, 0).add(G_TRI1 | tri(0, 1, 2), 0).add(G_ENDDL, 0);
    rig.run(List);
    // The sync starts a new frame with empty arrays, while slots 0 to 2 were filled in the old
    // one. Their row numbers would point at rows that do not exist here, so the triangle is
    // dropped.
    EXPECT_TRUE(rig.current().drawData.faceIndices.empty());
    EXPECT_EQ(rig.state->drawState.triangleCount, 0u);
}

TEST_F(PrismoF3DEX2Scene, DrawCallsCarryTheRecordedState) {
    begin()
        .add(0xFA000000, 0x11223344) // primitive colour
        .add(vtx(4, 0), Vertices)
        .add(G_TRI1 | tri(0, 1, 2), 0)
        .add(G_FULLSYNC, 0)
        .add(G_ENDDL, 0);
    rig.run(List);
    Workload& w = rig.submitted();
    const auto calls = rig.drawCalls(w);
    ASSERT_EQ(calls.size(), 1u);
    const DrawCall& dc = *calls[0];
    // The colour command comes before the triangle; a draw call takes the values current when it
    // is recorded.
    EXPECT_FLOAT_EQ(dc.rdpParams.primColor[0], 0x11 / 255.0f);
    EXPECT_EQ(dc.geometryMode, 0x00800000u);
    EXPECT_EQ(dc.otherMode[1], 0u); // the RSP's copy reaches the RDP only with an other-mode command
    EXPECT_EQ(dc.minWorldMatrix, 1);
    EXPECT_EQ(dc.maxWorldMatrix, 1);
    // The two culling bits together, 0x200 for front and 0x400 for back. The draw call carries
    // them because it also carries the raw geometry mode they apply to.
    EXPECT_EQ(dc.cullBothMask, 0x600u);
    EXPECT_EQ(dc.smoothShadingBit, 0x200000u);
    EXPECT_EQ(w.drawData.rdpParams.size(), 1u);
    EXPECT_EQ(w.drawData.renderParams[0].ccL, 0u);
    EXPECT_EQ(w.workloadId, 1u);
    // The sync leaves a fresh workload as the current one, and that one has not been submitted
    // yet.
    EXPECT_EQ(rig.current().submissionId, 0u);
    EXPECT_EQ(rig.state->frameCounter, 1u);
}

} // namespace
} // namespace Prismo::test::f3dex2_tests
