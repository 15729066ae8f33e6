#pragma once
// DDS headers and the DXGI format numbers they carry. DXGI numbers are not
// grael::RenderFormat values: toRenderFormat converts by name.
#include <vector>

#include <grael/render_types.h>

#include "prismo/types.h"

namespace Prismo {

enum class DDSType : u8 { Texture1D = 0, Texture2D = 1, Volume = 2, Cube = 3 };

struct DDSDescriptor {
    u32 format = 0; // DXGI format number, 0 when unknown
    DDSType type = DDSType::Texture2D;
    u32 width = 1, height = 1;
    u32 mipCount = 1;
    u32 bitsPerPixelOrBlock = 0;
    u32 blockWidth = 1, blockHeight = 1;
    u32 headerSize = 128; // the pixel data starts here
    u32 arraySize = 1;    // from the DX10 header; 1 without it
};

// Largest width or height accepted from an image file.
constexpr u32 kMaxImageDimension = 16384;

// False when the magic is missing, the buffer is too short for the header, or a
// legacy cube map lacks one of its faces. Unknown formats are not refused here.
bool decodeDDSHeader(const u8* bytes, u64 byteCount, DDSDescriptor& descriptor);
void getDDSBlockSize(u32 dxgiFormat, u32& blockWidth, u32& blockHeight);
u32 getDDSBitsPerPixelOrBlock(u32 dxgiFormat);
grael::RenderFormat toRenderFormat(u32 dxgiFormat);

// Where one mip level lies in the file and in the staging buffer.
struct DDSLevel {
    u32 width = 0, height = 0; // copy extent: the padded size shifted, at least 1
    u64 sourceOffset = 0;      // in the file
    u64 sourceRowBytes = 0;
    u32 sourceRows = 0;        // block rows the file holds for this level
    u64 stagingOffset = 0;
    u64 stagingPitch = 0;
    u32 stagingRows = 0;
};

struct DDSLayout {
    u32 paddedWidth = 0, paddedHeight = 0;
    grael::RenderFormat renderFormat = grael::RenderFormat::UNKNOWN;
    std::vector<DDSLevel> levels;
    u64 sourceEnd = 0; // file bytes the header and the whole mip chain need
    u64 stagingSize = 0;
};

// The layout of a decoded file, or false when it is refused: a size above
// kMaxImageDimension, more mips than the size allows, a format without a render
// format, a cube, volume or array file, a one-dimensional file taller than 1 or
// block-compressed, or a file shorter than its header and mip chain. All
// arithmetic is 64-bit.
bool computeDDSLayout(const DDSDescriptor& descriptor, u64 byteCount, DDSLayout& layout);

// Zeroes `staging` (layout.stagingSize bytes) and copies each level of the file
// into it at the aligned pitch. `bytes` is the file the layout was computed for.
void fillDDSStaging(const DDSLayout& layout, const u8* bytes, u8* staging);

} // namespace Prismo
