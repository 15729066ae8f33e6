// RDP state, TMEM loads (byte-exact), rectangles, raw triangles and raw buffers.
#include "rig.h"

namespace Prismo::test::rdp_tests {
namespace {

// Drives the RDP in three ways: through display lists, through direct calls to its setters and
// draws, and through raw command buffers. Loads are recorded when issued and write TMEM only when
// replayed, either by the full sync or by the fixture's replay helper, so byte checks come after
// one of these. Draws build up in an open draw call that has to be flushed before framebuffer
// pairs and projections can be inspected. Rectangle coordinates are in quarter pixels, while tile
// lines and TMEM addresses count 64-bit words.
constexpr u32 SetTextureImage = 0xFD000000, SetTile = 0xF5000000, LoadTile = 0xF4000000, LoadBlock = 0xF3000000,
              LoadTLUT = 0xF0000000, SetTileSize = 0xF2000000, FillRect = 0xF6000000, SetScissor = 0xED000000,
              SetColorImage = 0xFF000000, FullSync = 0xE9000000, EndDL = 0xDF000000, TexRect = 0xE4000000,
              RDPHalf1 = 0xE1000000, RDPHalf2 = 0xF1000000, SetOtherMode = 0xEF000000;

// The width is stored minus one, so a 320-pixel image encodes 319.
u32 imageWord(u32 fmt, u32 siz, u32 width) { return (fmt << 21) | (siz << 19) | (width - 1); }
u32 tileWord0(u32 fmt, u32 siz, u32 line, u32 tmem) { return (fmt << 21) | (siz << 19) | (line << 9) | tmem; }
// Packs two 12-bit fields without masking, so t has to stay below 4096 or it would spill into s.
// Rectangles pass x and y here, lower-right corner in the first word.
u32 coords(u32 s, u32 t) { return (s << 12) | t; }

class PrismoRDP : public ::testing::Test {
protected:
    Rig rig;
    RDP& rdp() { return *rig.state->rdp; }
    static constexpr u32 Texture = 0x40000, List = 0x20000;

    // Console bytes of the texture: value (row * 7 + column) & 0xFF.
    void fillTexture(u32 rowBytes, u32 rows) {
        for (u32 r = 0; r < rows; r++)
            for (u32 k = 0; k < rowBytes; k++) rig.w8(Texture + r * rowBytes + k, static_cast<u8>(r * 7 + k));
    }
    // Replays loads directly (the full sync does the same for the loads of its draw calls).
    void replay(LoadOperationType type, const TileDescriptor& t, const TextureImage& image) {
        // The load's rectangle is copied from the tile, so tests describe both by filling in the
        // tile alone. For a block load, lrt carries the dxt value instead of a row.
        LoadOperation op;
        op.type = type;
        op.tile = t;
        op.textureImage = image;
        op.uls = t.uls;
        op.ult = t.ult;
        op.lrs = t.lrs;
        op.lrt = t.lrt;
        rdp().replayLoad(op);
    }
};

TEST_F(PrismoRDP, LoadTileCopiesRowsWithTheOddRowSwap) {
    // 16-bit image 8 texels wide (16 bytes per row), a 8x2 tile at TMEM word 4, line 2.
    fillTexture(16, 2);
    // Tile 7 does the load and tile 0 describes the same TMEM for drawing. The rectangle is needed
    // because the full sync replays the loads that belong to draw calls.
    ListWriter(rig, List)
        .add(SetColorImage | imageWord(0, 2, 320), 0x100000)
        .add(SetTextureImage | imageWord(0, 2, 8), Texture)
        .add(SetTile | tileWord0(0, 2, 2, 4), 7u << 24)
        .add(LoadTile | coords(0, 0), (7u << 24) | coords(7 << 2, 1 << 2))
        .add(SetTile | tileWord0(0, 2, 2, 4), 0)
        .add(TexRect | coords(32, 32), coords(0, 0))
        .add(RDPHalf1, 0)
        .add(RDPHalf2, (1024u << 16) | 1024)
        .add(FullSync, 0)
        .add(EndDL, 0);
    rig.run(List);
    const u8* tmem = rdp().tmem;
    for (u32 k = 0; k < 16; k++) EXPECT_EQ(tmem[32 + k], static_cast<u8>(k)) << k;
    // Row 1 starts one line further on, at 32 + 2 * 8 = 48, and odd rows have the two halves of
    // each 64-bit word exchanged. Its first byte, value 7, therefore lands at 48 + 4 = 52.
    for (u32 k = 0; k < 16; k++) EXPECT_EQ(tmem[48 + (k ^ 4)], static_cast<u8>(7 + k)) << k;
    Workload& w = rig.submitted();
    ASSERT_EQ(w.drawData.loadOperations.size(), 1u);
    EXPECT_EQ(w.drawData.loadOperations[0].tile.lrt, 1u << 2);
    const auto calls = rig.drawCalls(w);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->loadIndex, 0);
    EXPECT_EQ(calls[0]->loadCount, 1);
}

// A row is 32 texels of 2 bytes, 64 bytes, so TMEM holds 64 of the 80 rows. The last 16 rows wrap
// round and replace the first 16.
TEST_F(PrismoRDP, LoadTileKeepsOnlyTheRowsThatFitTMEM) {
    fillTexture(64, 80);
    TileDescriptor t;
    t.siz = 2;
    t.line = 8;
    t.uls = 0;
    t.lrs = 31 << 2;
    t.ult = 0;
    t.lrt = 79 << 2;
    const TextureImage image{Texture, 0, 2, 32};
    replay(LoadOperationType::Tile, t, image);
    const u8* tmem = rdp().tmem;
    for (u32 p = 0; p < 4096; p++) {
        // The first 1024 bytes hold rows 64 to 79 and the rest rows 16 to 63. Byte 0 belongs to
        // row 64, and byte 1024 to row 16.
        const u32 r = p >= 1024 ? 16 + (p - 1024) / 64 : 64 + p / 64;
        const u32 k = (p % 64) ^ ((r & 1) * 4);
        ASSERT_EQ(tmem[p], static_cast<u8>(r * 7 + k)) << p;
    }
}

// A dxt of 2048 is 1.0, so every 64-bit word completes a line. Each new line also adds the tile's
// line of one word to the address, which puts word n at 16 * n instead of 8 * n. With a dxt of 0
// no line ever ends, and the 32 bytes arrive in one unswapped run.
TEST_F(PrismoRDP, LoadBlockTogglesTheSwapEveryLine) {
    fillTexture(64, 1);
    TileDescriptor t;
    t.siz = 2;
    t.line = 1;
    t.lrs = 15; // 16 texels: four words
    const TextureImage image{Texture, 0, 2, 32};
    for (u32 dxt : {2048u, 0u}) {
        // Both passes write overlapping bytes, so the first result is cleared to keep it from
        // satisfying the second check.
        std::memset(rdp().tmem, 0, 4096);
        t.lrt = static_cast<u16>(dxt);
        replay(LoadOperationType::Block, t, image);
        if (dxt) {
            // Word 0 at 0 without swap; word 1 at 16 with swap 4; word 2 at 32 without swap.
            for (u32 k = 0; k < 8; k++) {
                EXPECT_EQ(rdp().tmem[0 + k], static_cast<u8>(k));
                EXPECT_EQ(rdp().tmem[16 + (k ^ 4)], static_cast<u8>(8 + k));
                EXPECT_EQ(rdp().tmem[32 + k], static_cast<u8>(16 + k));
            }
        } else {
            for (u32 k = 0; k < 32; k++) EXPECT_EQ(rdp().tmem[k], static_cast<u8>(k));
        }
    }
}

// A 32-bit texel is divided between the halves of TMEM: red and green go to the lower one, blue
// and alpha to the same offset 0x800 bytes higher.
TEST_F(PrismoRDP, RGBA32LoadsSplitTexelsAcrossBothHalves) {
    fillTexture(8, 1); // R0 G0 B0 A0 R1 G1 B1 A1 = 0..7
    TileDescriptor t;
    t.fmt = 0;
    t.siz = 3;
    t.line = 1;
    t.lrs = 1 << 2;
    const TextureImage image{Texture, 0, 3, 2};
    replay(LoadOperationType::Tile, t, image);
    const u8 low[4] = {0, 1, 4, 5}, high[4] = {2, 3, 6, 7};
    for (u32 k = 0; k < 4; k++) {
        EXPECT_EQ(rdp().tmem[k], low[k]);
        EXPECT_EQ(rdp().tmem[0x800 + k], high[k]);
    }
}

// TMEM word 256 is byte 2048, the start of the upper half. Each 16-bit entry is repeated four
// times to fill its 64-bit word, while the palette copy keeps it once, in host byte order.
TEST_F(PrismoRDP, TLUTEntriesFillWholeWords) {
    rig.w16(Texture, 0x1234);
    rig.w16(Texture + 2, 0xABCD);
    TileDescriptor t;
    t.tmem = 256;
    t.lrs = 1 << 2;
    const TextureImage image{Texture, 0, 2, 16};
    replay(LoadOperationType::TLUT, t, image);
    const u8 expected[16] = {0x12, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12, 0x34,
                             0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD, 0xAB, 0xCD};
    for (u32 k = 0; k < 16; k++) EXPECT_EQ(rdp().tmem[2048 + k], expected[k]) << k;
    EXPECT_EQ(rdp().paletteCopy[0], 0x1234);
    EXPECT_EQ(rdp().paletteCopy[1], 0xABCD);
}

TEST_F(PrismoRDP, PaletteCopyStaysInsideItsEntries) {
    for (u32 i = 0; i < 512; i++) rig.w16(Texture + 2 * i, static_cast<u16>(i));
    TileDescriptor t;
    t.tmem = 500; // entry 244: twelve entries remain
    t.lrs = 255 << 2;
    LoadOperation op;
    op.type = LoadOperationType::TLUT;
    op.tile = t;
    op.textureImage = TextureImage{Texture, 0, 2, 256};
    op.lrs = t.lrs;
    rdp().replayLoad(op);
    // Word 500 is entry 500 - 256 = 244. Of the 256 requested entries twelve fit, so the copy ends
    // with value 11 in entry 255 and the others are dropped.
    EXPECT_EQ(rdp().paletteCopy[244], 0);
    EXPECT_EQ(rdp().paletteCopy[255], 11);
}

TEST_F(PrismoRDP, EmptyLoadsRecordNothing) {
    // The left edge 8 is past the right edge 4, so there is nothing to load, yet the tile still
    // takes over the coordinates.
    rdp().loadTile(3, 8, 0, 4, 0);
    EXPECT_EQ(rdp().tiles[3].uls, 8);
    EXPECT_EQ(rdp().tiles[3].lrs, 4);
    // A block whose lrs is 2048 is dropped as well.
    rdp().loadBlock(3, 0, 0, 2048, 0);
    rdp().loadTile(3, 0, 8, 4, 4); // lower-right row above the upper-left
    EXPECT_TRUE(rig.data().loadOperations.empty());
    rdp().loadTLUT(3, 8, 0, 4, 0); // a TLUT load is recorded even when empty
    EXPECT_EQ(rig.data().loadOperations.size(), 1u);
}

// The 16-bit image and the 8-bit tile disagree in both loads. The first happens before developer
// mode is on and reports nothing, but it is still recorded as operation 0, which is why the
// message and its index speak of operation 1.
TEST_F(PrismoRDP, LoadWarningsAppearOnlyInDeveloperMode) {
    rdp().setTextureImage(0, 2, 16, Texture);
    rdp().setTile(1, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTile(1, 0, 0, 4, 4);
    EXPECT_TRUE(rig.current().diagnostics.empty());
    rig.user.developerMode = true;
    rdp().loadTile(1, 0, 0, 4, 4);
    ASSERT_EQ(rig.current().diagnostics.size(), 1u);
    EXPECT_EQ(
        rig.current().diagnostics[0].text,
        "Load Operation #1: RDP::loadTile called with texture image siz 2 and tile descriptor #1 with siz 1. Pixel "
        "size mismatch might not work correctly.");
    EXPECT_EQ(rig.current().diagnostics[0].indices[0], 1u);
}

// The load has to see what was drawn, so the open pair must be finished before it. The texture
// address is 10 rows of 320 * 2 = 640 bytes into the colour image, inside the filled area. The
// next fill then has to open a second pair, although the colour image did not change.
TEST_F(PrismoRDP, LoadingFromTheDrawnImageClosesThePair) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setOtherMode(3u << 20, 0);
    rdp().fillRect(0, 0, 1276, 956);
    // A texture image inside the rows just drawn.
    rdp().setTextureImage(0, 2, 320, 0x100000 + 640 * 10);
    rdp().setTile(7, 0, 2, 80, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp().loadTile(7, 0, 0, 319 << 2, 3 << 2);
    Workload& w = rig.current();
    ASSERT_EQ(w.fbPairCount, 1u);
    EXPECT_EQ(w.fbPairs[0].flushReason, FlushReason::SamplesColorImage);
    EXPECT_EQ(w.closedPairCount, 1u);
    rdp().fillRect(0, 0, 40, 40);
    EXPECT_EQ(w.fbPairCount, 2u);
}

TEST_F(PrismoRDP, FillRectangleInFillModeIncludesTheLowerRightPixel) {
    ListWriter(rig, List)
        .add(SetColorImage | imageWord(0, 2, 320), 0x100000)
        .add(SetOtherMode | (3u << 20), 0)
        .add(FillRect | coords(1276, 956), coords(0, 0))
        .add(FillRect | coords(0, 0), coords(4, 4)) // lower-right before upper-left: nothing
        .add(EndDL, 0);
    rig.run(List);
    rig.state->flush();
    const FramebufferPair& p = rig.current().fbPairs[0];
    ASSERT_EQ(p.projectionCount, 1u);
    EXPECT_EQ(p.projections[0].type, ProjectionType::Rectangles);
    ASSERT_EQ(p.projections[0].drawCallCount, 1u);
    // Fill mode covers the lower-right pixel completely: 1276 is the left edge of pixel 319, and
    // 1276 + 3 = 1279 is its last quarter. The same applies to 956 and 959.
    EXPECT_EQ(p.projections[0].drawCalls[0].rect, FixedRect(0, 0, 1279, 959));
    EXPECT_EQ(p.drawColorArea, FixedRect(0, 0, 1279, 959));
    EXPECT_TRUE(p.fillRectsOnly);
}

TEST_F(PrismoRDP, CopyModeTextureRectangleSamplesOneTexelPerPixel) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setOtherMode(2u << 20, 0);
    rdp().texRect(0, 0, 60, 28, 0, 0, 0, 4096, 1024, false);
    // Copy mode steps four pixels at a time, so the 4096 given for S is divided by four, to 1024
    // or one texel per pixel.
    EXPECT_EQ(rig.state->drawState.dsdx, 1024);
    EXPECT_EQ(rig.state->drawState.rect, FixedRect(0, 0, 63, 31));
    const auto& tc = rig.data().extendedTcVector;
    ASSERT_EQ(tc.size(), 12u);
    // Two floats for each of six vertices; entries 6 and 7 are S and T of vertex 3, the
    // lower-right corner. T runs over 8 rows at one texel each.
    EXPECT_FLOAT_EQ(tc[6], 16.0f); // S1: 16 pixels of one texel each
    EXPECT_FLOAT_EQ(tc[7], 8.0f);
}

TEST_F(PrismoRDP, FlippedRectangleSwapsTheAxes) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    // With the axes flipped, S advances with the 8 rows and T with the 16 columns.
    rdp().texRect(0, 0, 64, 32, 0, 0, 0, 1024, 1024, true); // 16 x 8 pixels
    const auto& tc = rig.data().extendedTcVector;
    // Vertex 1 (right, top) gets (S0, T1) and vertex 2 (left, bottom) (S1, T0): S runs down the 8 rows.
    EXPECT_FLOAT_EQ(tc[2], 0.0f);
    EXPECT_FLOAT_EQ(tc[3], 16.0f);
    EXPECT_FLOAT_EQ(tc[4], 8.0f);
    EXPECT_FLOAT_EQ(tc[5], 0.0f);
}

// Each rectangle gets its own draw call, even under unchanged state. Raw triangles with equal
// state are merged, so two submissions give one call with a triangle count of 2. The change of
// primitive kind is what starts the second projection.
TEST_F(PrismoRDP, RectanglesAreSeparateDrawCallsAndRawTrianglesShareOne) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().fillRect(0, 0, 40, 40);
    rdp().fillRect(40, 40, 80, 80);
    float pos[12] = {0, 0, 0, 1, 10, 0, 0, 1, 0, 10, 0, 1}, tc[6] = {}, col[12] = {};
    rdp().drawTriangles(1, pos, tc, col, 0, 0);
    rdp().drawTriangles(1, pos, tc, col, 0, 0);
    rig.state->flush();
    const FramebufferPair& p = rig.current().fbPairs[0];
    ASSERT_EQ(p.projectionCount, 2u);
    EXPECT_EQ(p.projections[0].drawCallCount, 2u);
    EXPECT_EQ(p.projections[1].type, ProjectionType::RDPTriangles);
    ASSERT_EQ(p.projections[1].drawCallCount, 1u);
    EXPECT_EQ(p.projections[1].drawCalls[0].triangleCount, 2u);
}

TEST_F(PrismoRDP, ScissorAlignmentAndLowerRightSnap) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    AlignmentRecord a;
    a.leftOrigin = 1024;
    rdp().setScissorAlign(a);
    rdp().setScissor(0, 0, 0, 400, 400);
    // An origin of 1024 shifts the left edge by the full image width: 320 pixels * 4 = 1280.
    EXPECT_EQ(rdp().scissor().ulx, 1280);
    rdp().setScissorAlign(AlignmentRecord());
    rdp().setScissor(0, 0, 0, 400, 400);
    for (bool fix : {false, true}) {
        rig.enhancement.fixRectLR = fix;
        rdp().fillRect(0, 0, 397, 100);
        // 397 is 99.25 pixels; with the option on, the edge is rounded up to the whole pixel, 400.
        EXPECT_EQ(rig.state->drawState.rect.lrx, fix ? 400 : 397);
    }
}

// The change mask tells the next draw what to capture again, so repeating a current value must
// leave it alone. The tile size sets the texture bit here although it passes nothing but zeros.
TEST_F(PrismoRDP, SettersMarkChangesOnlyForNewValues) {
    rig.state->changes = 0;
    rdp().setOtherMode(0, 0);
    rdp().setCombine(0, 0);
    EXPECT_EQ(rig.state->changes, 0u);
    rdp().setTileSize(0, 0, 0, 0, 0);
    EXPECT_EQ(rig.state->changes, 1u << DrawAttribute::Texture);
    rdp().setColorImage(0, 2, 320, 0x81234567);
    // Normally the low 24 bits of an address count. With extended addresses just the top bit is
    // dropped, which keeps the 0x01 above them.
    EXPECT_EQ(rdp().colorImage.address, 0x234567u);
    rig.state->setExtendedAddresses(true);
    rdp().setColorImage(0, 2, 320, 0x81234567);
    EXPECT_EQ(rdp().colorImage.address, 0x01234567u);
    rdp().setPrimDepth(0xFFFF, 0xFFFF);
    EXPECT_FLOAT_EQ(rdp().primDepthStack[0][0], 1.0f);
    EXPECT_FLOAT_EQ(rdp().primDepthStack[0][1], 1.0f);
    // One push more than the stack has room for: the depth stays at its limit of 16.
    for (int i = 0; i < 17; i++) rdp().pushEnvColor();
    EXPECT_EQ(rdp().envColorStackSize, 16);
}

// No state changes between the two rectangles, but the full sync hands the workload over, together
// with the tiles captured for it. The second rectangle must capture its tile again in the new
// workload, or its tile range would point into an array that no longer holds it. The combiner has
// to use texel 0, since otherwise no tile would be needed.
TEST_F(PrismoRDP, DrawsAfterAFullSyncCaptureTheirTilesAgain) {
    rdp().setColorImage(0, 2, 320, 0x100000);
    rdp().setCombine(0xFC000000 | (1u << 5), 0); // texel 0 in the second cycle's colour A
    rdp().setTile(0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0);
    rdp().texRect(0, 0, 64, 64, 0, 0, 0, 1024, 1024, false);
    rig.state->fullSync();
    rdp().texRect(0, 0, 64, 64, 0, 0, 0, 1024, 1024, false);
    rig.state->flush();
    Workload& w = rig.current();
    const auto calls = rig.drawCalls(w);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]->tileCount, 1u);
    EXPECT_LE(calls[0]->tileIndex + calls[0]->tileCount, w.drawData.callTiles.size());
}

// Raw RDP buffers: commands of different lengths, split across calls.
class PrismoRawRDP : public PrismoRDP {
protected:
    static constexpr u32 Buffer = 0x50000;
    // A shaded, textured, depth triangle: 22 words of edges and coefficient blocks.
    void writeTriangle(u32 at) {
        // 44 words of 32 bits are 8 for the edges, 16 for shade, 16 for texture and 4 for depth:
        // 176 bytes. Command 0x0F is the base 0x08 plus one bit for each of the three blocks. Y
        // values are in quarter pixels, x values in 16.16 fixed point.
        std::vector<u32> words(44, 0);
        words[0] = (0x0F000000u) | (4u << 2) * 0 | static_cast<u16>(40 << 2);     // YL = 40
        words[1] = (static_cast<u32>(20 << 2) << 16) | static_cast<u16>(10 << 2); // YM = 20, YH = 10
        words[2] = 30u << 16;                                                     // XL = 30
        words[4] = 5u << 16;                                                      // XH = 5
        words[5] = 0;                                                             // DxHDy = 0
        words[8] = (255u << 16) | 128u;                                           // shade r, g start
        for (u32 i = 0; i < 44; i += 2) rig.command(at + 4 * i, words[i], words[i + 1]);
    }
};

TEST_F(PrismoRawRDP, CommandsRunInOrderAcrossSplitBuffers) {
    rig.command(Buffer + 0, (0x3Fu << 24) | imageWord(0, 2, 320), 0x100000); // set colour image
    writeTriangle(Buffer + 8);                                               // 22 words
    rig.command(Buffer + 8 + 176, 0x37000000, 0xCAFE);                       // set fill colour
    const u32 end = Buffer + 8 + 176 + 8;
    // Three calls; the triangle's bytes arrive in all three.
    rig.runRDP(Buffer, Buffer + 40);
    // The first call holds the 8 bytes of the colour image and 32 of the triangle's 176, so 144
    // are still missing. The second brings 80 more and leaves 64; nothing may be drawn until those
    // arrive.
    EXPECT_EQ(rdp().carryMissing, 176u - 32);
    EXPECT_TRUE(rig.data().extendedPosVector.empty());
    rig.runRDP(Buffer + 40, Buffer + 120);
    EXPECT_TRUE(rig.data().extendedPosVector.empty());
    rig.runRDP(Buffer + 120, end);
    EXPECT_EQ(rdp().carryMissing, 0u);
    // The fill colour follows the triangle in the third call, so reaching it shows that the
    // carried bytes were consumed exactly.
    EXPECT_EQ(rdp().fillColorStack[0], 0xCAFEu);
    const auto& pos = rig.data().extendedPosVector;
    ASSERT_EQ(pos.size(), 12u);
    EXPECT_FLOAT_EQ(pos[0], 5.0f); // P0 = (XH, YH)
    EXPECT_FLOAT_EQ(pos[1], 10.0f);
    EXPECT_FLOAT_EQ(pos[5], 40.0f); // P1 at YL
    EXPECT_FLOAT_EQ(pos[8], 30.0f); // P2 = (XL, YM)
    EXPECT_FLOAT_EQ(pos[9], 20.0f);
    const auto& col = rig.data().extendedColVector;
    EXPECT_FLOAT_EQ(col[0], 1.0f);
    EXPECT_FLOAT_EQ(col[1], 128 / 255.0f);
    EXPECT_EQ(rig.state->drawState.triangleCount, 1u);
}

TEST_F(PrismoRawRDP, ATextureRectangleSplitAcrossTwoCallsRunsOnce) {
    rig.command(Buffer, (0x3Fu << 24) | imageWord(0, 2, 320), 0x100000);
    rig.command(Buffer + 8, (0x24u << 24) | coords(64, 64), coords(0, 0));
    rig.command(Buffer + 16, 0, (1024u << 16) | 1024);
    rig.command(Buffer + 24, 0x37000000, 0x4321);
    // The cut falls inside a 64-bit word: 4 of the rectangle's 16 bytes are kept and 12 are
    // awaited.
    rig.runRDP(Buffer, Buffer + 12); // half of the rectangle's first word pair
    EXPECT_EQ(rdp().carryBytes, 4u);
    EXPECT_EQ(rdp().carryMissing, 12u);
    EXPECT_EQ(rig.state->drawState.triangleCount, 0u);
    rig.runRDP(Buffer + 12, Buffer + 32);
    // A rectangle is two triangles. A count of 4 would mean that it ran once from the carry and
    // once more from the buffer.
    EXPECT_EQ(rig.state->drawState.triangleCount, 2u);
    EXPECT_EQ(rig.state->drawState.rect, FixedRect(0, 0, 64, 64));
    EXPECT_EQ(rdp().fillColorStack[0], 0x4321u);
}

// Command 0x08 has no coefficient blocks, so it ends after 32 bytes and the fill colour at offset
// 32 must be read as a new command. The missing attributes get defaults: texture coordinates of 0
// and a w of 1.
TEST_F(PrismoRawRDP, ATriangleWithoutCoefficientsTakesFourWords) {
    rig.command(Buffer, 0x08000000 | (40 << 2), (20u << 2 << 16) | (10 << 2));
    rig.command(Buffer + 8, 30u << 16, 0);
    rig.command(Buffer + 16, 5u << 16, 0);
    rig.command(Buffer + 24, 0, 0);
    rig.command(Buffer + 32, 0x37000000, 0xBEEF);
    rig.runRDP(Buffer, Buffer + 40);
    EXPECT_EQ(rdp().fillColorStack[0], 0xBEEFu);
    const auto& tc = rig.data().extendedTcVector;
    ASSERT_EQ(tc.size(), 6u);
    EXPECT_FLOAT_EQ(tc[0], 0.0f);
    EXPECT_FLOAT_EQ(rig.data().extendedPosVector[3], 1.0f);
}

// In a raw buffer the texture start and steps follow directly in the second 64-bit word, without
// the half commands a display list needs. A wrong length would misread the fill colour at offset
// 24.
TEST_F(PrismoRawRDP, RawTextureRectangleIsSixteenBytes) {
    rig.command(Buffer, (0x3Fu << 24) | imageWord(0, 2, 320), 0x100000);
    rig.command(Buffer + 8, (0x24u << 24) | coords(64, 64), coords(0, 0));
    rig.command(Buffer + 16, 0, (1024u << 16) | 1024);
    rig.command(Buffer + 24, 0x37000000, 0x1234);
    rig.runRDP(Buffer, Buffer + 32);
    EXPECT_EQ(rdp().fillColorStack[0], 0x1234u);
    EXPECT_EQ(rig.state->drawState.rect, FixedRect(0, 0, 64, 64));
}

} // namespace
} // namespace Prismo::test::rdp_tests
