#pragma once
// One GPU texture owned by the texture cache: decoded from TMEM, read from a
// replacement image, or a pack's ready-made low mip levels.
//
// The set* routines only record work. Each records a barrier to the copy-
// destination layout and the buffer-to-texture copies on the caller's begun
// command list, and fills a staging buffer that replaces the one in the
// caller's slot. The caller keeps that buffer until the list has executed, and
// moves the texture to a shader-readable layout before it is sampled.
#include <memory>
#include <mutex>
#include <vector>

#include <grael/render_interface.h>

#include "prismo/records/rdp_records.h"
#include "prismo/types.h"

namespace Prismo {

using LoadTile = TileDescriptor;

// Staging rows are padded to this many bytes, and DDS mip levels start at
// multiples of kTextureLevelAlignment in the staging buffer.
constexpr u64 kTextureRowAlignment = 256;
constexpr u64 kTextureLevelAlignment = 512;

struct Texture {
    u64 creationFrame = 0; // workload number at which its upload was queued
    std::unique_ptr<grael::RenderTexture> texture;
    std::unique_ptr<grael::RenderTexture> tmem; // raw TMEM bytes for the decode shader (upload thread only)
    grael::RenderFormat format = grael::RenderFormat::UNKNOWN;
    u32 width = 0, height = 0; // texels; DDS sizes are padded to whole blocks
    u32 tlut = 0;              // upload thread only
    LoadTile loadTile;         // upload thread only
    u32 mipmaps = 0;
    u64 memorySize = 0; // bytes of staging data uploaded, for the pool accounting
    std::vector<u8> bytesTMEM; // upload thread only
    bool decodeTMEM = false;   // upload thread only

    // `pixels` holds `height` rows `rowPitch` bytes apart, each starting with
    // `width` RGBA8 texels. A pool and its mutex are given together or not at all;
    // without a pool the device makes the staging buffer.
    void setRGBA32(grael::RenderDevice* device, grael::RenderCommandList* commandList, const u8* pixels, u32 width,
                   u32 height, u32 rowPitch, std::unique_ptr<grael::RenderBuffer>& uploadBuffer,
                   grael::RenderPool* pool = nullptr, std::mutex* poolMutex = nullptr);

    // A whole DDS file. False when the file is refused (bad header, a size or mip
    // count out of range, a file too short for its mip chain, a format without a
    // render format, cube, volume and array files); then nothing is created and
    // the upload slot is left as it was.
    bool setDDS(grael::RenderDevice* device, grael::RenderCommandList* commandList, const u8* bytes, u64 byteCount,
                std::unique_ptr<grael::RenderBuffer>& uploadBuffer, grael::RenderPool* pool = nullptr,
                std::mutex* poolMutex = nullptr);
};

} // namespace Prismo
