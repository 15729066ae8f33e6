// Tiles that read a framebuffer's tile copy under another pixel size, format
// or palette: the key that tells reinterpretations apart, and the copy and
// operation made once per key and frame.
#include <gtest/gtest.h>
#include <xxhash.h>

#include "rig.h"

namespace Prismo::test {
namespace {

class PrismoTileCopies : public ::testing::Test {
protected:
    PrismoTileCopies() {
        for (u32 i = 0; i < 4096; i++) rig.state->rdp->tmem[i] = static_cast<u8>(i * 7 + 3);
        // A 16-bit RGBA framebuffer tile copied as 100 x 20 target pixels.
        copyId = rig.state->framebufferManager.findOrCreateTileCopy(100, 20);
        tile.valid = true;
        tile.fromFramebuffer = true;
        tile.hash = copyId;
        tile.tileCopyWidth = 100;
        tile.tileCopyHeight = 20;
        tile.tileCopySiz = 2;
        tile.tileCopyFmt = 0;
        tile.flags[0] = tile.flags[1] = true; // read under another format
        tile.tile.siz = 1;                    // as 8-bit colour indices
        tile.tile.fmt = 2;
        tile.tlut = 0x8000;                   // a palette of RGBA16 entries
    }
    Rig rig;
    u64 copyId = 0;
    DrawCallTile tile;
    DrawCall draw;
};

TEST_F(PrismoTileCopies, KeyStepAndOffsetOnlyForWholePowerOfTwoSteps) {
    rig.enhancement.reinterpretationFixULS = false;
    struct Case {
        s16 dsdx;
        u16 uls;
        u8 tileSiz;
        s32 step;
        u32 offset;
    } cases[] = {
        {2048, 12, 1, -2, 1},  // g = 2, uls texel 3
        {4096, 20, 1, -4, 1},  // g = 4, texel 5
        {4096, 16, 0, -4, 0},  // a 4-bit tile of a 16-bit copy
        {3072, 12, 1, -1, 0},  // g = 3: not a power of two
        {1024, 12, 1, -1, 0},  // g = 1
        {2560, 12, 1, -1, 0},  // not a whole texel step
        {2048, 13, 1, -1, 0},  // uls not a whole texel
        {2048, 12, 2, -1, 0},  // same pixel size as the copy
        {-2048, 12, 1, -1, 0}, // stepping backwards
    };
    for (const Case& c : cases) {
        draw.dsdx = c.dsdx;
        tile.tile.uls = c.uls;
        tile.tile.siz = c.tileSiz;
        const TileCopyKey key = rig.state->tileCopyKey(draw, tile);
        EXPECT_EQ(key.step, c.step) << c.dsdx << " " << c.uls;
        EXPECT_EQ(key.offset, c.offset) << c.dsdx << " " << c.uls;
        EXPECT_EQ(key.tileCopyId, copyId);
        EXPECT_EQ(key.ulScaleX, 1);
    }
}

TEST_F(PrismoTileCopies, UlsFixClearsTheOriginScaleForSmallOffsets) {
    draw.dsdx = 2048;
    for (bool fix : {false, true})
        for (u16 texel : {1u, 2u, 3u}) {
            rig.enhancement.reinterpretationFixULS = fix;
            tile.tile.uls = static_cast<u16>(texel * 4);
            // 2^(2 - 1) = 2 texels: texels 1 and 2 are fixed, 3 is not.
            const bool cleared = fix && texel <= 2;
            EXPECT_EQ(rig.state->tileCopyKey(draw, tile).ulScaleX, cleared ? 0 : 1) << fix << " " << texel;
        }
}

TEST_F(PrismoTileCopies, PaletteHashCoversThePaletteTheTileReads) {
    const u8* tmem = rig.state->rdp->tmem;
    tile.tile.siz = 1;
    EXPECT_EQ(rig.state->tileCopyKey(draw, tile).paletteHash, XXH3_64bits(tmem + 2048, 2048));
    tile.tile.siz = 0;
    tile.tile.palette = 3;
    EXPECT_EQ(rig.state->tileCopyKey(draw, tile).paletteHash, XXH3_64bits(tmem + 2048 + 384, 256));
    // The last palettes' 256 bytes would run past TMEM: only what is there counts.
    tile.tile.palette = 15;
    EXPECT_EQ(rig.state->tileCopyKey(draw, tile).paletteHash, XXH3_64bits(tmem + 2048 + 1920, 128));
    tile.tlut = 0;
    EXPECT_EQ(rig.state->tileCopyKey(draw, tile).paletteHash, 0u);
}

TEST_F(PrismoTileCopies, OneReinterpretationPerKeyAndFrame) {
    FramebufferPair pair;
    DrawCallTile second = tile;
    rig.state->reinterpretTileCopy(pair, draw, tile);
    ASSERT_EQ(pair.startOperations.size(), 1u);
    const FramebufferOperation op = pair.startOperations[0];
    EXPECT_EQ(op.type, FramebufferOperationType::Reinterpret);
    EXPECT_EQ(op.sourceId, copyId);
    EXPECT_NE(op.destinationId, copyId);
    EXPECT_EQ(op.sourceSiz, 2);
    EXPECT_EQ(op.sourceFmt, 0);
    EXPECT_EQ(op.destinationSiz, 1);
    EXPECT_EQ(op.destinationFmt, 2);
    EXPECT_EQ(op.tlutHash, XXH3_64bits(rig.state->rdp->tmem + 2048, 2048));
    EXPECT_EQ(op.tlutIndex, 0x8000); // the entries' type, which the reinterpretation reads
    EXPECT_EQ(op.alwaysOne, 1);
    EXPECT_EQ(op.texelMask[0], 0xFFFFFFFFu);
    EXPECT_EQ(tile.hash, op.destinationId); // the tile now samples the reinterpreted copy
    const TileCopyEntry& made = rig.state->framebufferManager.tileCopies.at(op.destinationId);
    EXPECT_EQ(made.width, 100u);
    EXPECT_EQ(made.textureWidth, 128u);
    EXPECT_EQ(made.textureHeight, 32u);

    // The same key again in this frame: the same copy, no second operation.
    rig.state->reinterpretTileCopy(pair, draw, second);
    EXPECT_EQ(pair.startOperations.size(), 1u);
    EXPECT_EQ(second.hash, op.destinationId);

    // Another palette is another texture.
    DrawCallTile other = tile;
    other.hash = copyId;
    rig.state->rdp->tmem[3000] ^= 0xFF;
    rig.state->reinterpretTileCopy(pair, draw, other);
    ASSERT_EQ(pair.startOperations.size(), 2u);
    EXPECT_NE(other.hash, op.destinationId);

    // A new frame fills its copies again.
    rig.state->framebufferManager.resetOperations();
    DrawCallTile nextFrame = second;
    nextFrame.hash = copyId;
    rig.state->reinterpretTileCopy(pair, draw, nextFrame);
    EXPECT_EQ(pair.startOperations.size(), 3u);
}

TEST_F(PrismoTileCopies, ResetTileCopiesForgetsEveryCopy) {
    FramebufferManager& m = rig.state->framebufferManager;
    FramebufferPair pair;
    rig.state->reinterpretTileCopy(pair, draw, tile);
    m.get(0x100000, 2, 320, 240)->tileCopyCache[7] = copyId;
    m.resetTileCopies();
    EXPECT_TRUE(m.tileCopies.empty());
    EXPECT_TRUE(m.reinterpretCache.empty());
    EXPECT_TRUE(m.find(0x100000)->tileCopyCache.empty());
    EXPECT_EQ(m.findOrCreateTileCopy(10, 10), 1u); // ids start again
}

TEST(PrismoTileCopyEntry, SamplingFieldsStartNeutral) {
    const TileCopyEntry e;
    EXPECT_TRUE(e.ulScaleX);
    EXPECT_TRUE(e.ulScaleY);
    EXPECT_EQ(e.texelShift[0], 0u);
    EXPECT_EQ(e.texelMask[1], 0xFFFFFFFFu);
    EXPECT_EQ(e.texelRatio, 1.0f);
    EXPECT_FALSE(e.invalid);
}

} // namespace
} // namespace Prismo::test
