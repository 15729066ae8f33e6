// DDS headers, the DXGI format tables and the refusals of hostile files; no device.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "image_fixtures.h"
#include "replacement/dds_format.h"
#include "prismo/replacement/replacement_image.h"
#include "prismo/texture/texture.h"

// Under AddressSanitizer the largest block allocated while a hook records.
#if defined(__SANITIZE_ADDRESS__)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
// Defined just where the hook installer is declared, so the allocation checks further down compile
// out in other builds and the same inputs are then tested for refusal alone.
#define PRISMO_ALLOCATION_HOOKS 1
#endif

namespace Prismo::test {
namespace {

#ifdef PRISMO_ALLOCATION_HOOKS
// The hook sees allocations from the whole process, so this flag narrows the measurement to the
// decode call under test. Both variables are atomic because allocations can come from any thread.
std::atomic<bool> recordingAllocations{false};
// Size of the largest single block, not a running total. It has to be set back to zero before each
// measured call.
std::atomic<size_t> largestAllocation{0};
// Runs inside the allocator, so it must not allocate itself; it touches only the two atomics.
void recordAllocation(const volatile void*, size_t size) {
    if (recordingAllocations.load() && size > largestAllocation.load()) largestAllocation.store(size);
}
// The installer wants a function for both hooks, and frees have no bearing on the largest block.
void ignoreFree(const volatile void*) {}
#endif

using F = grael::RenderFormat;

// Builds a file from the header plus 4096 zero bytes, so the size check cannot be what fails, and
// returns the descriptor. The check is an EXPECT because ASSERT cannot be used in a function that
// returns a value. With expectOk false the returned descriptor should not be read.
DDSDescriptor decode(const DDSHeader& h, bool expectOk = true) {
    const auto file = makeDDS(h, std::vector<uint8_t>(4096, 0));
    DDSDescriptor d;
    EXPECT_EQ(decodeDDSHeader(file.data(), file.size(), d), expectOk);
    return d;
}

// The codes are four packed characters or small integers such as 23 and 116 in the same field.
// DXT2 shares 74 with DXT3, and DXT4 shares 77 with DXT5, so the format alone does not tell
// premultiplied alpha apart. Unknown codes give format 0 while the header itself still decodes;
// the refusal comes later, when a texture is made.
TEST(DDSHeader, FourCCCodesSelectTheirFormats) {
    const struct {
        uint32_t code;
        uint32_t dxgi;
    } cases[] = {
        {code4("DXT1"), 71}, {code4("DXT2"), 74}, {code4("DXT3"), 74}, {code4("DXT4"), 77}, {code4("DXT5"), 77},
        {code4("ATI1"), 80}, {code4("BC4U"), 80}, {code4("BC4S"), 81}, {code4("ATI2"), 83}, {code4("BC5U"), 83},
        {code4("BC5S"), 84}, {code4("RGBG"), 68}, {code4("GRGB"), 69}, {code4("YUY2"), 107}, {23, 85},
        {25, 86}, {26, 115}, {28, 61}, {31, 24}, {36, 11}, {110, 13}, {111, 54}, {112, 34}, {113, 10},
        {114, 41}, {115, 16}, {116, 2}, {code4("ABCD"), 0}, {24, 0},
    };
    for (const auto& c : cases) {
        DDSHeader h;
        // The FourCC flag. Without it the code is ignored and the channel masks choose the format.
        h.pixelFlags = 0x4;
        h.fourCC = c.code;
        const DDSDescriptor d = decode(h);
        EXPECT_EQ(d.format, c.dxgi) << "code " << c.code;
        // 4 bytes of signature and 124 of header; no extension header follows for these codes.
        EXPECT_EQ(d.headerSize, 128u);
        EXPECT_EQ(d.type, DDSType::Texture2D);
    }
}

// A row matches on the flags, the bit count and the masks together. The 32-bit layout with masks
// 0xFF0000, 0xFF00 and 0xFF is 87 with an alpha mask of 0xFF000000 and 88 with none. The 24-bit
// row carries a meaningless alpha mask of 0x1234 and still gives 88, so alpha plays no part there.
TEST(DDSHeader, MaskLayoutsSelectTheirFormats) {
    const struct {
        uint32_t flags, bits, r, g, b, a, dxgi;
    } cases[] = {
        {0x40, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 86},
        {0x40, 16, 0xF800, 0x7E0, 0x1F, 0, 85},
        {0x40, 16, 0xF00, 0xF0, 0xF, 0xF000, 115},
        {0x40, 24, 0xFF0000, 0xFF00, 0xFF, 0x1234, 88},
        {0x40 | 0x1, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28},
        {0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 87},
        {0x40, 32, 0xFF0000, 0xFF00, 0xFF, 0, 88},
        {0x40, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 24},
        {0x40, 32, 0xFFFF, 0xFFFF0000, 0, 0, 35},
        {0x40, 32, 0xFFFFFFFF, 0, 0, 0, 41},
        {0x20000, 8, 0xFF, 0, 0, 0, 61},
        {0x20000, 8, 0xFF, 0, 0, 0xFF00, 49},
        {0x20000, 16, 0xFFFF, 0, 0, 0, 56},
        {0x20000, 16, 0xFF, 0, 0, 0xFF00, 49},
        {0x2, 8, 0, 0, 0, 0xFF, 65},
        {0x80000, 16, 0xFF, 0xFF00, 0, 0, 51},
        {0x80000, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 31},
        {0x80000, 32, 0xFFFF, 0xFFFF0000, 0, 0, 37},
        {0x40, 32, 0xFF, 0xFF00, 0xFF0000, 0x00FF0000, 0}, // no row
        {0x40, 8, 0xFF, 0, 0, 0, 0},                       // luminance masks under the RGB flag
        // RGB is tried before luminance: an RGB-only layout wins when both flags are set.
        {0x40 | 0x20000, 32, 0xFFFFFFFF, 0, 0, 0, 41},
    };
    for (const auto& c : cases) {
        DDSHeader h;
        h.pixelFlags = c.flags;
        h.bitCount = c.bits;
        h.masks[0] = c.r;
        h.masks[1] = c.g;
        h.masks[2] = c.b;
        h.masks[3] = c.a;
        // A layout that matches no row is not a decoding failure: decode still expects success,
        // and only the format is 0.
        EXPECT_EQ(decode(h).format, c.dxgi) << "flags " << c.flags << " bits " << c.bits << " r " << c.r;
    }
}

// Checks how the texture type is chosen, first from the extension header and then from the legacy
// capability bits, and where a file becomes too short for its headers.
TEST(DDSHeader, TypesSizesAndExtensionHeader) {
    DDSHeader h;
    // Zero in these three fields is read as 1, so later size calculations work with at least one
    // texel and one level.
    h.width = 0;
    h.height = 0;
    h.mipCount = 0;
    DDSDescriptor d = decode(h);
    EXPECT_EQ(d.width, 1u);
    EXPECT_EQ(d.height, 1u);
    EXPECT_EQ(d.mipCount, 1u);

    DDSHeader dx;
    dx.dx10 = true;
    // 98 is BC7: 128 bits for a 4x4 block, which is 16 bytes per block or 8 bits per texel.
    dx.dxgiFormat = 98;
    d = decode(dx);
    EXPECT_EQ(d.format, 98u);
    // The 128 bytes of the plain header plus the 20 of the DX10 extension.
    EXPECT_EQ(d.headerSize, 148u);
    EXPECT_EQ(d.type, DDSType::Texture2D);
    EXPECT_EQ(d.bitsPerPixelOrBlock, 128u);
    EXPECT_EQ(d.blockWidth, 4u);
    EXPECT_EQ(d.blockHeight, 4u);
    // In the extension header 2, 3 and 4 stand for one, two and three dimensions.
    dx.dimension = 2;
    EXPECT_EQ(decode(dx).type, DDSType::Texture1D);
    dx.dimension = 4;
    EXPECT_EQ(decode(dx).type, DDSType::Volume);
    dx.dimension = 3;
    // The cube bit turns a two-dimensional resource into a cube.
    dx.miscFlags = 0x4;
    EXPECT_EQ(decode(dx).type, DDSType::Cube);
    // A dimension outside the known values falls back to a 2D texture and is not an error.
    dx.dimension = 7;
    dx.miscFlags = 0;
    EXPECT_EQ(decode(dx).type, DDSType::Texture2D);

    // Without the FourCC flag the DX10 code is ignored and the masks decide.
    DDSHeader noFlag;
    noFlag.fourCC = code4("DX10");
    noFlag.pixelFlags = 0x40;
    noFlag.bitCount = 32;
    noFlag.masks[0] = 0xFF;
    noFlag.masks[1] = 0xFF00;
    noFlag.masks[2] = 0xFF0000;
    noFlag.masks[3] = 0xFF000000;
    d = decode(noFlag);
    EXPECT_EQ(d.format, 28u);
    EXPECT_EQ(d.headerSize, 128u);

    DDSHeader cube;
    // 0x200 marks a cube and 0xFC00 holds its six face bits, 0x400 to 0x8000. Dropping 0x8000
    // leaves 0x7C00, and such a cube fails in the header decoder already.
    cube.caps2 = 0x200 | 0xFC00;
    EXPECT_EQ(decode(cube).type, DDSType::Cube);
    cube.caps2 = 0x200 | 0x7C00; // a face missing
    decode(cube, false);
    DDSHeader volume;
    volume.caps2 = 0x200000;
    EXPECT_EQ(decode(volume).type, DDSType::Volume);
    DDSHeader depth;
    // The depth flag in the main header flags is enough to make a volume, even without the volume
    // bit in caps2.
    depth.headerFlags = 0x800000;
    EXPECT_EQ(decode(depth).type, DDSType::Volume);

    std::vector<uint8_t> bad = makeDDS(DDSHeader{}, {});
    // Changes the last byte of the four-byte signature, so a comparison of only the first three
    // would let it through.
    bad[3] = 'X';
    EXPECT_FALSE(decodeDDSHeader(bad.data(), bad.size(), d));
    const auto shortFile = makeDDS(DDSHeader{}, {});
    // One byte less than the 128-byte header. The buffer itself is whole; only the size passed in
    // is shorter, and the decoder has to go by that.
    EXPECT_FALSE(decodeDDSHeader(shortFile.data(), 127, d));
    const auto shortDX10 = makeDDS(dx, {});
    // The file has the plain header but is one byte short of the 148 that the extension needs.
    EXPECT_FALSE(decodeDDSHeader(shortDX10.data(), 147, d));
}

// Sample pairs first, then a sweep over the low codes that proves the mapping is one to one. DXGI
// formats without a counterpart, and codes far out of range such as 0xFFFFFFFF, must give UNKNOWN
// and not index past a table.
TEST(DDSFormats, RenderFormatsByName) {
    const struct {
        uint32_t dxgi;
        F format;
    } cases[] = {
        {1, F::R32G32B32A32_TYPELESS}, {2, F::R32G32B32A32_FLOAT}, {6, F::R32G32B32_FLOAT},
        {10, F::R16G16B16A16_FLOAT}, {16, F::R32G32_FLOAT}, {18, F::R32G32_SINT},
        {27, F::R8G8B8A8_TYPELESS}, {28, F::R8G8B8A8_UNORM}, {31, F::R8G8B8A8_SNORM},
        {35, F::R16G16_UNORM}, {40, F::D32_FLOAT}, {41, F::R32_FLOAT}, {42, F::R32_UINT},
        {49, F::R8G8_UNORM}, {54, F::R16_FLOAT}, {55, F::D16_UNORM}, {57, F::R16_UINT},
        {61, F::R8_UNORM}, {62, F::R8_UINT}, {64, F::R8_SINT}, {71, F::BC1_UNORM},
        {72, F::BC1_UNORM_SRGB}, {74, F::BC2_UNORM}, {77, F::BC3_UNORM}, {80, F::BC4_UNORM},
        {81, F::BC4_SNORM}, {83, F::BC5_UNORM}, {84, F::BC5_SNORM}, {87, F::B8G8R8A8_UNORM},
        {95, F::BC6H_UF16}, {96, F::BC6H_SF16}, {98, F::BC7_UNORM}, {99, F::BC7_UNORM_SRGB},
        // No render format.
        {0, F::UNKNOWN}, {19, F::UNKNOWN}, {20, F::UNKNOWN}, {24, F::UNKNOWN}, {29, F::UNKNOWN},
        {44, F::UNKNOWN}, {65, F::UNKNOWN}, {85, F::UNKNOWN}, {86, F::UNKNOWN}, {88, F::UNKNOWN},
        {91, F::UNKNOWN}, {107, F::UNKNOWN}, {115, F::UNKNOWN}, {150, F::UNKNOWN}, {0xFFFFFFFF, F::UNKNOWN},
    };
    for (const auto& c : cases) EXPECT_EQ(toRenderFormat(c.dxgi), c.format) << "DXGI " << c.dxgi;

    // Every named render format but the one DXGI spells differently is reached exactly once.
    std::set<uint32_t> reached;
    // Counts the DXGI codes with a render format, while the set counts the distinct results. Both
    // being 73 means that no two codes lead to the same format.
    int mapped = 0;
    for (uint32_t dxgi = 0; dxgi < 256; dxgi++) {
        const F f = toRenderFormat(dxgi);
        if (f == F::UNKNOWN) continue;
        mapped++;
        reached.insert(uint32_t(f));
    }
    EXPECT_EQ(mapped, 73);
    EXPECT_EQ(reached.size(), 73u);
    // DXGI has D32_FLOAT_S8X24_UINT as code 20, which the table above expects to be UNKNOWN.
    EXPECT_EQ(reached.count(uint32_t(F::D32_FLOAT_S8_UINT)), 0u);
}

// The bit count is per texel where the block size is 1 and per block where it is 4. BC1 (71) has
// 64 bits for 16 texels, 4 bits each, while RGBA8 (28) has 32 bits for one. Code 0 answers 32 bits
// and a 1x1 block, so dividing by the block size stays possible for an unknown format.
TEST(DDSFormats, BitsAndBlockSizes) {
    const struct {
        uint32_t dxgi, bits, block;
    } cases[] = {
        {0, 32, 1},   {2, 128, 1}, {6, 96, 1},   {10, 64, 1},  {24, 32, 1},  {28, 32, 1},  {49, 16, 1},
        {56, 16, 1},  {61, 8, 1},  {65, 8, 1},   {66, 1, 1},   {70, 64, 4},  {71, 64, 4},  {74, 128, 4},
        {77, 128, 4}, {80, 64, 4}, {81, 64, 4},  {83, 128, 4}, {85, 16, 1},  {87, 32, 1},  {95, 128, 4},
        {98, 128, 4}, {99, 128, 4}, {103, 12, 1}, {107, 32, 1}, {115, 16, 1}, {116, 32, 1}, {133, 128, 1},
        {187, 128, 1}, {188, 32, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(getDDSBitsPerPixelOrBlock(c.dxgi), c.bits) << "DXGI " << c.dxgi;
        // Zero is no valid answer, so a code for which the function leaves its outputs unset fails
        // the comparison.
        uint32_t bw = 0, bh = 0;
        getDDSBlockSize(c.dxgi, bw, bh);
        EXPECT_EQ(bw, c.block) << "DXGI " << c.dxgi;
        EXPECT_EQ(bh, c.block) << "DXGI " << c.dxgi;
    }
}

// The source side describes the file as stored, tightly packed. The staging side describes the
// padded image with the row pitch and offsets the upload needs. The chain is 32 + 8 + 8 = 48
// bytes, so with the 128-byte header the source ends at 176.
TEST(DDSLayoutTest, PaddedBlockChainAndRowPitches) {
    DDSHeader h;
    h.width = 6;
    h.height = 6;
    h.mipCount = 3;
    h.pixelFlags = 0x4;
    h.fourCC = code4("DXT1");
    const auto file = makeDDS(h, std::vector<uint8_t>(48, 0));
    DDSDescriptor d;
    ASSERT_TRUE(decodeDDSHeader(file.data(), file.size(), d));
    DDSLayout layout;
    ASSERT_TRUE(computeDDSLayout(d, file.size(), layout));
    EXPECT_EQ(layout.paddedWidth, 8u);
    EXPECT_EQ(layout.paddedHeight, 8u);
    EXPECT_EQ(layout.renderFormat, F::BC1_UNORM);
    ASSERT_EQ(layout.levels.size(), 3u);
    // Levels of 6x6, 3x3, 1x1 texels: 2x2, 1x1, 1x1 blocks of 8 bytes.
    const uint64_t sourceOffsets[] = {128, 160, 168};
    // Level 0 has two rows of 256 bytes and ends at 512. Level 1 has one row and ends at 768,
    // which rounds up to 1024, so level offsets are multiples of 512. The end of the last level is
    // not rounded: 1024 + 256 gives the 1280 expected below.
    const uint64_t stagingOffsets[] = {0, 512, 1024};
    // Extents are halved from the padded 8x8 and not from the file's 6x6, which would give 6, 3
    // and 1.
    const uint32_t extents[] = {8, 4, 2};
    const uint32_t rows[] = {2, 1, 1};
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(layout.levels[i].sourceOffset, sourceOffsets[i]) << i;
        EXPECT_EQ(layout.levels[i].stagingOffset, stagingOffsets[i]) << i;
        EXPECT_EQ(layout.levels[i].stagingPitch, 256u) << i;
        EXPECT_EQ(layout.levels[i].width, extents[i]) << i;
        EXPECT_EQ(layout.levels[i].height, extents[i]) << i;
        EXPECT_EQ(layout.levels[i].stagingRows, rows[i]) << i;
    }
    // Two blocks of 8 bytes; the remaining 240 bytes of the staging row are padding.
    EXPECT_EQ(layout.levels[0].sourceRowBytes, 16u);
    EXPECT_EQ(layout.sourceEnd, 176u);
    EXPECT_EQ(layout.stagingSize, 1280u);
    // One byte short of the chain is refused.
    EXPECT_FALSE(computeDDSLayout(d, 175, layout));
}

// A level of the padded image can be one block wider than the file's level:
// its staging rows are wide enough for the copy, and the extra column is zero.
TEST(DDSLayoutTest, PaddedLevelsOneBlockWiderThanTheFile) {
    const struct {
        const char* name;
        uint32_t dxgi, width, blockBytes;
        uint32_t paddedWidth;  // of the second level
        uint64_t fileRowBytes; // the file's second level: width / 2 texels
        uint64_t stagingPitch; // the padded level's blocks, rounded up to 256 bytes
    } cases[] = {
        {"BC7 257 wide", 98, 257, 16, 130, 32 * 16, 768},     // 33 blocks padded, 32 in the file
        {"BC1 513 wide", 71, 513, 8, 258, 64 * 8, 768},       // 65 and 64
        {"BC3 1025 wide", 77, 1025, 16, 514, 128 * 16, 2304}, // 129 and 128
    };
    for (const auto& c : cases) {
        DDSHeader h;
        h.width = c.width;
        h.height = 4;
        h.mipCount = 2;
        h.dx10 = true;
        h.dxgiFormat = c.dxgi;
        // For the BC7 case level 0 is (257 + 3) / 4 = 65 blocks, 1040 bytes, in one block row as
        // the height is 4. The file's second level is 128 texels, 32 blocks or 512 bytes. The
        // padded one is 260 / 2 = 130 texels, which takes 33 blocks or 528 bytes, hence a pitch of
        // 768.
        const uint64_t level0 = (c.width + 3) / 4 * c.blockBytes, level1 = c.fileRowBytes;
        std::vector<uint8_t> data(level0 + level1, 0x5A);
        const auto file = makeDDS(h, data);
        DDSDescriptor d;
        ASSERT_TRUE(decodeDDSHeader(file.data(), file.size(), d)) << c.name;
        DDSLayout layout;
        ASSERT_TRUE(computeDDSLayout(d, file.size(), layout)) << c.name;
        ASSERT_EQ(layout.levels.size(), 2u) << c.name;
        const DDSLevel& level = layout.levels[1];
        EXPECT_EQ(level.width, c.paddedWidth) << c.name;
        EXPECT_EQ(level.sourceRowBytes, c.fileRowBytes) << c.name;
        EXPECT_EQ(level.stagingPitch, c.stagingPitch) << c.name;
        // Filled with a value that is neither the source's 0x5A nor zero, so the zeros expected
        // below can only have been written by fillDDSStaging.
        std::vector<uint8_t> staging(layout.stagingSize, 0xEE);
        fillDDSStaging(layout, file.data(), staging.data());
        const uint8_t* row = staging.data() + level.stagingOffset;
        // The last byte that the file supplies has to be copied; the loop after it covers the one
        // extra block, bytes 512 to 527 in the BC7 case.
        EXPECT_EQ(row[c.fileRowBytes - 1], 0x5A) << c.name;
        for (uint64_t i = c.fileRowBytes; i < c.fileRowBytes + c.blockBytes; i++) {
            ASSERT_EQ(row[i], 0) << c.name << " byte " << i;
        }
    }
}

// A hostile or unsupported file: setDDS refuses it before it touches the device
// (null here) or the upload slot.
TEST(DDSRefusal, HostileFilesAreRefusedBeforeAnyWork) {
    // The base header is a valid 8x8 BC1 image: 2x2 blocks of 8 bytes, exactly the 32 bytes in
    // bc1Data. The cases start from it and change what they are named for.
    DDSHeader bc1;
    bc1.width = 8;
    bc1.height = 8;
    bc1.pixelFlags = 0x4;
    bc1.fourCC = code4("DXT1");
    const std::vector<uint8_t> bc1Data(32, 0x5A);

    struct Case {
        const char* name;
        std::vector<uint8_t> file;
    };
    std::vector<Case> cases;
    // Takes the change as auto because each lambda has its own type. The header is copied first,
    // so one case cannot leak its edits into the next.
    auto with = [&](const char* name, auto change, std::vector<uint8_t> data) {
        DDSHeader h = bc1;
        change(h);
        cases.push_back({name, makeDDS(h, data)});
    };
    // For cases that differ only in their data.
    auto same = [](DDSHeader&) {};
    std::vector<uint8_t> shortByOne(bc1Data.begin(), bc1Data.end() - 1);
    with("one byte short", same, shortByOne);
    with("header only", same, {});
    // One above the largest accepted side of 16384.
    with("too wide", [](DDSHeader& h) { h.width = 16385; }, bc1Data);
    with("too tall", [](DDSHeader& h) { h.height = 16385; }, bc1Data);
    with("4G wide, chain wraps in 32 bits",
         [](DDSHeader& h) {
             // One level is 0x3FFFFFFC blocks wide and 4 high, at 8 bytes 0x7FFFFFF80 in total.
             // With the 128-byte header it ends at 0x800000000, which is 0 in 32 bits and would
             // seem to fit in any file. The sums therefore need 64 bits, or the size check has to
             // come first.
             h.width = 0xFFFFFFF0;
             h.height = 0x10;
         },
         bc1Data);
    // An 8x8 image has four levels: 8, 4, 2 and 1. The 4096 bytes are ample for a fifth, so a lack
    // of data is not the reason for the refusal.
    with("more mips than the size allows", [](DDSHeader& h) { h.mipCount = 5; }, std::vector<uint8_t>(4096, 0));
    // The masks decode to DXGI 88, which has no render format. All 8 * 8 * 4 = 256 bytes are
    // there, so the format is what stops it.
    with("no render format (B8G8R8X8)",
         [](DDSHeader& h) {
             h.pixelFlags = 0x40;
             h.bitCount = 32;
             h.masks[0] = 0xFF0000;
             h.masks[1] = 0xFF00;
             h.masks[2] = 0xFF;
         },
         std::vector<uint8_t>(256, 0));
    with("unknown FourCC", [](DDSHeader& h) { h.fourCC = code4("ZZZZ"); }, bc1Data);
    // 0x200 plus all six face bits. The header decodes as a cube and the data for six faces is
    // present, so it is setDDS that turns cubes away.
    with("legacy cube", [](DDSHeader& h) { h.caps2 = 0xFE00; }, std::vector<uint8_t>(32 * 6, 0));
    // The face bit 0x1000 is missing, so this one already fails in the header decoder.
    with("cube missing a face", [](DDSHeader& h) { h.caps2 = 0xEE00; }, std::vector<uint8_t>(32 * 6, 0));
    with("volume", [](DDSHeader& h) { h.caps2 = 0x200000; }, bc1Data);
    // Both slices of 32 bytes are present, which leaves the array size as the reason to refuse.
    with("DX10 array", [](DDSHeader& h) {
        h.dx10 = true;
        h.dxgiFormat = 71;
        h.arraySize = 2;
    }, std::vector<uint8_t>(64, 0));
    with("DX10 cube", [](DDSHeader& h) {
        h.dx10 = true;
        h.dxgiFormat = 71;
        h.miscFlags = 0x4;
    }, std::vector<uint8_t>(32 * 6, 0));
    with("DX10 ASTC", [](DDSHeader& h) {
        h.dx10 = true;
        h.dxgiFormat = 134;
    }, std::vector<uint8_t>(1024, 0));
    // The 256 bytes fill an 8x8 RGBA8 image. The contradiction between one dimension and a height
    // of 8 is what counts.
    with("DX10 one-dimensional but 8 tall", [](DDSHeader& h) {
        h.dx10 = true;
        h.dxgiFormat = 28;
        h.dimension = 2;
    }, std::vector<uint8_t>(256, 0));
    // The height is now consistent, but a block-compressed format cannot be one-dimensional.
    with("DX10 one-dimensional BC1", [](DDSHeader& h) {
        h.height = 1;
        h.dx10 = true;
        h.dxgiFormat = 71;
        h.dimension = 2;
    }, std::vector<uint8_t>(64, 0));
    std::vector<uint8_t> truncatedHeader = makeDDS(bc1, bc1Data);
    // Cut inside the 128-byte header, so no field of it may be relied on.
    truncatedHeader.resize(100);
    cases.push_back({"truncated header", truncatedHeader});

    for (const Case& c : cases) {
        Texture texture;
        std::unique_ptr<grael::RenderBuffer> upload;
        // The device arguments are null, so a file that got past the checks would be likely to
        // crash here instead of failing quietly. The checks after it make sure that a refusal
        // leaves the texture and the upload slot as they were.
        EXPECT_FALSE(texture.setDDS(nullptr, nullptr, c.file.data(), c.file.size(), upload)) << c.name;
        EXPECT_EQ(texture.texture, nullptr) << c.name;
        EXPECT_EQ(upload, nullptr) << c.name;
        EXPECT_EQ(texture.memorySize, 0u) << c.name;
        std::unique_ptr<grael::RenderBuffer> none;
        // The same file through the general loader, which reports a refusal as a null texture.
        EXPECT_EQ(loadReplacementTexture(nullptr, nullptr, c.file, none), nullptr) << c.name;
    }
}

// makePNGClaiming writes a header with the given size over the data of a tiny image, so large
// claims can be tested without large files.
TEST(PNGFrontEnd, SizesAreCappedBeforeDecoding) {
    uint32_t w = 0, h = 0;
    const auto ok = makePNGClaiming(300, 200);
    EXPECT_TRUE(readPNGSize(ok.data(), ok.size(), w, h));
    EXPECT_EQ(w, 300u);
    EXPECT_EQ(h, 200u);
    const struct {
        uint32_t w, h;
    } refused[] = {{16385, 1}, {1, 16385}, {0x7FFFFFFF, 1}, {9000, 9000}, {16384, 16384}, {0, 5}};
    for (const auto& c : refused) {
        const auto png = makePNGClaiming(c.w, c.h);
        EXPECT_FALSE(readPNGSize(png.data(), png.size(), w, h)) << c.w << "x" << c.h;
        std::vector<uint8_t> pixels;
        EXPECT_FALSE(decodePNG(png.data(), png.size(), pixels, w, h)) << c.w << "x" << c.h;
        // The output is still empty, so nothing was allocated for the claimed size.
        EXPECT_TRUE(pixels.empty());
        std::unique_ptr<grael::RenderBuffer> upload;
        EXPECT_EQ(loadReplacementTexture(nullptr, nullptr, png, upload), nullptr);
    }
    // A claimed size within the caps whose data is the 1x1 image's: the decoder fails.
    std::vector<uint8_t> pixels;
    EXPECT_FALSE(decodePNG(ok.data(), ok.size(), pixels, w, h));
    // The signature's start and then nothing a decoder accepts.
    std::vector<uint8_t> fake = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
    std::unique_ptr<grael::RenderBuffer> upload;
    EXPECT_EQ(loadReplacementTexture(nullptr, nullptr, fake, upload), nullptr);
    // Truncated real file.
    const auto real = makePNG(4, 4, randomBytes(64, 3), PNG_COLOR_TYPE_RGBA);
    for (size_t n : {size_t(0), size_t(4), size_t(20), real.size() / 2}) {
        std::vector<uint8_t> cut(real.begin(), real.begin() + n);
        EXPECT_EQ(loadReplacementTexture(nullptr, nullptr, cut, upload), nullptr) << n;
    }
    // A signature that is neither DDS nor PNG.
    EXPECT_EQ(loadReplacementTexture(nullptr, nullptr, {'G', 'I', 'F', '8', '9', 'a'}, upload), nullptr);
}

// 16384 * 4096 * 4 and 8192 * 4096 * 8 are both exactly 256 MiB and the limit includes that value;
// one more row or column goes over it. The 1x1 case shows that 16-bit depth in itself is accepted.
TEST(PNGFrontEnd, SixteenBitImagesAreCappedAtTheirStoredDepth) {
    // 256 MiB of pixels: 16384 x 4096 at 8 bits a channel, 8192 x 4096 at 16.
    const struct {
        uint32_t w, h;
        uint8_t depth;
        bool accepted;
    } cases[] = {{16384, 4096, 8, true},   {16384, 4096, 16, false}, {8192, 4096, 16, true},
                 {8192, 4097, 16, false},  {4096, 8193, 16, false},  {1, 1, 16, true}};
    for (const auto& c : cases) {
        const auto png = makePNGClaiming(c.w, c.h, c.depth);
        uint32_t w = 0, h = 0;
        EXPECT_EQ(readPNGSize(png.data(), png.size(), w, h), c.accepted) << c.w << "x" << c.h << "x" << int(c.depth);
    }
}

TEST(PNGFrontEnd, ImageDataBeyondTheHeaderIsRefusedBeforeDecoding) {
    // A 1 x 1 image needs 5 bytes of data; 64 MiB of deflated zeros would make
    // stb_image grow its buffer that far.
    std::vector<uint8_t> pixels;
    uint32_t w = 0, h = 0;
    const auto bomb = makePNGDataBomb(64u << 20);
    // Checks the fixture: the file is small, so a limit on the file's size would not catch it.
    EXPECT_LT(bomb.size(), 128u << 10);
    EXPECT_FALSE(decodePNG(bomb.data(), bomb.size(), pixels, w, h));
    std::unique_ptr<grael::RenderBuffer> upload;
    EXPECT_EQ(loadReplacementTexture(nullptr, nullptr, bomb, upload), nullptr);
    // The same construction with just the data the image needs decodes.
    const auto exact = makePNGDataBomb(5);
    ASSERT_TRUE(decodePNG(exact.data(), exact.size(), pixels, w, h));
    EXPECT_EQ(pixels, (std::vector<uint8_t>{0, 0, 0, 0}));
    // A chunk length past the end of the file.
    auto longChunk = exact;
    // 33 is the 8-byte signature plus 25 bytes of IHDR chunk: length, type, 13 bytes of data and
    // CRC. With 0x0F on top the length is at least 251,658,240.
    longChunk[33] = 0x0F; // IDAT's length, big-endian, right after IHDR
    EXPECT_FALSE(decodePNG(longChunk.data(), longChunk.size(), pixels, w, h));
    // A chunk header whose length runs past the end, at the very end of the file
    // or after the compressed stream has ended: stb_image would size its buffer
    // from the length (808 MB, 2 GiB) before finding the data missing.
    std::vector<uint8_t> cutHeader(exact.begin(), exact.begin() + 33); // signature and IHDR
    cutHeader.insert(cutHeader.end(), {0x30, 0x30, 0x6F, 0x66, 'I', 'D', 'A', 'T'});
    // The IEND chunk has no data, so it is 12 bytes of length, type and CRC.
    std::vector<uint8_t> afterTheStream(exact.begin(), exact.end() - 12); // all but IEND
    // The length is 0x40000000, 1 GiB. A buffer that grows by doubling and already holds the first
    // chunk's bytes needs slightly more than that and ends up at 2 GiB.
    afterTheStream.insert(afterTheStream.end(), {0x40, 0, 0, 0, 'I', 'D', 'A', 'T'});
    for (const auto* file : {&cutHeader, &afterTheStream}) {
#ifdef PRISMO_ALLOCATION_HOOKS
        // Static, so the hooks go in once though the loop runs twice. The installer returns 0 on
        // failure, and without this check a missing hook would leave the maximum at 0 and pass
        // unnoticed.
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(recordAllocation, ignoreFree) != 0;
        EXPECT_TRUE(installed);
        largestAllocation = 0;
        recordingAllocations = true;
#endif
        EXPECT_FALSE(decodePNG(file->data(), file->size(), pixels, w, h)) << file->size();
#ifdef PRISMO_ALLOCATION_HOOKS
        // Stopped before the next assertion, so that what the test framework allocates is not
        // counted.
        recordingAllocations = false;
        // The files are tiny, so a block of 1 MiB or more could only have been sized from the
        // false chunk length.
        EXPECT_LT(largestAllocation.load(), size_t(1) << 20) << file->size();
#endif
    }
    // Interlaced files carry more data than plain ones and still decode exactly.
    const auto rgba = randomBytes(33 * 17 * 4, 9);
    // Interlacing stores the image in several passes, and each row of a pass has its own filter
    // byte. A data limit computed for plain rows would be too low here. 33 and 17 are not
    // multiples of 8, so the passes also end in partial cells.
    const auto interlaced = makePNG(33, 17, rgba, PNG_COLOR_TYPE_RGBA, true);
    ASSERT_TRUE(decodePNG(interlaced.data(), interlaced.size(), pixels, w, h));
    EXPECT_EQ(pixels, rgba);
}

} // namespace
} // namespace Prismo::test
