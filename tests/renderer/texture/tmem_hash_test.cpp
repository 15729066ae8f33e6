// The texture hash of every version against the byte-level model in
// hash_reference.h, and the worked cases whose bytes are listed by hand.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hash_reference.h"
#include "texture/tmem_hash.h"

namespace Prismo::test {
namespace {

// TMEM on the heap at its exact size, so that any read past it is caught.
std::vector<u8> patternTMEM(u32 seed) {
    std::vector<u8> tmem(4096);
    std::mt19937 rng(seed);
    for (u8& b : tmem) b = static_cast<u8>(rng());
    return tmem;
}

TileDescriptor makeTile(u8 fmt, u8 siz, u16 line, u16 tmem, u8 palette = 0) {
    TileDescriptor t;
    t.fmt = fmt;
    t.siz = siz;
    t.line = line;
    t.tmem = tmem;
    t.palette = palette;
    return t;
}

std::vector<u8> trailer(u16 w, u16 h, u32 tlut, u16 line, u8 siz, u8 fmt) {
    std::vector<u8> b = {u8(w),          u8(w >> 8),     u8(h),    u8(h >> 8),    u8(tlut), u8(tlut >> 8),
                         u8(tlut >> 16), u8(tlut >> 24), u8(line), u8(line >> 8), siz,      fmt};
    return b;
}

void append(std::vector<u8>& out, const std::vector<u8>& tmem, u32 at, u32 n) {
    out.insert(out.end(), tmem.begin() + at, tmem.begin() + at + n);
}

u64 xxh(const std::vector<u8>& b) { return XXH3_64bits(b.data(), b.size()); }

struct Case {
    const char* name;
    u8 fmt, siz;
    u16 line, tmem;
    u8 palette;
    u16 width, height;
    u32 tlut;
};

// Formats, sizes and TLUTs; row layouts with and without gaps, odd rows with
// partial words, wraps at the region's end, and widths and heights of 0.
const Case cases[] = {
    {"rgba16 32x32 packed", 0, 2, 8, 0, 0, 32, 32, 0},
    {"rgba16 rows with gaps", 0, 2, 10, 0, 0, 30, 12, 0},
    {"rgba16 odd rows of 13 bytes", 0, 2, 2, 0, 0, 6, 5, 0}, // rowBytes 12; line 16
    {"i4 odd partial words", 4, 0, 2, 3, 0, 11, 7, 0},       // rowBytes 5
    {"ia8 rows of 7 bytes", 3, 1, 1, 5, 0, 7, 9, 0},
    {"rgba32 halves", 0, 3, 8, 0, 0, 16, 8, 0},
    {"rgba32 rows with gaps", 0, 3, 6, 100, 0, 10, 9, 0},
    {"rgba32 wrapping", 0, 3, 8, 250, 0, 16, 8, 0},
    {"ci4 palette 3", 2, 0, 2, 0, 3, 16, 16, 0x8000},
    {"ci4 palette 15 ia16", 2, 0, 3, 4, 15, 17, 6, 0xC000},
    {"ci8 all entries", 2, 1, 4, 0, 0, 32, 32, 0x8000},
    {"ci8 gaps", 2, 1, 5, 7, 0, 30, 11, 0x8000},
    {"ci8 tmem past low half", 2, 1, 4, 300, 0, 32, 8, 0x8000},
    {"wrap at the end of TMEM", 0, 2, 8, 510, 0, 32, 4, 0},
    {"rows wrap in a 2048-byte region", 2, 1, 9, 250, 0, 64, 6, 0x8000},
    {"width 0", 0, 2, 4, 0, 0, 0, 5, 0},
    {"height 0 packed", 0, 2, 4, 0, 0, 16, 0, 0},
    {"height 0, lines above rows", 0, 2, 6, 8, 0, 16, 0, 0},
    {"height 0, lines above rows, tlut", 2, 1, 6, 8, 0, 16, 0, 0x8000},
    {"width and height 0", 0, 1, 0, 0, 0, 0, 0, 0},
    {"line 0", 0, 2, 0, 12, 0, 8, 8, 0},
    {"large line", 0, 2, 0xFFFF, 12, 0, 8, 3, 0},
    {"wide rows wrapping the region", 0, 2, 0x200, 0, 0, 1024, 3, 0},
    {"tall texture", 0, 2, 8, 0, 0, 32, 500, 0},
};

TEST(TMEMHash, MatchesTheByteLevelModelForEveryVersion) {
    for (u32 seed = 1; seed <= 3; seed++) {
        const std::vector<u8> tmem = patternTMEM(seed);
        for (const Case& c : cases) {
            const TileDescriptor t = makeTile(c.fmt, c.siz, c.line, c.tmem, c.palette);
            for (u32 v = 0; v <= 5; v++) {
                SCOPED_TRACE(testing::Message() << c.name << ", version " << v << ", seed " << seed);
                EXPECT_EQ(hashTMEM(tmem.data(), t, c.width, c.height, c.tlut, v),
                          referenceHash(tmem.data(), t, c.width, c.height, c.tlut, v));
            }
        }
    }
}

TEST(TMEMHash, VersionsDifferWhereTheirRulesDo) {
    const std::vector<u8> tmem = patternTMEM(7);
    // Per-row spans from version 2 on.
    const TileDescriptor gaps = makeTile(0, 2, 10, 0);
    EXPECT_EQ(hashTMEM(tmem.data(), gaps, 30, 12, 0, 0), hashTMEM(tmem.data(), gaps, 30, 12, 0, 1));
    EXPECT_NE(hashTMEM(tmem.data(), gaps, 30, 12, 0, 1), hashTMEM(tmem.data(), gaps, 30, 12, 0, 2));
    // Rows of whole words: the odd-row rule of version 4 changes nothing.
    EXPECT_EQ(hashTMEM(tmem.data(), gaps, 32, 12, 0, 3), hashTMEM(tmem.data(), gaps, 32, 12, 0, 4));
    // Odd rows with a partial word: it does.
    EXPECT_NE(hashTMEM(tmem.data(), gaps, 30, 12, 0, 3), hashTMEM(tmem.data(), gaps, 30, 12, 0, 4));
}

TEST(TMEMHash, Ci4UsingAllSixteenEntriesFeedsTheWholeBankAtVersion5) {
    std::vector<u8> tmem = patternTMEM(11);
    // 16x1 texels: indices 0..15 in 8 bytes.
    for (u32 i = 0; i < 8; i++) tmem[i] = static_cast<u8>((2 * i) << 4 | (2 * i + 1));
    const TileDescriptor t = makeTile(2, 0, 1, 0, 3);
    EXPECT_EQ(hashTMEM(tmem.data(), t, 16, 1, 0x8000, 5), hashTMEM(tmem.data(), t, 16, 1, 0x8000, 4));
    std::vector<u8> expected;
    append(expected, tmem, 0, 8);
    append(expected, tmem, 2048 + 384, 128);
    const std::vector<u8> tail = trailer(16, 1, 0x8000, 1, 0, 2);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(hashTMEM(tmem.data(), t, 16, 1, 0x8000, 5), xxh(expected));
}

TEST(TMEMHash, Ci8UsingOneEntryFeedsOnlyItsEightBytes) {
    std::vector<u8> tmem = patternTMEM(12);
    for (u32 i = 0; i < 8; i++) tmem[i] = 200;
    const TileDescriptor t = makeTile(2, 1, 1, 0);
    std::vector<u8> expected;
    append(expected, tmem, 0, 8);
    append(expected, tmem, 2048 + 512 * 3 + 64, 8);
    const std::vector<u8> tail = trailer(8, 1, 0x8000, 1, 1, 2);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(hashTMEM(tmem.data(), t, 8, 1, 0x8000, 5), xxh(expected));
    // Before version 5 the whole palette half is fed.
    std::vector<u8> v4;
    append(v4, tmem, 0, 8);
    append(v4, tmem, 2048, 2048);
    v4.insert(v4.end(), tail.begin(), tail.end());
    EXPECT_EQ(hashTMEM(tmem.data(), t, 8, 1, 0x8000, 4), xxh(v4));
}

TEST(TMEMHash, Rgba32FeedsTheLowHalfRowsThenTheHighHalf) {
    const std::vector<u8> tmem = patternTMEM(13);
    const TileDescriptor t = makeTile(0, 3, 4, 2); // rows of 8 texels: 16 bytes per half, line 32
    std::vector<u8> expected;
    for (u32 half : {0u, 2048u})
        for (u32 row = 0; row < 3; row++) append(expected, tmem, half + 16 + 32 * row, 16);
    const std::vector<u8> tail = trailer(8, 3, 0, 4, 3, 0);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(hashTMEM(tmem.data(), t, 8, 3, 0, 5), xxh(expected));
}

TEST(TMEMHash, SpansWrapToTheRegionStart) {
    const std::vector<u8> tmem = patternTMEM(14);
    // 16 bytes before the end with count 40 (one row of 20 RGBA16 texels).
    {
        const TileDescriptor t = makeTile(0, 2, 5, 510);
        std::vector<u8> expected;
        append(expected, tmem, 4080, 16);
        append(expected, tmem, 0, 24);
        const std::vector<u8> tail = trailer(20, 1, 0, 5, 2, 0);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(hashTMEM(tmem.data(), t, 20, 1, 0, 5), xxh(expected));
    }
    // Count 4000 from address 200 of the 2048-byte region of a TLUT texture:
    // 1848 bytes, then the 200 from the start; never more than the region.
    {
        const TileDescriptor t = makeTile(2, 1, 0, 25);
        std::vector<u8> expected;
        append(expected, tmem, 200, 1848);
        append(expected, tmem, 0, 200);
        append(expected, tmem, 2048, 2048);
        const std::vector<u8> tail = trailer(4000, 1, 0x8000, 0, 1, 2);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(hashTMEM(tmem.data(), t, 4000, 1, 0x8000, 4), xxh(expected));
    }
}

TEST(TMEMHash, OddRowsFeedTheirPartialWordFromTheSwappedHalves) {
    const std::vector<u8> tmem = patternTMEM(15);
    // Two I8 rows of 13 bytes, line 16: the odd row feeds 8, 1 at +8, 4 at +12.
    const TileDescriptor t = makeTile(4, 1, 2, 0);
    std::vector<u8> expected;
    append(expected, tmem, 0, 13);
    append(expected, tmem, 16, 8);
    append(expected, tmem, 24, 1);
    append(expected, tmem, 28, 4);
    const std::vector<u8> tail = trailer(13, 2, 0, 2, 1, 4);
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(hashTMEM(tmem.data(), t, 13, 2, 0, 5), xxh(expected));
    // Version 3 feeds the odd row as it lies.
    std::vector<u8> v3;
    append(v3, tmem, 0, 13);
    append(v3, tmem, 16, 13);
    v3.insert(v3.end(), tail.begin(), tail.end());
    EXPECT_EQ(hashTMEM(tmem.data(), t, 13, 2, 0, 3), xxh(v3));
}

TEST(TMEMHash, WidthAndHeightZero) {
    const std::vector<u8> tmem = patternTMEM(16);
    // Width 0 samples one byte per row.
    {
        const TileDescriptor t = makeTile(0, 2, 0, 3);
        std::vector<u8> expected;
        append(expected, tmem, 24, 1);
        const std::vector<u8> tail = trailer(0, 1, 0, 0, 2, 0);
        expected.insert(expected.end(), tail.begin(), tail.end());
        EXPECT_EQ(hashTMEM(tmem.data(), t, 0, 1, 0, 5), xxh(expected));
    }
    // Height 0 on the per-row path: only the palette entries (none used) and the trailer.
    {
        const TileDescriptor t = makeTile(2, 1, 6, 8);
        const std::vector<u8> tail = trailer(16, 0, 0x8000, 6, 1, 2);
        EXPECT_EQ(hashTMEM(tmem.data(), t, 16, 0, 0x8000, 5), xxh(tail));
        std::vector<u8> v3;
        append(v3, tmem, 2048, 2048);
        v3.insert(v3.end(), tail.begin(), tail.end());
        EXPECT_EQ(hashTMEM(tmem.data(), t, 16, 0, 0x8000, 3), xxh(v3));
    }
}

// Versions 0 and 1 with height 0 and lines longer than rows: the 32-bit count
// wraps to nearly 4 GiB. The span stops at the region, so the whole region is
// fed once from the start address (and nothing is read past TMEM).
TEST(TMEMHash, WrappedCountsOfEarlyVersionsStayInsideTheRegion) {
    const std::vector<u8> tmem = patternTMEM(17);
    const TileDescriptor t = makeTile(0, 2, 6, 8); // rowBytes 32, lineBytes 48: count 2^32 - 16
    std::vector<u8> expected;
    append(expected, tmem, 64, 4096 - 64);
    append(expected, tmem, 0, 64);
    const std::vector<u8> tail = trailer(16, 0, 0, 6, 2, 0);
    expected.insert(expected.end(), tail.begin(), tail.end());
    for (u32 v : {0u, 1u}) EXPECT_EQ(hashTMEM(tmem.data(), t, 16, 0, 0, v), xxh(expected)) << "version " << v;
}

TEST(TMEMHash, PaletteIndexUsesItsLowFourBits) {
    const std::vector<u8> tmem = patternTMEM(18);
    for (u32 v = 0; v <= 5; v++) {
        const TileDescriptor high = makeTile(2, 0, 2, 0, 0xF3);
        const TileDescriptor low = makeTile(2, 0, 2, 0, 0x03);
        // The trailer does not hold the palette index: both hash alike.
        EXPECT_EQ(hashTMEM(tmem.data(), high, 16, 4, 0x8000, v), hashTMEM(tmem.data(), low, 16, 4, 0x8000, v));
    }
}

TEST(TMEMHash, RawTMEMHashesTheRangeThenOffsetAndCount) {
    const std::vector<u8> tmem = patternTMEM(19);
    std::vector<u8> expected;
    append(expected, tmem, 100, 300);
    expected.insert(expected.end(), {100, 0, 44, 1});
    EXPECT_EQ(hashRawTMEM(tmem.data(), 100, 300), xxh(expected));
    std::vector<u8> all(tmem);
    all.insert(all.end(), {0, 0, 0, 16});
    EXPECT_EQ(hashRawTMEM(tmem.data(), 0, 4096), xxh(all));
    // A range past the end is clipped.
    std::vector<u8> clipped;
    append(clipped, tmem, 4000, 96);
    clipped.insert(clipped.end(), {0xA0, 0x0F, 0xE8, 0x03});
    EXPECT_EQ(hashRawTMEM(tmem.data(), 4000, 1000), xxh(clipped));
}

TEST(TMEMHash, TileLoadHashIsXXH3OfItsBytes) {
    u8 record[32];
    for (u32 i = 0; i < 32; i++) record[i] = static_cast<u8>(i * 37);
    EXPECT_EQ(hashTileLoad(record), XXH3_64bits(record, 32));
}

} // namespace
} // namespace Prismo::test
