// The low-mip cache reader without a device: layout, skips and refusals.
#include <gtest/gtest.h>

#include "image_fixtures.h"
#include "low_mip_fixtures.h"
#include "prismo/replacement/low_mip_cache.h"

namespace Prismo::test {
namespace {

using F = grael::RenderFormat;

// BC1 64x32 with three levels (64x32, 32x16, 16x8): 16x8, 8x4 and 4x2 blocks.
LowMipFixtureRecord bc1Record(const std::string& path) {
    LowMipFixtureRecord r;
    r.width = 64;
    r.height = 32;
    r.format = 71;
    // A size is pitch times rows of blocks: level 0 has 8 rows at 256 bytes, or 2048. Its 16
    // blocks of 8 bytes fill only 128 bytes of each row, and the rest is padding.
    r.sizes = {256 * 8, 256 * 4, 256 * 2};
    r.pitches = {256, 256, 256};
    r.path = path;
    for (uint32_t i = 0; i < 3; i++) r.levels.push_back(randomBytes(r.sizes[i], 40 + i));
    return r;
}

TEST(LowMipParse, LevelsPathsAndRowWidths) {
    std::vector<uint8_t> file;
    appendLowMip(file, bc1Record("a\\b.dds"));
    LowMipFixtureRecord rgba;
    // The first record keeps version 0, so this walk covers two accepted versions in one file.
    rgba.version = 3;
    rgba.width = 8;
    rgba.height = 4;
    rgba.format = 28;
    rgba.sizes = {256 * 4};
    rgba.pitches = {256};
    rgba.path = "c.png";
    rgba.levels = {randomBytes(1024, 50)};
    appendLowMip(file, rgba);
    std::vector<LowMipRecord> records;
    ASSERT_TRUE(parseLowMipCache(file.data(), file.size(), records));
    ASSERT_EQ(records.size(), 2u);
    const LowMipRecord& a = records[0];
    // The separator comes back as a forward slash, though the file stores a backslash.
    EXPECT_EQ(a.path, "a/b.dds");
    EXPECT_EQ(a.format, F::BC1_UNORM);
    ASSERT_EQ(a.levels.size(), 3u);
    // Header 28 + 24 + 7 bytes of path = 59, so level 0 starts at 512.
    const uint32_t extents[3][2] = {{64, 32}, {32, 16}, {16, 8}};
    const uint64_t offsets[] = {512, 512 + 2048, 512 + 2048 + 1024};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(a.levels[k].width, extents[k][0]);
        EXPECT_EQ(a.levels[k].height, extents[k][1]);
        EXPECT_EQ(a.levels[k].offset, offsets[k]);
        EXPECT_EQ(a.levels[k].rowWidth, 128u); // 256 / 8 bytes per block x 4 texels
    }
    // The sum of the level sizes, row padding included: 3584 bytes.
    EXPECT_EQ(a.memorySize, 2048u + 1024 + 512);
    EXPECT_EQ(records[1].path, "c.png");
    EXPECT_EQ(records[1].levels[0].rowWidth, 64u);
    // The first record ends at 4096; the second's 41 header bytes push its level to 4608.
    EXPECT_EQ(records[1].levels[0].offset, 4608u);
    // A file that is exactly its records ends the walk with success; so does an empty one.
    EXPECT_TRUE(parseLowMipCache(file.data(), 0, records));
    // The vector still held two records from the first parse, so the parser has to clear its
    // output even for empty input.
    EXPECT_TRUE(records.empty());
}

TEST(LowMipParse, RefusedRecordsMakeTheFileUnreadable) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto change) {
        std::vector<uint8_t> file;
        // A valid record goes first, so each refusal also shows that a record already read is
        // thrown away with the bad one.
        appendLowMip(file, bc1Record("first.dds"));
        LowMipFixtureRecord r = bc1Record("second.dds");
        change(r);
        appendLowMip(file, r);
        cases.push_back({name, file});
    };
    add("version 4", [](LowMipFixtureRecord& r) { r.version = 4; });
    add("bad magic", [](LowMipFixtureRecord& r) { r.magic = "LOMX"; });
    add("mip count 0", [](LowMipFixtureRecord& r) { r.declaredMipCount = 0; });
    // In 32 bits 8 x 0xE0000000 is 0, so the wrapped header size would be a plausible 28 bytes.
    add("mip count that wraps 28 + 8n", [](LowMipFixtureRecord& r) { r.declaredMipCount = 0xE0000000; });
    // A 2x2 image has two levels, 2x2 and 1x1, so a third cannot exist.
    add("more mips than the size has", [](LowMipFixtureRecord& r) {
        r.width = r.height = 2;
        r.format = 28;
        r.sizes = {512, 256, 256};
        r.pitches = {256, 256, 256};
    });
    // Added in 32 bits to the 52 bytes before the path, this length would wrap to 36 and seem to
    // fit.
    add("path past the end", [](LowMipFixtureRecord& r) { r.declaredPathLength = 0xFFFFFFF0; });
    add("no render format", [](LowMipFixtureRecord& r) { r.format = 88; });
    add("unknown format", [](LowMipFixtureRecord& r) { r.format = 0; });
    add("width 0", [](LowMipFixtureRecord& r) { r.width = 0; });
    add("too wide", [](LowMipFixtureRecord& r) { r.width = 16385; });
    // 512 x 8 block rows is 4096 bytes, twice the 2048 the level declares.
    add("pitch x rows over the level size", [](LowMipFixtureRecord& r) { r.pitches[0] = 512; });
    // A row needs 128 bytes. Size and data shrink along with the pitch, so pitch times rows still
    // equals the level size and only the row check can refuse it.
    add("pitch shorter than a row", [](LowMipFixtureRecord& r) {
        r.pitches[0] = 64;
        r.sizes[0] = 64 * 8;
        r.levels[0].resize(64 * 8);
    });
    // 252 bytes is 31.5 blocks. It still covers a 128-byte row, and 252 x 8 = 2016 fits in 2048,
    // so the other pitch rules hold.
    add("pitch not whole blocks", [](LowMipFixtureRecord& r) { r.pitches[0] = 252; });
    // The last level would start at 7680, where the file now ends. A 32-bit end offset would wrap
    // to 7424 and look as if it were inside the file.
    add("level past the end", [](LowMipFixtureRecord& r) {
        r.sizes[2] = 0xFFFFFF00;
        r.levels.pop_back();
    });
    add("level data cut short", [](LowMipFixtureRecord& r) { r.levels[2].resize(100); });
    {
        std::vector<uint8_t> file;
        appendLowMip(file, bc1Record("first.dds"));
        file.insert(file.end(), {'L', 'O', 'M', 'C', 0, 0}); // a header cut short
        cases.push_back({"truncated header", file});
    }
    for (const Case& c : cases) {
        std::vector<LowMipRecord> records;
        EXPECT_FALSE(parseLowMipCache(c.file.data(), c.file.size(), records)) << c.name;
        EXPECT_TRUE(records.empty()) << c.name;
        LowMipTextureMap map;
        uint64_t total = 0;
        std::unique_ptr<grael::RenderBuffer> upload;
        // Refused before the device (null here) is touched.
        EXPECT_FALSE(loadLowMipCache(nullptr, nullptr, c.file.data(), c.file.size(), upload, map, total)) << c.name;
        EXPECT_TRUE(map.empty()) << c.name;
        EXPECT_EQ(total, 0u) << c.name;
    }
}

TEST(LowMipParse, KnownPathsAddNothingAndRecordNothing) {
    std::vector<uint8_t> file;
    appendLowMip(file, bc1Record("a/b.dds"));
    // Differs from the first path only in its separator, so it matches the known key only once
    // normalized.
    appendLowMip(file, bc1Record("a\\b.dds"));
    LowMipTextureMap map;
    map["a/b.dds"] = {};
    uint64_t total = 0;
    std::unique_ptr<grael::RenderBuffer> upload;
    // Every path is known: no device or command list is needed (both null).
    EXPECT_TRUE(loadLowMipCache(nullptr, nullptr, file.data(), file.size(), upload, map, total));
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(total, 0u);
    // With no level to copy, no upload buffer is created, yet the load still reports success.
    EXPECT_EQ(upload, nullptr);
}

} // namespace
} // namespace Prismo::test
