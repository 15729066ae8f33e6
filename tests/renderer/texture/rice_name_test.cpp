// Rice names: the dimensions and start of each load kind worked out by hand,
// the CRC from a direct model of the scheme's row walk, and the bounds.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "texture/tmem_hash.h"

namespace Prismo::test {
namespace {

// Compares computeRiceTextureName with names built independently. For each load kind a table gives
// the start, stride, width and height, modelCRC walks those rows over the same seeded RAM, and
// name formats the result. Two tests use zeroed RAM so that the CRCs can be followed by hand,
// including the palette suffix. The last one feeds loads that must be refused and checks that the
// output string stays untouched.
constexpr u32 RAMSize = 1u << 20;

// A fixed seed gives the same contents on every run; tests that need known bytes overwrite them
// afterwards.
struct Ram {
    std::vector<u8> bytes = std::vector<u8>(RAMSize);
    explicit Ram(u32 seed) {
        std::mt19937 rng(seed);
        for (u8& b : bytes) b = static_cast<u8>(rng());
    }
    // Reads in the host's byte order at any alignment. The caller keeps a + 4 within RAMSize.
    u32 word(u32 a) const {
        u32 v;
        std::memcpy(&v, bytes.data() + a, 4);
        return v;
    }
    // Bytes are stored reversed within each 32-bit word, so console address 0x1009 lives at index
    // 0x100A.
    void consoleByte(u32 a, u8 v) { bytes[a ^ 3] = v; }
};

// The scheme's row walk: words from the right end of each row to its left.
u32 modelCRC(const Ram& ram, u32 start, u32 stride, u32 w, u32 h, u32 siz) {
    // Shifting up before halving keeps 4-bit texels exact: 16 of them give 8 bytes, and 16 texels
    // of 16 bits give 32.
    const u32 bytesPerRow = (w << siz) >> 1;
    // No whole word fits, so only the row counters h - 1 down to 0 add up: 5 rows give 10.
    if (bytesPerRow < 4) return h * (h - 1) / 2;
    u32 crc = 0;
    for (u32 r = 0; r < h; r++) {
        u32 last = 0;
        // x is unsigned, so the loop leaves after handling an x below 4 instead of testing for a
        // negative one. An 8-byte row visits x = 4, then 0.
        for (u32 x = bytesPerRow - 4;; x -= 4) {
            last = ram.word(start + r * stride + x) ^ x;
            // Rotates left by 4 bits and adds, modulo 2^32.
            crc = ((crc << 4) | (crc >> 28)) + last;
            if (x < 4) break;
        }
        // last is now the row's leftmost word. It goes in once more, XORed with the number of rows
        // still to come and without a rotation.
        crc += last ^ (h - 1 - r);
    }
    return crc;
}

// The CRC is padded to 8 hex digits, the other two are plain decimal, as in 00004140#0#1. Palette
// tests append their own suffix.
std::string name(u32 crc, u32 fmt, u32 siz) {
    char t[64];
    std::snprintf(t, sizeof(t), "%08x#%u#%u", crc, fmt, siz);
    return t;
}

// Coordinates are raw field values. Callers shift by 2 for the 10.2 format of tile loads; for
// block loads lrs is the last texel, ult a row index and lrt carries dxt.
TileDescriptor tile(u8 fmt, u8 siz, u16 uls, u16 ult, u16 lrs, u16 lrt, u8 masks = 0, u8 maskt = 0, u16 line = 0) {
    TileDescriptor t;
    t.fmt = fmt;
    t.siz = siz;
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    t.masks = masks;
    t.maskt = maskt;
    t.line = line;
    return t;
}

// siz belongs to the source image and may differ from the size the texture is sampled with.
LoadOperation load(LoadOperationType type, const TileDescriptor& t, u32 address, u8 siz, u16 width) {
    LoadOperation op;
    op.type = type;
    op.tile = t;
    op.textureImage.address = address;
    op.textureImage.fmt = 0;
    op.textureImage.siz = siz;
    op.textureImage.width = width;
    return op;
}

// start is a byte address and stride a byte distance between rows, while w counts texels of the
// sampled size. 16 texels loaded as 16-bit and sampled as 8-bit therefore have w = 32 and stride =
// 32.
struct RiceCase {
    const char* what;
    LoadOperation load;
    TileDescriptor sampled;
    // Worked out by hand.
    u32 start, stride, w, h;
};

TEST(RiceName, LoadsOfEachKindNameTheirRows) {
    const u16 noPalette[256] = {};
    const TileDescriptor sampled16 = tile(0, 2, 0, 0, 0, 0);
    // 32 by 16 texels with a line of 8 words, which is 64 bytes. That is 512 texels, matching the
    // lrs of 511 in the block loads below.
    TileDescriptor block32x16 = tile(0, 2, 0, 0, 31 << 2, 15 << 2, 0, 0, 8);
    TileDescriptor wrapping = block32x16;
    wrapping.masks = 6; // 64 texels, mirrored or wrapped: the mask decides the width
    TileDescriptor clamped = wrapping;
    // With clamping the mask no longer sets the width, which goes back to the tile's own 32
    // texels.
    clamped.cms = 2;
    // As an example, "tile with offsets" spans texels 4 to 19 and rows 3 to 10, so it is 16 by 8
    // with a stride of 64 * 2 = 128. Masks of 3 and 2 then cut it to 8 by 4 without moving the
    // start.
    const RiceCase cases[] = {
        {"tile, 8-bit, 8x2", load(LoadOperationType::Tile, tile(0, 1, 0, 0, 7 << 2, 1 << 2), 0x1000, 1, 8),
         tile(0, 1, 0, 0, 0, 0), 0x1000, 8, 8, 2},
        // uls 4, ult 3 of a 64-texel 16-bit image: 8 + 3 * 128 bytes in.
        {"tile with offsets",
         load(LoadOperationType::Tile, tile(0, 2, 4 << 2, 3 << 2, 19 << 2, 10 << 2), 0x2000, 2, 64), sampled16,
         0x2000 + 392, 128, 16, 8},
        {"tile cut by its masks",
         load(LoadOperationType::Tile, tile(0, 2, 4 << 2, 3 << 2, 19 << 2, 10 << 2, 3, 2), 0x2000, 2, 64), sampled16,
         0x2000 + 392, 128, 8, 4},
        {"tile cut by the image width", load(LoadOperationType::Tile, tile(0, 2, 0, 0, 19 << 2, 1 << 2), 0x2000, 2, 12),
         sampled16, 0x2000, 24, 12, 2},
        // Loaded as 16-bit, sampled as 8-bit: twice the texels per row.
        {"tile loaded wider", load(LoadOperationType::Tile, tile(0, 2, 0, 0, 15 << 2, 3 << 2), 0x4000, 2, 16),
         tile(0, 1, 0, 0, 0, 0), 0x4000, 32, 32, 4},
        {"block, dxt 0 uses the tile's line", load(LoadOperationType::Block, tile(0, 2, 0, 0, 511, 0), 0x3000, 2, 32),
         block32x16, 0x3000, 64, 32, 16},
        {"block, dxt 1", load(LoadOperationType::Block, tile(0, 2, 0, 0, 511, 1), 0x3000, 2, 32), block32x16, 0x3000, 8,
         32, 16},
        // dxt 256: a = 7 + 1 = 8 = c: 8 words.
        {"block, dxt 256", load(LoadOperationType::Block, tile(0, 2, 0, 0, 511, 256), 0x3000, 2, 32), block32x16,
         0x3000, 64, 32, 16},
        // ult is a row index for blocks, not 10.2.
        {"block starting at row 2", load(LoadOperationType::Block, tile(0, 2, 0, 2, 511, 256), 0x3000, 2, 32),
         block32x16, 0x3000 + 128, 64, 32, 16},
        {"block with a wrapping mask", load(LoadOperationType::Block, tile(0, 2, 0, 0, 511, 0), 0x3000, 2, 32),
         wrapping, 0x3000, 64, 64, 16},
        {"block with a clamped mask", load(LoadOperationType::Block, tile(0, 2, 0, 0, 511, 0), 0x3000, 2, 32), clamped,
         0x3000, 64, 32, 16},
    };
    // Random contents make a wrong start, stride or size change the CRC; zeroed RAM would hide a
    // wrong start.
    const Ram ram(5);
    for (const RiceCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string got;
        ASSERT_TRUE(computeRiceTextureName(ram.bytes.data(), RAMSize, c.sampled, 0, c.load, noPalette, got));
        EXPECT_EQ(got, name(modelCRC(ram, c.start, c.stride, c.w, c.h, c.sampled.siz), c.sampled.fmt, c.sampled.siz));
    }
}

TEST(RiceName, CRCOfZeroRowsWorkedByHand) {
    Ram ram(0);
    std::fill(ram.bytes.begin(), ram.bytes.end(), 0);
    const u16 palette[256] = {};
    std::string got;
    // Two rows of 8 zero bytes: row 0 gives 0x40 + 1, row 1 turns it into 0x4140.
    ASSERT_TRUE(computeRiceTextureName(ram.bytes.data(), RAMSize, tile(0, 1, 0, 0, 0, 0), 0,
                                       load(LoadOperationType::Tile, tile(0, 1, 0, 0, 7 << 2, 1 << 2), 0x1000, 1, 8),
                                       palette, got));
    // In row 0, x = 4 adds 4 and x = 0 rotates it to 0x40, then the row counter adds 1. Row 1 goes
    // through 0x414 to 0x4140, and its counter is 0.
    EXPECT_EQ(got, "00004140#0#1");
    // Rows of 1 to 3 bytes: H * (H - 1) / 2 whatever the bytes.
    ram.bytes[0x1000] = 0x55;
    ASSERT_TRUE(computeRiceTextureName(ram.bytes.data(), RAMSize, tile(4, 0, 0, 0, 0, 0), 0,
                                       load(LoadOperationType::Tile, tile(4, 0, 0, 0, 3 << 2, 4 << 2), 0x1000, 0, 4),
                                       palette, got));
    // Four 4-bit texels fill 2 bytes and there are 5 rows: 5 * 4 / 2 = 10, or 0xa, despite the
    // 0x55 byte.
    EXPECT_EQ(got, "0000000a#4#0");
}

TEST(RiceName, PaletteCRCOfTheEntriesTheTexelsReach) {
    Ram ram(0);
    std::fill(ram.bytes.begin(), ram.bytes.end(), 0);
    u16 palette[256] = {};
    palette[0] = 0x1234;
    palette[1] = 0x5678;
    const LoadOperation ci8 = load(LoadOperationType::Tile, tile(2, 1, 0, 0, 7 << 2, 1 << 2), 0x1000, 1, 8);
    std::string got;
    // All indices 0: the suffix is written with 0.
    ASSERT_TRUE(computeRiceTextureName(ram.bytes.data(), RAMSize, tile(2, 1, 0, 0, 0, 0), 0x8000, ci8, palette, got));
    EXPECT_EQ(got, "00004140#2#1#00000000");
    // Highest index 1: one word, entry 0 high and entry 1 low, counted twice.
    ram.consoleByte(0x1009, 1);
    // Computed again because the index just written also changes the CRC of the rows.
    const std::string rows = name(modelCRC(ram, 0x1000, 8, 8, 2, 1), 2, 1);
    ASSERT_TRUE(computeRiceTextureName(ram.bytes.data(), RAMSize, tile(2, 1, 0, 0, 0, 0), 0x8000, ci8, palette, got));
    // The word is 0x12345678, and as it is also the row's last word it is added twice: 0x2468acf0.
    EXPECT_EQ(got, rows + "#2468acf0");
    // 4-bit indices up to 3 in palette 5 read entries 80..83: words at bytes 4 and 0 of the bank.
    for (u32 e = 0; e < 4; e++) palette[80 + e] = static_cast<u16>(0x1111 * (e + 1));
    std::fill(ram.bytes.begin(), ram.bytes.end(), 0);
    // One byte holds two texels, 3 and 0, so 3 is the highest index.
    ram.consoleByte(0x1002, 0x30);
    TileDescriptor ci4 = tile(2, 0, 0, 0, 0, 0);
    // Selects the bank of 16 entries that starts at 5 * 16 = 80.
    ci4.palette = 5;
    const LoadOperation load4 = load(LoadOperationType::Tile, tile(2, 0, 0, 0, 15 << 2, 0), 0x1000, 0, 16);
    ASSERT_TRUE(computeRiceTextureName(ram.bytes.data(), RAMSize, ci4, 0xC000, load4, palette, got));
    const u32 w4 = (0x3333u << 16 | 0x4444u) ^ 4, w0 = 0x1111u << 16 | 0x2222u;
    // The same walk as modelCRC on a single 8-byte row: 0x33334440 rotates to 0x33344403, and
    // adding 0x11112222 twice gives 0x55568847.
    const u32 pcrc = (((w4 << 4) | (w4 >> 28)) + w0) + w0;
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), "#%08x", pcrc);
    EXPECT_EQ(got, name(modelCRC(ram, 0x1000, 8, 16, 1, 0), 2, 0) + suffix);
}

TEST(RiceName, NoNameOutsideRAMOrForOtherLoads) {
    const Ram ram(9);
    const u16 palette[256] = {};
    const TileDescriptor sampled = tile(0, 2, 0, 0, 0, 0);
    struct Bad {
        const char* what;
        LoadOperation load;
    } cases[] = {
        {"start not a multiple of 4", load(LoadOperationType::Tile, tile(0, 2, 0, 0, 7 << 2, 1 << 2), 0x1002, 2, 8)},
        {"last row past the end", load(LoadOperationType::Tile, tile(0, 2, 0, 0, 7 << 2, 1 << 2), RAMSize - 16, 2, 8)},
        // The end wraps past 4 GiB back into range in 32 bits.
        {"start near 4 GiB", load(LoadOperationType::Tile, tile(0, 2, 0, 0, 63 << 2, 3 << 2), 0xFFFFFF00u, 2, 64)},
        {"block near 4 GiB", load(LoadOperationType::Block, tile(0, 2, 0, 0, 511, 0), 0xFFFFFFF0u, 2, 32)},
        {"1024 texels wide", load(LoadOperationType::Tile, tile(0, 2, 0, 0, 1023 << 2, 1 << 2), 0x1000, 2, 2048)},
        {"a TLUT load", load(LoadOperationType::TLUT, tile(0, 2, 0, 0, 7 << 2, 0), 0x1000, 2, 8)},
    };
    // Gives the block case a real size and a 64-byte line, so that its address is what gets it
    // refused.
    TileDescriptor blockSampled = tile(0, 2, 0, 0, 31 << 2, 15 << 2, 0, 0, 8);
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker value: a refused load must leave the caller's string as it was, neither cleared
        // nor half written.
        std::string got = "unchanged";
        EXPECT_FALSE(computeRiceTextureName(ram.bytes.data(), RAMSize,
                                            c.load.type == LoadOperationType::Block ? blockSampled : sampled, 0, c.load,
                                            palette, got));
        EXPECT_EQ(got, "unchanged");
    }
}

} // namespace
} // namespace Prismo::test
