/*
 * Reads the header of a DDS texture file and plans how its mip levels go into a staging buffer.
 * decodeDDSHeader turns the header into a descriptor with a DXGI format number, looking it up in
 * tables when the file has no DX10 header. computeDDSLayout checks the descriptor and works out
 * offsets and pitches on both sides, and fillDDSStaging copies the rows. Each step relies on the
 * one before having succeeded. A format without an entry in kRenderFormats can pass the header
 * step but gets no layout.
 */
#include "replacement/dds_format.h"

#include "prismo/texture/texture.h"

#include <algorithm>
#include <cstring>

#include "math/bytes.h"

namespace Prismo {

namespace {

// Packs the characters with the first in the lowest byte, the way le32 reads them from the file:
// "DXT1" becomes 0x31545844. The array size of 5 counts the terminating zero.
constexpr u32 fourCC(const char (&c)[5]) {
    return u32(u8(c[0])) | (u32(u8(c[1])) << 8) | (u32(u8(c[2])) << 16) | (u32(u8(c[3])) << 24);
}

constexpr u32 kFlagDepth = 0x800000;
constexpr u32 kPixelAlpha = 0x2;
constexpr u32 kPixelFourCC = 0x4;
constexpr u32 kPixelRGB = 0x40;
constexpr u32 kPixelLuminance = 0x20000;
constexpr u32 kPixelBumpDuDv = 0x80000;
constexpr u32 kCaps2Cube = 0x200;
// The cube flag 0x200 together with the six face flags 0x400 to 0x8000.
constexpr u32 kCaps2CubeAllFaces = 0xFE00;
constexpr u32 kCaps2Volume = 0x200000;
constexpr u32 kDX10MiscCube = 0x4;

struct FourCCFormat {
    u32 code;
    u32 dxgi;
};

// Maps the four-character field to a DXGI format. The field can also hold a plain number: 116
// gives format 2, R32G32B32A32_FLOAT. DXT2 and DXT4 share the formats of DXT3 and DXT5, so the
// premultiplied alpha that sets them apart is not kept.
constexpr FourCCFormat kFourCCFormats[] = {
    {fourCC("DXT1"), 71}, {fourCC("DXT2"), 74}, {fourCC("DXT3"), 74}, {fourCC("DXT4"), 77},
    {fourCC("DXT5"), 77}, {fourCC("ATI1"), 80}, {fourCC("BC4U"), 80}, {fourCC("BC4S"), 81},
    {fourCC("ATI2"), 83}, {fourCC("BC5U"), 83}, {fourCC("BC5S"), 84}, {fourCC("RGBG"), 68},
    {fourCC("GRGB"), 69}, {fourCC("YUY2"), 107}, {23, 85}, {25, 86}, {26, 115}, {28, 61}, {31, 24},
    {36, 11}, {110, 13}, {111, 54}, {112, 34}, {113, 10}, {114, 41}, {115, 16}, {116, 2},
};

constexpr u32 kAny = 0xFFFFFFFF; // a mask the row does not look at

// A row matches when the flag and bit count are equal and each mask is equal or kAny. A mask of 0
// is a real condition: it is what separates format 88, without alpha, from 87.
struct MaskFormat {
    u32 flag;
    u32 bits;
    u32 r, g, b, a;
    u32 dxgi;
};

// First match wins, in the order of the pixel-format flags.
constexpr MaskFormat kMaskFormats[] = {
    {kPixelRGB, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 86},
    {kPixelRGB, 16, 0xF800, 0x7E0, 0x1F, 0, 85},
    {kPixelRGB, 16, 0xF00, 0xF0, 0xF, 0xF000, 115},
    {kPixelRGB, 24, 0xFF0000, 0xFF00, 0xFF, kAny, 88},
    {kPixelRGB, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 28},
    {kPixelRGB, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 87},
    {kPixelRGB, 32, 0xFF0000, 0xFF00, 0xFF, 0, 88},
    {kPixelRGB, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 24},
    {kPixelRGB, 32, 0xFFFF, 0xFFFF0000, 0, 0, 35},
    {kPixelRGB, 32, 0xFFFFFFFF, 0, 0, 0, 41},
    {kPixelLuminance, 8, 0xFF, 0, 0, 0, 61},
    {kPixelLuminance, 8, 0xFF, 0, 0, 0xFF00, 49},
    {kPixelLuminance, 16, 0xFFFF, 0, 0, 0, 56},
    {kPixelLuminance, 16, 0xFF, 0, 0, 0xFF00, 49},
    {kPixelAlpha, 8, kAny, kAny, kAny, kAny, 65},
    {kPixelBumpDuDv, 16, 0xFF, 0xFF00, 0, 0, 51},
    {kPixelBumpDuDv, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 31},
    {kPixelBumpDuDv, 32, 0xFFFF, 0xFFFF0000, 0, 0, 37},
};

bool maskMatches(u32 want, u32 have) {
    return want == kAny || want == have;
}

// Expects a pointer to the pixel format's flags, past its size field, and returns 0 when no row
// matches. Flags are tried in a fixed order, so a header with several of them set takes the first
// one that finds a row.
u32 formatFromMasks(const u8* pf) {
    const u32 flags = le32(pf + 0);
    const u32 bits = le32(pf + 8);
    const u32 r = le32(pf + 12), g = le32(pf + 16), b = le32(pf + 20), a = le32(pf + 24);
    for (u32 flag : {kPixelRGB, kPixelLuminance, kPixelAlpha, kPixelBumpDuDv}) {
        if ((flags & flag) == 0) continue;
        for (const MaskFormat& m : kMaskFormats) {
            if (m.flag != flag || m.bits != bits) continue;
            if (maskMatches(m.r, r) && maskMatches(m.g, g) && maskMatches(m.b, b) && maskMatches(m.a, a)) {
                return m.dxgi;
            }
        }
    }
    return 0;
}

using F = grael::RenderFormat;

struct NamedFormat {
    u32 dxgi;
    F format;
};

// DXGI numbers of the formats that grael names alike.
constexpr NamedFormat kRenderFormats[] = {
    {1, F::R32G32B32A32_TYPELESS}, {2, F::R32G32B32A32_FLOAT}, {3, F::R32G32B32A32_UINT},
    {4, F::R32G32B32A32_SINT}, {5, F::R32G32B32_TYPELESS}, {6, F::R32G32B32_FLOAT},
    {7, F::R32G32B32_UINT}, {8, F::R32G32B32_SINT}, {9, F::R16G16B16A16_TYPELESS},
    {10, F::R16G16B16A16_FLOAT}, {11, F::R16G16B16A16_UNORM}, {12, F::R16G16B16A16_UINT},
    {13, F::R16G16B16A16_SNORM}, {14, F::R16G16B16A16_SINT}, {15, F::R32G32_TYPELESS},
    {16, F::R32G32_FLOAT}, {17, F::R32G32_UINT}, {18, F::R32G32_SINT},
    {27, F::R8G8B8A8_TYPELESS}, {28, F::R8G8B8A8_UNORM}, {30, F::R8G8B8A8_UINT},
    {31, F::R8G8B8A8_SNORM}, {32, F::R8G8B8A8_SINT}, {33, F::R16G16_TYPELESS},
    {34, F::R16G16_FLOAT}, {35, F::R16G16_UNORM}, {36, F::R16G16_UINT},
    {37, F::R16G16_SNORM}, {38, F::R16G16_SINT}, {39, F::R32_TYPELESS},
    {40, F::D32_FLOAT}, {41, F::R32_FLOAT}, {42, F::R32_UINT},
    {43, F::R32_SINT}, {48, F::R8G8_TYPELESS}, {49, F::R8G8_UNORM},
    {50, F::R8G8_UINT}, {51, F::R8G8_SNORM}, {52, F::R8G8_SINT},
    {53, F::R16_TYPELESS}, {54, F::R16_FLOAT}, {55, F::D16_UNORM},
    {56, F::R16_UNORM}, {57, F::R16_UINT}, {58, F::R16_SNORM},
    {59, F::R16_SINT}, {60, F::R8_TYPELESS}, {61, F::R8_UNORM},
    {62, F::R8_UINT}, {63, F::R8_SNORM}, {64, F::R8_SINT},
    {70, F::BC1_TYPELESS}, {71, F::BC1_UNORM}, {72, F::BC1_UNORM_SRGB},
    {73, F::BC2_TYPELESS}, {74, F::BC2_UNORM}, {75, F::BC2_UNORM_SRGB},
    {76, F::BC3_TYPELESS}, {77, F::BC3_UNORM}, {78, F::BC3_UNORM_SRGB},
    {79, F::BC4_TYPELESS}, {80, F::BC4_UNORM}, {81, F::BC4_SNORM},
    {82, F::BC5_TYPELESS}, {83, F::BC5_UNORM}, {84, F::BC5_SNORM},
    {87, F::B8G8R8A8_UNORM}, {94, F::BC6H_TYPELESS}, {95, F::BC6H_UF16},
    {96, F::BC6H_SF16}, {97, F::BC7_TYPELESS}, {98, F::BC7_UNORM},
    {99, F::BC7_UNORM_SRGB},
};

// The two ranges are BC1 to BC5 and BC6H to BC7, including their typeless and sRGB variants.
bool isBlockCompressed(u32 dxgi) {
    return (dxgi >= 70 && dxgi <= 84) || (dxgi >= 94 && dxgi <= 99);
}

u64 ceilDiv(u64 a, u64 b) {
    return (a + b - 1) / b;
}

} // namespace

// Gives bits per block for block-compressed formats and bits per pixel for plain ones. The tests
// run upwards and each relies on those before it: 71 passes 69 and stops at 72, giving 64 bits for
// a BC1 block. The ASTC range has to come first, since numbers above 115 otherwise count as
// unknown and give 32.
u32 getDDSBitsPerPixelOrBlock(u32 f) {
    if (f >= 133 && f <= 187) return 128; // ASTC blocks
    if (f == 0 || f > 115) return 32;
    if (f <= 4) return 128;
    if (f <= 8) return 96;
    if (f <= 22) return 64;
    if (f <= 47) return 32;
    if (f <= 59) return 16;
    if (f <= 65) return 8;
    if (f == 66) return 1;
    if (f <= 69) return 32;
    if (f <= 72) return 64;  // BC1
    if (f <= 78) return 128; // BC2, BC3
    if (f <= 81) return 64;  // BC4
    if (f <= 84) return 128; // BC5
    if (f <= 86) return 16;
    if (f <= 93) return 32;
    if (f <= 99) return 128; // BC6H, BC7
    switch (f) {
    case 100: case 101: case 107: return 32;
    case 102: case 108: case 109: return 64;
    case 103: case 106: case 110: return 12;
    case 104: case 105: return 24;
    case 111: case 112: case 113: return 8;
    default: return 16; // 114 A8P8, 115 B4G4R4A4
    }
}

void getDDSBlockSize(u32 dxgiFormat, u32& blockWidth, u32& blockHeight) {
    const u32 size = isBlockCompressed(dxgiFormat) ? 4 : 1;
    blockWidth = size;
    blockHeight = size;
}

// Returns UNKNOWN for numbers without an entry, which is how computeDDSLayout turns a format down.
grael::RenderFormat toRenderFormat(u32 dxgiFormat) {
    for (const NamedFormat& n : kRenderFormats) {
        if (n.dxgi == dxgiFormat) return n.format;
    }
    return F::UNKNOWN;
}

// Returns false for a short buffer, a wrong signature, a cut-off DX10 header or a cube without all
// six faces. The descriptor is overwritten once the signature has matched, so after a later
// failure it holds partial values.
bool decodeDDSHeader(const u8* bytes, u64 byteCount, DDSDescriptor& d) {
    // 128 bytes are the 4-byte signature and the 124-byte header; the DX10 extension adds 20,
    // which makes 148.
    if (bytes == nullptr || byteCount < 128 || std::memcmp(bytes, "DDS ", 4) != 0) return false;
    d = DDSDescriptor{};
    // Some fields may be 0 in the file; a size or mip count of 0 is read as 1.
    d.width = std::max(le32(bytes + 16), 1u);
    d.height = std::max(le32(bytes + 12), 1u);
    d.mipCount = std::max(le32(bytes + 28), 1u);
    const u8* pf = bytes + 76;
    const u32 pixelFlags = le32(pf + 4);
    const u32 code = le32(bytes + 84);
    if ((pixelFlags & kPixelFourCC) != 0 && code == fourCC("DX10")) {
        if (byteCount < 148) return false;
        d.format = le32(bytes + 128);
        d.headerSize = 148;
        const u32 dimension = le32(bytes + 132);
        if (dimension == 4) {
            d.type = DDSType::Volume;
        } else if (dimension == 3) {
            d.type = (le32(bytes + 136) & kDX10MiscCube) != 0 ? DDSType::Cube : DDSType::Texture2D;
        } else if (dimension == 2) {
            d.type = DDSType::Texture1D;
        }
        d.arraySize = le32(bytes + 140);
    } else {
        d.headerSize = 128;
        if ((pixelFlags & kPixelFourCC) != 0) {
            // A code without a row leaves the format at the descriptor's default.
            for (const FourCCFormat& f : kFourCCFormats) {
                if (f.code == code) {
                    d.format = f.dxgi;
                    break;
                }
            }
        } else {
            // Skips the size field, since formatFromMasks counts its offsets from the flags.
            d.format = formatFromMasks(pf + 4);
        }
        const u32 caps2 = le32(bytes + 112);
        if ((caps2 & kCaps2Volume) != 0 || (le32(bytes + 8) & kFlagDepth) != 0) {
            d.type = DDSType::Volume;
        } else if ((caps2 & kCaps2Cube) != 0) {
            // A cube that lacks some of its faces is refused rather than read as a cube.
            if ((caps2 & kCaps2CubeAllFaces) != kCaps2CubeAllFaces) return false;
            d.type = DDSType::Cube;
        }
    }
    d.bitsPerPixelOrBlock = getDDSBitsPerPixelOrBlock(d.format);
    getDDSBlockSize(d.format, d.blockWidth, d.blockHeight);
    return true;
}

// Returns true only if the descriptor is a plain one- or two-dimensional texture in a supported
// format and the file holds each level in full. Bytes after the last level are allowed. On false
// the layout may be partly filled and must not be used.
bool computeDDSLayout(const DDSDescriptor& d, u64 byteCount, DDSLayout& layout) {
    layout = DDSLayout{};
    if (d.type == DDSType::Volume || d.type == DDSType::Cube || d.arraySize > 1) return false;
    // Block-compressed formats have no one-dimensional textures (a 4-texel-high
    // padded image would not be one).
    if (d.type == DDSType::Texture1D && (d.height != 1 || d.blockHeight != 1)) return false;
    // Has to come before the loop below, because the size limit also bounds the shifts there.
    if (d.width == 0 || d.height == 0 || d.width > kMaxImageDimension || d.height > kMaxImageDimension) return false;
    // Counts the levels down to one texel: 256 by 64 gives 9, since 256 >> 8 is 1 and 256 >> 9 is
    // 0. A file may have fewer levels but not more.
    u32 fullChain = 1;
    while ((std::max(d.width, d.height) >> fullChain) != 0) fullChain++;
    if (d.mipCount == 0 || d.mipCount > fullChain) return false;
    layout.renderFormat = toRenderFormat(d.format);
    if (layout.renderFormat == F::UNKNOWN || d.blockWidth == 0 || d.blockHeight == 0) return false;
    const u64 bw = d.blockWidth, bh = d.blockHeight, bits = d.bitsPerPixelOrBlock;
    // The top level is rounded up to whole blocks and the staging levels are halved from that,
    // while the file's levels are halved from the unpadded size. The two can therefore differ, so
    // each is tracked on its own.
    layout.paddedWidth = u32(alignUp(d.width, bw));
    layout.paddedHeight = u32(alignUp(d.height, bh));
    u64 sourceBits = 0;
    u64 staging = 0;
    layout.levels.resize(d.mipCount);
    for (u32 i = 0; i < d.mipCount; i++) {
        DDSLevel& level = layout.levels[i];
        const u64 headerWidth = std::max(1u, d.width >> i);
        const u64 headerHeight = std::max(1u, d.height >> i);
        const u64 stagingHeight = std::max(1u, layout.paddedHeight >> i);
        level.width = std::max(1u, layout.paddedWidth >> i);
        level.height = u32(stagingHeight);
        // Rounding up gives levels smaller than a block a whole one: a 1 by 1 level of a BC format
        // still takes one block in the file.
        const u64 blocksAcross = ceilDiv(headerWidth, bw);
        // The file's levels are packed without gaps. For a 256 by 256 BC1 file with a 128-byte
        // header, level 0 has 64 by 64 blocks of 64 bits, 32768 bytes, so level 1 starts at 32896.
        // The division is exact because the supported formats use whole bytes.
        level.sourceOffset = d.headerSize + sourceBits / 8;
        level.sourceRowBytes = ceilDiv(blocksAcross * bits, 8);
        level.sourceRows = u32(ceilDiv(headerHeight, bh));
        // The copy fills the padded level, which can be a block wider than the
        // file's (a 257-texel-wide BC7 file's second level is 128 texels, 32
        // blocks, in the file and 130, 33 blocks, padded); that column stays zero.
        level.stagingPitch = alignUp(ceilDiv(ceilDiv(level.width, bw) * bits, 8), kTextureRowAlignment);
        level.stagingRows = u32(ceilDiv(stagingHeight, bh));
        // Each staging level starts at an aligned offset, so gaps can lie between levels, unlike
        // in the file.
        level.stagingOffset = alignUp(staging, kTextureLevelAlignment);
        staging = level.stagingOffset + level.stagingRows * level.stagingPitch;
        sourceBits += blocksAcross * ceilDiv(headerHeight, bh) * bits;
    }
    layout.stagingSize = staging;
    layout.sourceEnd = d.headerSize + ceilDiv(sourceBits, 8);
    return layout.sourceEnd <= byteCount;
}

// Needs a layout for which computeDDSLayout returned true with these same bytes, and a staging
// buffer of at least stagingSize bytes; neither is checked here.
void fillDDSStaging(const DDSLayout& layout, const u8* bytes, u8* staging) {
    // Clears the row padding, the gaps between levels and the blocks that only the padded levels
    // have, none of which the copies below write.
    std::memset(staging, 0, layout.stagingSize);
    for (const DDSLevel& level : layout.levels) {
        // Rows the padded staging level has beyond the file's stay zero.
        const u64 rows = std::min(level.sourceRows, level.stagingRows);
        const u8* source = bytes + level.sourceOffset;
        u8* target = staging + level.stagingOffset;
        // With equal pitches the rows lie back to back on both sides and one copy covers the
        // level. Otherwise the staging pitch is the larger one, and each row is copied to its own
        // start.
        if (level.sourceRowBytes == level.stagingPitch) {
            std::memcpy(target, source, rows * level.sourceRowBytes);
        } else {
            for (u64 y = 0; y < rows; y++) {
                std::memcpy(target + y * level.stagingPitch, source + y * level.sourceRowBytes, level.sourceRowBytes);
            }
        }
    }
}

} // namespace Prismo
