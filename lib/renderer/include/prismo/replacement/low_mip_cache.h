#pragma once
// A pack's low-mip cache ("prismo-low-mip-cache.bin"): small mip chains of its
// replacement images, laid out ready to copy straight from one staging buffer
// holding the whole file. Records follow each other with nothing between:
//   "LOMC", version (0-3), width, height, DXGI format, mip count n, path length L
//   (all u32 little-endian), n level sizes, n level row pitches, the path (UTF-8),
//   then each level's data at the next multiple of 512 from the file's start.
// A record that is not wholly inside the file, or that the GPU could not copy
// as laid out, makes the whole file unreadable, as a bad magic does.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <grael/render_interface.h>

#include "prismo/texture/texture.h"
#include "prismo/types.h"

namespace Prismo {

struct LowMipTexture {
    std::unique_ptr<Texture> texture;
    bool barrierDone = false; // moved to the shader-read layout yet
};

using LowMipTextureMap = std::unordered_map<std::string, LowMipTexture>;

struct LowMipLevel {
    u32 width = 0, height = 0;
    u64 offset = 0; // in the file, a multiple of 512
    u64 size = 0;
    u32 rowWidth = 0; // texels per row of the copy footprint
};

struct LowMipRecord {
    std::string path; // backslashes turned into slashes
    u32 width = 0, height = 0;
    grael::RenderFormat format = grael::RenderFormat::UNKNOWN;
    std::vector<LowMipLevel> levels;
    u64 memorySize = 0; // the sum of the level sizes
};

// Every record of the file, or false (and no records) when any is refused.
bool parseLowMipCache(const u8* bytes, u64 byteCount, std::vector<LowMipRecord>& records);

// Creates a texture for each record whose path `lowMipTextures` lacks, records
// one barrier for all of them and the level copies on `commandList`, and adds
// them to the map with their sizes added to `totalBytes`. False when the file is
// unreadable; then nothing is added or recorded and the slot is left alone.
bool loadLowMipCache(grael::RenderDevice* device, grael::RenderCommandList* commandList, const u8* bytes,
                     u64 byteCount, std::unique_ptr<grael::RenderBuffer>& uploadBuffer,
                     LowMipTextureMap& lowMipTextures, u64& totalBytes);

} // namespace Prismo
