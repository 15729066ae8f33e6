// Command tables of the other families: F3D and its variants, F3DEX, F3DZEX2,
// L3DEX2, S2DEX and S2DEX2.
#include "rig.h"

namespace Prismo::test {
namespace {

// Checks how microcode families decode their own command layouts: each test writes a short display
// list and its data into emulated RDRAM, walks it with the family's table, and compares the
// resulting faces, RSP and RDP state or draw counts. Several F3D cases start from one shared list
// that sets a colour image, viewport, two matrices and eight vertices. The S2DEX2 cases share a
// fixture that wraps a single command in a list and flushes afterwards, so that a pending draw is
// counted. Loads and draws accumulate in the current workload from run to run unless a test resets
// it.
constexpr u32 List = 0x20000, Vertices = 0x11000, Viewport = 0x10100, Ortho = 0x10000, Identity = 0x10040;

// The numbers are chosen so screen positions are easy to work out. The viewport scale of 640 is in
// quarter pixels, so 160 pixels, and the matrix divides x by 128: one model unit is 160 / 128 =
// 1.25 pixels from the centre at 160. Vertex i sits at (8i, 4i, 0), 16 bytes after the one before
// it.
void scene(Rig& rig) {
    const float ortho[4][4] = {{1 / 128.0f, 0, 0, 0}, {0, 1 / 64.0f, 0, 0}, {0, 0, -1 / 256.0f, 0}, {0, 0, 0, 1}};
    const float identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    rig.matrix(Ortho, ortho);
    rig.matrix(Identity, identity);
    rig.viewport(Viewport, 640, 480, 511, 640, 480, 511);
    for (u32 i = 0; i < 16; i++) rig.vertex(Vertices + 16 * i, static_cast<s16>(8 * i), static_cast<s16>(4 * i), 0);
}

std::vector<u32> faces(Rig& rig) {
    const auto& f = rig.data().faceIndices;
    return std::vector<u32>(f.begin(), f.end());
}

// F3D: G_MTX 0x01 (w0 16-23: 1 projection, 2 load, 4 push), G_MOVEMEM 0x03, G_VTX 0x04, G_TRI1 0xBF.
ListWriter f3dBegin(Rig& rig) {
    scene(rig);
    ListWriter w(rig, List);
    w.add(0xFF100000 | 319, 0x100000)
        .add(0x03800010, Viewport)
        .add(0x01030040, Ortho)
        .add(0x01020040, Identity)
        .add(0x04000000 | (7u << 20) | (0u << 16), Vertices); // eight vertices into slot 0
    return w;
}

// Vertex operands are slot numbers multiplied by ten, so 10, 20, 30 name slots 1, 2, 3. The 0xB5
// command carries four of them and becomes two triangles that share its first vertex: 1, 2, 3 and
// 1, 3, 4.
TEST(PrismoF3D, TrianglesUseIndicesTimesTen) {
    Rig rig(GBIFamily::F3D);
    f3dBegin(rig)
        .add(0xBF000000, (10 << 16) | (20 << 8) | 30)
        .add(0xB5000000, (10u << 24) | (20 << 16) | (30 << 8) | 40)
        .add(0xB8000000, 0);
    rig.run(List);
    EXPECT_EQ(rig.data().vertexCount(), 8u);
    EXPECT_EQ(faces(rig), (std::vector<u32>{1, 2, 3, 1, 2, 3, 1, 3, 4}));
    // Four floats per vertex, so this is the x of vertex 2, whose model x is 16: 160 + 16 * 1.25 =
    // 180.
    EXPECT_FLOAT_EQ(rig.data().posScreen[4 * 2], 160 + 16 * 1.25f);
}

// The three commands behind the matrix load belong to it, so their fill colours must not take
// effect. The fourth fill colour lies behind the end of the list. A fill colour still at zero
// therefore proves both that the followers were skipped and that the walk resumed exactly on the
// end command.
TEST(PrismoF3D, ForcedMatrixConsumesThreeCommands) {
    Rig rig(GBIFamily::F3D);
    f3dBegin(rig)
        .add(0x039E0040, Identity)
        .add(0xF7000000, 1)
        .add(0xF7000000, 2)
        .add(0xF7000000, 3)
        .add(0xB8000000, 0)
        .add(0xF7000000, 4);
    rig.run(List);
    EXPECT_EQ(rig.state->rdp->fillColorStack[0], 0u);
    EXPECT_TRUE(rig.state->rsp->modelViewProjInserted);
}

// The pushed matrix makes the stack two deep, and the pop with a nonzero w1 has to leave it there.
// The light word holds (count + 1) * 32 below its top bit: 0x60 is 96, and 96 / 32 - 1 = 2. The
// vertex offset 83 splits as 2 * 40 + 3, which is vertex 2, field 3.
TEST(PrismoF3D, MoveWordsAndPopMatrix) {
    Rig rig(GBIFamily::F3D);
    f3dBegin(rig)
        .add(0x01060040, Identity)                    // push and load
        .add(0xBD000000, 1)                           // pops only with w1 = 0
        .add(0xBC000002, 0x80000060)                  // light count 2
        .add(0xBC000000 | (83 << 8) | 12, 0x00200040) // modify vertex 2, field 3
        .add(0xBC00000E, 0xFFFF)                      // index 14: nothing
        .add(0xBC000000 | (6 << 10) | 6, 0x123458)    // segment 6
        .add(0xB8000000, 0);
    rig.run(List);
    const RSP& rsp = *rig.state->rsp;
    EXPECT_EQ(rsp.modelViewStackSize, 2);
    EXPECT_EQ(rsp.lightCount, 2);
    EXPECT_EQ(rsp.segments[6], 0x123458u);
    EXPECT_EQ(rsp.fromSegmented(0x16000010), 0x123468u); // the top four bits are ignored
}

// The first two indices of a triangle are the low and high nibble of one byte of w1, and the third
// is a nibble of w0. With w0 ending in 3, byte 0x21 gives 1, 2, 3. When the top byte is the one in
// use, the empty triangles below it are still emitted, which yields twelve indices. A zero w1
// emits nothing, even though w0 still holds a 3.
TEST(PrismoF3D, FourTriangleCommandStopsAtTheHighestByte) {
    struct Case {
        u32 w1;
        std::vector<u32> expected;
    };
    const Case cases[] = {{0x21, {1, 2, 3}}, {0x21000000, {0, 0, 3, 0, 0, 0, 0, 0, 0, 1, 2, 0}}, {0, {}}};
    for (const Case& c : cases) {
        Rig rig(GBIFamily::F3DTri4);
        f3dBegin(rig).add(0xB1000003, c.w1).add(0xB8000000, 0);
        rig.run(List);
        EXPECT_EQ(faces(rig), c.expected) << std::hex << c.w1;
    }
}

// Vertices here are short records with the position in three halfwords and, in byte 7, a byte
// offset into the colour table set by the 0x07 command. Offset 8 selects the word 0x11223344,
// whose bytes become r, g, b, a. The count field of the vertex command stores the count minus one,
// so zero loads one vertex.
TEST(PrismoF3D, ColorIndexedVerticesTakeTheirColourFromTheTable) {
    Rig rig(GBIFamily::F3DTri4ColorIndexed);
    scene(rig);
    const u32 Table = 0x12000, Records = 0x13000;
    rig.w32(Table + 8, 0x11223344);
    rig.w16(Records + 0, 12);
    rig.w16(Records + 2, 24);
    rig.w16(Records + 4, 36);
    rig.w8(Records + 7, 8);
    ListWriter(rig, List).add(0x07000000, Table).add(0x04000000, Records).add(0xB8000000, 0);
    rig.run(List);
    const DrawData& d = rig.data();
    ASSERT_EQ(d.vertexCount(), 1u);
    EXPECT_FLOAT_EQ(d.posVector[1], 24.0f);
    EXPECT_EQ(d.normColVector[0], 0x11);
    EXPECT_EQ(d.normColVector[3], 0x44);
}

// Slots are multiplied by five in both the vertex and the triangle command: 10 / 5 = 2 is the
// first slot filled, and 10, 15, 20 name slots 2, 3, 4. Faces hold positions in the stored vertex
// list rather than slots, hence 0, 1, 2.
TEST(PrismoF3D, StrideFiveVariant) {
    Rig rig(GBIFamily::F3DStride5);
    scene(rig);
    ListWriter(rig, List)
        .add(0x04000000 | (10u << 16) | (3u << 9), Vertices) // three vertices at slot 2
        .add(0xBF000000, (10 << 16) | (15 << 8) | 20)
        .add(0xB3000000, 0x77) // RDP half one of this family
        .add(0xB8000000, 0);
    rig.run(List);
    EXPECT_EQ(rig.state->rsp->vertexIndices[4], 2u);
    EXPECT_EQ(faces(rig), (std::vector<u32>{0, 1, 2}));
    EXPECT_EQ(rig.state->rdpHalf1, 0x77u);
}

// Slots are stored doubled, which is why the shifts are 17, 9 and 1 instead of 16, 8 and 0. Six
// vertices go into slots 4 to 9, so each expected face index is the slot minus 4. The quad 4, 5,
// 6, 7 splits into 0, 1, 2 and 0, 2, 3.
TEST(PrismoF3DEX, TrianglesQuadsAndVertexFields) {
    Rig rig(GBIFamily::F3DEX);
    scene(rig);
    ListWriter(rig, List)
        .add(0xFF100000 | 319, 0x100000)
        .add(0x03800010, Viewport)
        .add(0x01030040, Ortho)
        .add(0x01020040, Identity)
        .add(0x04000000 | (4u << 17) | (6u << 10), Vertices) // six vertices into slot 4
        .add(0xBF000000, (4u << 17) | (5u << 9) | (6u << 1))
        .add(0xB1000000 | (7u << 17) | (8u << 9) | (9u << 1), (4u << 17) | (6u << 9) | (8u << 1))
        .add(0xB5000000, (4u << 25) | (5u << 17) | (6u << 9) | (7u << 1))
        .add(0xB8000000, 0);
    rig.run(List);
    EXPECT_EQ(faces(rig), (std::vector<u32>{0, 1, 2, 3, 4, 5, 0, 2, 4, 0, 1, 2, 0, 2, 3}));
}

// The branch target comes from the earlier 0xE1 command, and the branch is taken when its operand
// exceeds the w of the named vertex. The orthographic matrix leaves w at 1, so operand 0 falls
// through and operand 2 jumps. Ending on 0xAA rather than 0xBB shows that the jump does not come
// back to this list.
TEST(PrismoF3DZEX2, BranchOnVertexW) {
    Rig rig(GBIFamily::F3DZEX2);
    scene(rig);
    ListWriter(rig, 0x30000).add(0xF7000000, 0xAA).add(0xDF000000, 0);
    ListWriter(rig, List)
        .add(0xDC080008, Viewport)
        .add(0xDA380007, Ortho)
        .add(0xDA380003, Identity)
        .add(0x01000000 | (2 << 12) | (2 << 1), Vertices)
        .add(0xE1000000, 0x30000)
        .add(0x04000000 | (1 << 1), 0) // w 0 is not above the vertex's w of 1: no branch
        .add(0x04000000 | (1 << 1), 2) // 2 > 1: continues at 0x30000
        .add(0xF7000000, 0xBB)
        .add(0xDF000000, 0);
    rig.run(List);
    EXPECT_EQ(rig.state->rdp->fillColorStack[0], 0xAAu);
}

TEST(PrismoL3DEX2, LinesDrawNothing) {
    Rig rig(GBIFamily::L3DEX2);
    scene(rig);
    ListWriter(rig, List)
        .add(0x01000000 | (2 << 12) | (2 << 1), Vertices)
        .add(0x08000000 | (1 << 1), 0)
        .add(0xDF000000, 0);
    rig.run(List);
    EXPECT_TRUE(rig.data().faceIndices.empty());
}

// Fixture for object and background commands. The helpers write the structures into RDRAM, and a
// test may patch single fields afterwards, but before it calls run, because the walk reads them
// from there.
class PrismoS2DEX2 : public ::testing::Test {
protected:
    Rig rig{GBIFamily::S2DEX2};
    static constexpr u32 Object = 0x30000, Background = 0x31000, Image = 0x40000;

    // The flag and mask decide whether a load runs: it is skipped when the status word, under the
    // mask, already equals the flag. The sid is a byte offset, so 4 selects word 1.
    void objectTexture(u32 type, u32 flag, u32 mask) {
        rig.w32(Object + 0, type);
        rig.w32(Object + 4, Image);
        rig.w16(Object + 8, 0);   // tmem
        rig.w16(Object + 10, 31); // width - 1
        rig.w16(Object + 12, 3);  // rows
        rig.w16(Object + 14, 4);  // sid: status word 1
        rig.w32(Object + 16, flag);
        rig.w32(Object + 20, mask);
    }
    // Sizes are in quarter pixels and the frame equals the image. The last halfword has two
    // readings: the copy command takes it as the height of one band, the scaled command as a
    // vertical scale where 1024 means 1:1.
    void background(u16 imageW, u16 imageH, u16 tmemH, u8 siz = 2) {
        const u16 halves[16] = {0, imageW, 0, imageW, 0, imageH, 0, imageH, 0, 0, 0, 0, 0, 0, 1024, tmemH};
        for (u32 i = 0; i < 16; i++) rig.w16(Background + 2 * i, halves[i]);
        // The pointer and format bytes lie inside the range the loop has just filled with zeros,
        // so they have to be written after it.
        rig.w32(Background + 16, Image);
        rig.w8(Background + 22, 0);
        rig.w8(Background + 23, siz);
    }
    void run(u32 w0, u32 w1) {
        ListWriter(rig, 0x20000).add(0xFF100000 | 319, 0x100000).add(w0, w1).add(0xDF000000, 0);
        rig.run(0x20000);
        rig.state->flush();
    }
    size_t rectangles() {
        size_t n = 0;
        Workload& w = rig.current();
        forEachDrawCall(w, [&](FramebufferPair&, Projection&, DrawCall&) { n++; });
        return n;
    }
};

TEST_F(PrismoS2DEX2, ObjectLoadsRunOnlyWhenTheStatusDiffers) {
    objectTexture(0x34, 0x5, 0xF);
    run(0x05000017, Object);
    EXPECT_EQ(rig.data().loadOperations.size(), 1u);
    // The first run left 5 in the status word, which now matches flag 5 under mask 0xF, so no
    // second load is recorded. Changing the flag to 6 breaks the match.
    run(0x05000017, Object);
    EXPECT_EQ(rig.data().loadOperations.size(), 1u);
    objectTexture(0x34, 0x6, 0xF);
    run(0x06000017, Object); // the sprite form loads too, and draws nothing
    EXPECT_EQ(rig.data().loadOperations.size(), 2u);
    EXPECT_EQ(rectangles(), 0u);
    EXPECT_EQ(rig.state->rdp->tiles[7].lrt, 3u);
}

// The number of bands is the image height divided by the band height, rounded down: 240 / 6 = 40,
// and 241 / 6 is also 40 because the odd row does not fill a band. A band height of zero must give
// no bands rather than a division by zero.
TEST_F(PrismoS2DEX2, BackgroundCopyDrawsWholeBands) {
    struct Case {
        u16 imageH, tmemH;
        size_t bands;
    };
    for (const Case c : {Case{240 * 4, 6 * 4, 40}, Case{241 * 4, 6 * 4, 40}, Case{240 * 4, 0, 0}}) {
        // Without the reset, the rectangles of earlier cases would be counted again.
        rig.current().reset();
        background(320 * 4, c.imageH, c.tmemH);
        run(0x0A000000, Background);
        EXPECT_EQ(rectangles(), c.bands) << c.imageH << " " << c.tmemH;
        EXPECT_EQ(rig.current().s2dCommands.size(), 0u); // no group without the fast path
    }
}

// Two ways to be unusable, each tried with both background commands: a width of zero, and a texel
// size of 5, outside the range 0 to 3.
TEST_F(PrismoS2DEX2, BackgroundsWithoutSizeDrawNothing) {
    background(0, 240 * 4, 24);
    run(0x0A000000, Background);
    run(0x09000000, Background);
    background(320 * 4, 240 * 4, 24, 5);
    run(0x0A000000, Background);
    run(0x09000000, Background);
    EXPECT_EQ(rectangles(), 0u);
}

TEST_F(PrismoS2DEX2, ScaledBackgroundCoversItsFrame) {
    background(64 * 4, 64 * 4, 1024);
    run(0x09000000, Background);
    EXPECT_GT(rectangles(), 0u);
    EXPECT_GT(rig.data().loadOperations.size(), 0u);
    // The microcode's rounding leaves the last pixel of a 1:1 frame of the image's size uncovered.
    EXPECT_EQ(rig.current().fbPairs[0].drawColorArea, FixedRect(0, 0, 63 * 4, 63 * 4));
}

TEST_F(PrismoS2DEX2, ScaledBackgroundOutsideTheScissorIssuesNothing) {
    background(64 * 4, 64 * 4, 1024);
    // Offset 4 is the frame's x in quarter pixels, so 20000 is pixel 5000. The texture loads must
    // be dropped along with the rectangles.
    rig.w16(Background + 4, 20000); // frameX far right of the scissor
    run(0x09000000, Background);
    EXPECT_EQ(rectangles(), 0u);
    EXPECT_TRUE(rig.data().loadOperations.empty());
}

// The first run asks the texture source about the image's hash, gets no match and falls back to
// 240 / 6 = 40 bands. Registering that same hash turns the second run into one rectangle. Each run
// opens one group, so there are two in the end.
TEST_F(PrismoS2DEX2, FastPathDrawsOneHashedRectangle) {
    rig.enhancement.framebufferFastPath = true;
    background(320 * 4, 240 * 4, 24);
    run(0x0A000000, Background); // unknown hash: bands, inside one group
    const size_t banded = rectangles();
    EXPECT_EQ(banded, 40u);
    ASSERT_EQ(rig.textures.queries.size(), 1u);
    rig.textures.known.insert(rig.textures.queries[0]);
    run(0x0A000000, Background);
    EXPECT_EQ(rectangles(), banded + 1);
    EXPECT_EQ(rig.current().s2dCommands.size(), 2u);
    // A leftover override would make later draws with tile 0 use the replaced texture.
    EXPECT_EQ(rig.state->rdp->tileHashOverride[0], 0u); // cleared after the rectangle
}

} // namespace
} // namespace Prismo::test
