// Seeded robustness: 100,000 random tiles, loads and sizes each for the hash,
// the Rice name and the dump ranges. TMEM and RDRAM sit on the heap at their
// exact sizes, so a read past either is caught under ASan; a sample of the
// hashes is also checked against the byte-level model.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fuzz_driver.h"
#include "hash_reference.h"
#include "texture/texture_dumper.h"
#include "texture/tmem_hash.h"

namespace Prismo::test {
namespace {

// Turns taken by the three tests that draw tiles or loads. The floors at their ends (1000 hashes
// modelled, 500 names, 100 clipped ranges) were set against this number, so lowering it means
// lowering them too.
constexpr u32 Inputs = 100000;

// One seeded stream per test makes a failure repeatable from its input number. Each value depends
// on how many draws came before it, so an added or removed draw changes every later input of that
// test.
struct Random {
    std::mt19937_64 rng;
    explicit Random(u64 seed) : rng(seed) {}
    u64 next() { return rng(); }
    // The result lies in 0 to n - 1. n must not be zero, since it is the divisor.
    u32 below(u32 n) { return static_cast<u32>(next() % n); }
    u16 u16any() { return static_cast<u16>(next()); }
    // Mostly small values, with the edges and anything at all now and then.
    u16 size() {
        // One draw in eight is zero, one is any 16-bit value, one is 1024 to 1027, and the other
        // five are 0 to 79.
        switch (below(8)) {
        case 0: return 0;
        case 1: return u16any();
        case 2: return static_cast<u16>(1024 + below(4));
        default: return static_cast<u16>(below(80));
        }
    }
    u32 tlut() {
        static constexpr u32 modes[] = {0, 0x8000, 0xC000, 0x4000};
        // One draw in five is any 32-bit value; the rest pick a listed mode. Zero therefore comes
        // up in about a fifth of all draws (4/5 x 1/4), which keeps the case without a palette
        // well covered.
        return below(5) == 4 ? static_cast<u32>(next()) : modes[below(4)];
    }
    TileDescriptor tile() {
        TileDescriptor t;
        t.fmt = static_cast<u8>(below(3) == 0 ? next() : below(5));
        t.siz = static_cast<u8>(below(4) == 0 ? next() : below(4));
        t.line = below(4) == 0 ? u16any() : static_cast<u16>(below(40));
        t.tmem = below(4) == 0 ? u16any() : static_cast<u16>(below(512));
        t.palette = static_cast<u8>(next());
        t.cms = static_cast<u8>(next());
        t.cmt = static_cast<u8>(next());
        t.masks = static_cast<u8>(below(3) == 0 ? next() : below(11));
        t.maskt = static_cast<u8>(below(3) == 0 ? next() : below(11));
        t.uls = u16any();
        t.ult = u16any();
        t.lrs = u16any();
        t.lrt = u16any();
        // Overwrites the four random corners in half of the tiles. The upper left is at most 63 <<
        // 2 = 252 and the extent at most 127 << 2 = 508, so the lower right never exceeds 760,
        // never wraps and is never before the upper left.
        if (below(2) == 0) { // a plausible rectangle
            t.uls = static_cast<u16>(below(64) << 2);
            t.ult = static_cast<u16>(below(64) << 2);
            t.lrs = static_cast<u16>(t.uls + (below(128) << 2));
            t.lrt = static_cast<u16>(t.ult + (below(128) << 2));
        }
        return t;
    }
    LoadOperation load(u32 ramSize) {
        LoadOperation op;
        op.type = static_cast<LoadOperationType>(below(4));
        op.tile = tile();
        if (op.type == LoadOperationType::Block && below(2) == 0) op.tile.lrt = static_cast<u16>(below(2100));
        // A third of the addresses are any 32-bit value. The others start between 0 and 63 bytes
        // past the end of RAM, and half of those are rounded down to a multiple of four.
        op.textureImage.address =
            below(3) == 0 ? static_cast<u32>(next()) : below(ramSize + 64) & ~(below(2) ? 3u : 0u);
        // Puts the address in the last 4096 bytes of the 32-bit range, where adding a length can
        // wrap round to a small number.
        if (below(8) == 0) op.textureImage.address = 0xFFFFFFFFu - below(4096);
        op.textureImage.fmt = static_cast<u8>(below(5));
        op.textureImage.siz = static_cast<u8>(below(4) == 0 ? next() : below(4));
        op.textureImage.width = below(4) == 0 ? u16any() : static_cast<u16>(below(300));
        return op;
    }
};

TEST(TextureRobustness, HashesOfRandomTilesStayInsideTMEM) {
    Random r(0x5EED0001);
    std::vector<u8> tmem(4096);
    for (u8& b : tmem) b = static_cast<u8>(r.next());
    u32 modelled = 0;
    for (u32 i = 0; i < Inputs; i++) {
        const TileDescriptor t = r.tile();
        u16 width = r.size(), height = r.size();
        // Tall textures hash a full region per row: keep those rare.
        if (height > 1100 && r.below(64) != 0) height = static_cast<u16>(height % 300);
        const u32 tlut = r.tlut();
        const u32 version = r.below(6);
        const u64 h = hashTMEM(tmem.data(), t, width, height, tlut, version);
        // At most 2000 of the inputs qualify by number, and about six heights in eight are 96 or
        // less, so some 1500 are compared. That leaves room above the floor of 1000 checked at the
        // end.
        if (i % 50 == 0 && height <= 96) {
            ASSERT_EQ(h, referenceHash(tmem.data(), t, width, height, tlut, version))
                << "input " << i << ": fmt " << +t.fmt << " siz " << +t.siz << " line " << t.line << " tmem " << t.tmem
                << " " << width << "x" << height << " tlut " << tlut << " v" << version;
            modelled++;
        }
        // The result is dropped: this call is made only for the bytes it touches, with two
        // unrestricted arguments.
        hashRawTMEM(tmem.data(), r.u16any(), r.u16any());
    }
    EXPECT_GT(modelled, 1000u);
}

TEST(TextureRobustness, RiceNamesOfRandomLoadsStayInsideRDRAM) {
    Random r(0x5EED0002);
    u16 palette[256];
    for (u16& e : palette) e = static_cast<u16>(r.next());
    u32 named = 0;
    for (u32 i = 0; i < Inputs; i++) {
        // A fresh small RDRAM now and then, of a size not a multiple of 8.
        static std::vector<u8> ram;
        // The first turn always fills the RAM, since 0 % 1000 is 0. Sizes run from 4096 to 64095
        // bytes.
        if (i % 1000 == 0) {
            ram.assign(4096 + r.below(60000), 0);
            for (u8& b : ram) b = static_cast<u8>(r.next());
        }
        const u32 size = static_cast<u32>(ram.size());
        const LoadOperation op = r.load(size);
        const TileDescriptor t = r.tile();
        std::string name;
        // The tile and the load are drawn independently and often do not fit together, so a
        // refusal is a normal result. Only a reported success must come with a name, and the count
        // at the end shows that successes do occur.
        if (computeRiceTextureName(ram.data(), size, t, r.tlut(), op, palette, name)) {
            ASSERT_FALSE(name.empty());
            named++;
        }
    }
    EXPECT_GT(named, 500u);
}

TEST(TextureRobustness, DumpRangesOfRandomLoadsAreClippedToRDRAM) {
    Random r(0x5EED0003);
    std::vector<u8> tmem(4096);
    std::vector<LoadOperation> loads(512);
    std::filesystem::path folder = "unused";
    u32 partial = 0;
    for (u32 i = 0; i < Inputs; i++) {
        const u32 size = 8 + r.below(1u << 20);
        // The loads are made for the RAM size of this turn and kept for 512 turns with other
        // sizes, so many of them reach past the end of a smaller RAM.
        if (i % 512 == 0)
            for (LoadOperation& op : loads) op = r.load(size);
        TextureSource s;
        s.tmem = tmem.data();
        s.loads = loads.data();
        s.rdram = nullptr; // only the arithmetic is exercised here
        s.rdramSize = size;
        s.dumpFolder = &folder;
        // Without RAM nothing lies inside it.
        const TileDescriptor t = r.tile();
        const u16 w = r.size(), h = r.size();
        const u32 tlut = r.tlut();
        const TextureDumper::Ranges none = TextureDumper::ranges(s, t, w, h, tlut);
        ASSERT_EQ(none.inside, 0u);
        ASSERT_EQ(none.paletteInside, 0u);
        static std::vector<u8> ram(1u << 20);
        s.rdram = ram.data();
        const TextureDumper::Ranges x = TextureDumper::ranges(s, t, w, h, tlut);
        // Counts the bytes of a range that lie in RAM. The sum is taken in 64 bits so that it
        // cannot wrap. With size 100, start 90 and length 20 it gives min(110, 100) - 90 = 10.
        const auto expectInside = [&](u32 start, u32 length) -> std::size_t {
            if (start >= size) return 0;
            return static_cast<std::size_t>(std::min<u64>(u64(start) + length, size) - start);
        };
        ASSERT_EQ(x.inside, expectInside(x.start, x.length)) << "input " << i;
        // The tile's address may be any 16-bit value here, so the index into the 512 loads is
        // masked: 513 selects load 1.
        ASSERT_EQ(x.load, &loads[t.tmem & 511]);
        if (tlut != 0) {
            ASSERT_NE(x.paletteLoad, nullptr);
            // Palette loads come from the upper half of the table, entries 256 to 511.
            ASSERT_GE(x.paletteLoad, &loads[256]);
            ASSERT_LE(x.paletteLoad, &loads[511]);
            ASSERT_EQ(x.paletteInside, expectInside(x.paletteStart, x.paletteLength)) << "input " << i;
        } else {
            ASSERT_EQ(x.paletteLoad, nullptr);
        }
        // Counts ranges that are cut by the end of RAM. Without enough of them the checks above
        // would only have seen ranges wholly inside or wholly outside.
        partial += x.inside > 0 && x.inside < x.length;
    }
    EXPECT_GT(partial, 100u);
}

// The libFuzzer target's driver on random byte strings of every length.
TEST(TextureRobustness, FuzzDriverRunsOnRandomInputs) {
    Random r(0x5EED0004);
    std::vector<u8> input;
    for (u32 i = 0; i < 3000; i++) {
        // Lengths run from 0 to 119, so the driver also gets empty input, for which the data
        // pointer may be null.
        input.resize(r.below(120));
        for (u8& b : input) b = static_cast<u8>(r.next());
        fuzz::runTextureCase(input.data(), input.size());
    }
}

} // namespace
} // namespace Prismo::test
