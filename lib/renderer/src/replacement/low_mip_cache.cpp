/*
 * Turns a file of back-to-back low mip records into textures. The parser walks the records in
 * order, checking each length against the file and rejecting the whole file on the first bad one.
 * The loader then copies the file unchanged into one upload buffer and records a copy per mip
 * level, so the offsets found by the parser serve as buffer offsets too. The upload buffer is
 * handed to the caller, who must keep it alive until the command list has run.
 */
#include "prismo/replacement/low_mip_cache.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "math/bytes.h"
#include "replacement/dds_format.h"

namespace Prismo {

namespace {

// Seven 4-byte fields: magic, version, width, height, DXGI format, mip count and path length. The
// size table, the pitch table, the path and the aligned level data follow.
constexpr u64 kRecordHeaderSize = 28;
constexpr u32 kMaxVersion = 3;

// One record at `position`, checked against the file; advances past its data.
bool parseRecord(const u8* bytes, u64 byteCount, u64& position, LowMipRecord& record) {
    // The caller's loop keeps position below byteCount, so this subtraction cannot wrap.
    if (byteCount - position < kRecordHeaderSize) return false;
    const u8* header = bytes + position;
    if (std::memcmp(header, "LOMC", 4) != 0 || le32(header + 4) > kMaxVersion) return false;
    record.width = le32(header + 8);
    record.height = le32(header + 12);
    const u32 dxgi = le32(header + 16);
    const u64 mipCount = le32(header + 20);
    const u64 pathLength = le32(header + 24);
    if (record.width == 0 || record.height == 0 || record.width > kMaxImageDimension ||
        record.height > kMaxImageDimension) {
        return false;
    }
    // Counts the levels down to 1x1: a 64x16 image gives 7, since 64 >> 6 is 1 and 64 >> 7 is 0.
    // This bounds mipCount before it sizes the tables and the level vector.
    u32 fullChain = 1;
    while ((std::max(record.width, record.height) >> fullChain) != 0) fullChain++;
    if (mipCount == 0 || mipCount > fullChain) return false;
    record.format = toRenderFormat(dxgi);
    if (record.format == grael::RenderFormat::UNKNOWN) return false;
    const u64 tableEnd = kRecordHeaderSize + 8 * mipCount;
    // The first test must come first: it keeps the subtraction in the second from wrapping.
    if (byteCount - position < tableEnd || byteCount - position - tableEnd < pathLength) return false;
    const u8* sizes = header + kRecordHeaderSize;
    const u8* pitches = sizes + 4 * mipCount;
    record.path.assign(reinterpret_cast<const char*>(header + tableEnd), pathLength);
    // The path is the texture map key, so separators are unified before any lookup or duplicate
    // check.
    std::replace(record.path.begin(), record.path.end(), '\\', '/');
    position += tableEnd + pathLength;

    const bool blocks = grael::RenderFormatIsBlockCompressed(record.format);
    // Sizes are counted in blocks for compressed formats: a level 10 texels wide needs (10 + 3) /
    // 4 = 3 blocks per row.
    const u64 block = blocks ? 4 : 1;
    const u64 elementSize = grael::RenderFormatSize(record.format);
    record.levels.resize(mipCount);
    record.memorySize = 0;
    for (u64 k = 0; k < mipCount; k++) {
        LowMipLevel& level = record.levels[k];
        level.width = std::max(1u, record.width >> k);
        level.height = std::max(1u, record.height >> k);
        level.size = le32(sizes + 4 * k);
        const u64 pitch = le32(pitches + 4 * k);
        const u64 rowBytes = (level.width + block - 1) / block * elementSize;
        const u64 rows = (level.height + block - 1) / block;
        // The copy reads rows pitch apart: each must hold a whole row, and all
        // of them must lie in the level's data.
        if (pitch < rowBytes || pitch % elementSize != 0 || pitch * rows > level.size) return false;
        // The copy wants the row length in texels, not bytes: a pitch of 256 with 8-byte blocks is
        // 32 blocks, so 128 texels.
        level.rowWidth = u32(pitch / elementSize * block);
        // Alignment is measured from the start of the file, not of the record, which is what makes
        // the offset valid in the upload buffer.
        level.offset = alignUp(position, kTextureLevelAlignment);
        if (level.offset > byteCount || level.size > byteCount - level.offset) return false;
        position = level.offset + level.size;
        record.memorySize += level.size;
    }
    return true;
}

} // namespace

// All or nothing: a bad record empties the list, while an empty file succeeds with no records.
bool parseLowMipCache(const u8* bytes, u64 byteCount, std::vector<LowMipRecord>& records) {
    records.clear();
    u64 position = 0;
    while (position < byteCount) {
        LowMipRecord record;
        if (!parseRecord(bytes, byteCount, position, record)) {
            records.clear();
            return false;
        }
        records.push_back(std::move(record));
    }
    return true;
}

bool loadLowMipCache(grael::RenderDevice* device, grael::RenderCommandList* commandList, const u8* bytes,
                     u64 byteCount, std::unique_ptr<grael::RenderBuffer>& uploadBuffer,
                     LowMipTextureMap& lowMipTextures, u64& totalBytes) {
    std::vector<LowMipRecord> records;
    if (!parseLowMipCache(bytes, byteCount, records)) return false;

    // A path already loaded (by a pack read earlier, or earlier in this file) keeps its texture.
    std::vector<const LowMipRecord*> fresh;
    // The fresh list points into records, which must not change from here on.
    std::unordered_set<std::string> seen;
    for (const LowMipRecord& r : records) {
        if (lowMipTextures.count(r.path) == 0 && seen.insert(r.path).second) fresh.push_back(&r);
    }
    if (fresh.empty()) return true;

    // Sized for the whole file, skipped records included, so that no offset needs rebasing.
    uploadBuffer = device->createBuffer({byteCount, grael::RenderHeapType::UPLOAD, grael::RenderBufferFlag::NONE});
    if (auto* mapped = static_cast<u8*>(uploadBuffer->map())) {
        std::memcpy(mapped, bytes, byteCount);
        uploadBuffer->unmap();
    }

    std::vector<std::unique_ptr<Texture>> textures;
    std::vector<grael::RenderTextureBarrier> barriers;
    for (const LowMipRecord* r : fresh) {
        auto texture = std::make_unique<Texture>();
        grael::RenderTextureDesc desc;
        desc.dimension = grael::RenderTextureDimension::TEXTURE_2D;
        desc.width = r->width;
        desc.height = r->height;
        desc.depth = 1;
        desc.mipLevels = u32(r->levels.size());
        desc.arraySize = 1;
        desc.format = r->format;
        texture->texture = device->createTexture(desc);
        texture->format = r->format;
        texture->width = r->width;
        texture->height = r->height;
        texture->mipmaps = u32(r->levels.size());
        texture->memorySize = r->memorySize;
        // Adds to the caller's running total, which is not reset here.
        totalBytes += r->memorySize;
        barriers.push_back({texture->texture.get(), grael::RenderTextureLayout::COPY_DEST});
        textures.push_back(std::move(texture));
    }
    // All textures must be in the copy layout before the first copy below; they are still in it on
    // return.
    commandList->barriers(grael::RenderBarrierStage::COPY, nullptr, 0, barriers.data(), u32(barriers.size()));
    for (size_t i = 0; i < fresh.size(); i++) {
        const LowMipRecord& r = *fresh[i];
        for (u32 k = 0; k < r.levels.size(); k++) {
            const LowMipLevel& level = r.levels[k];
            commandList->copyTextureRegion(
                grael::RenderTextureCopyLocation::Subresource(textures[i]->texture.get(), k, 0),
                grael::RenderTextureCopyLocation::PlacedFootprint(uploadBuffer.get(), r.format, level.width,
                                                                  level.height, 1, level.rowWidth, level.offset));
        }
        lowMipTextures[r.path] = LowMipTexture{std::move(textures[i]), false};
    }
    return true;
}

} // namespace Prismo
