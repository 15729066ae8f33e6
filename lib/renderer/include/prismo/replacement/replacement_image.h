#pragma once
// Replacement image files (DDS or PNG, told apart by their first four bytes)
// turned into textures. See Texture for what is recorded and who owns the
// staging buffer.
#include <memory>
#include <vector>

#include <grael/render_interface.h>

#include "prismo/texture/texture.h"
#include "prismo/types.h"

namespace Prismo {

// PNG images whose pixels take more than this many bytes at their stored depth
// (RGBA8, or RGBA16 for a 16-bit file) are refused before decoding.
constexpr u64 kMaxDecodedImageBytes = u64(256) << 20;

// Null when the file is neither DDS nor PNG, or is refused or cannot be decoded.
// The device makes the staging buffer.
std::unique_ptr<Texture> loadReplacementTexture(grael::RenderDevice* device, grael::RenderCommandList* commandList,
                                                const std::vector<u8>& fileBytes,
                                                std::unique_ptr<grael::RenderBuffer>& uploadBuffer);

// The PNG front end alone: the size from the file's header, false when the
// file is not a PNG stb_image reads or its size is above the caps.
bool readPNGSize(const u8* bytes, u64 byteCount, u32& width, u32& height);

// RGBA8 pixels of a PNG within the caps, tightly packed; false when refused.
bool decodePNG(const u8* bytes, u64 byteCount, std::vector<u8>& pixels, u32& width, u32& height);

} // namespace Prismo
