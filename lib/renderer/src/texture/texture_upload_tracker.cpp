// Upload tracking: one queued upload per hash between evictions.
#include "texture/texture_upload_tracker.h"

#include "texture/tmem_hash.h"

namespace Prismo {

namespace {

bool dumping(const TextureSource& source) { return source.dumpFolder != nullptr && !source.dumpFolder->empty(); }

} // namespace

// Returns the hash whether or not an upload was queued. Inserting into the set and testing the
// result is one step, so a repeated texture costs only the hashing.
u64 TextureUploadTracker::uploadTMEM(const TextureSource& source, const TileDescriptor& tile, TextureCacheTarget& cache,
                                     u16 width, u16 height, u32 tlut) {
    const u64 hash = hashTMEM(source.tmem, tile, width, height, tlut, CurrentHashVersion);
    if (uploaded.insert(hash).second) {
        TextureUpload upload;
        upload.hash = hash;
        upload.creationFrame = source.frame;
        upload.width = width;
        upload.height = height;
        upload.tlut = tlut;
        upload.loadTile = tile;
        // The whole of TMEM is copied because the upload is queued, and later loads may overwrite
        // the source before it is processed.
        upload.bytes.assign(source.tmem, source.tmem + TMEMSize);
        upload.decodeTMEM = true;
        // The name needs both the load records and the palette; without either, riceName keeps its
        // initial value.
        if (source.loads != nullptr && source.palette != nullptr)
            computeRiceTextureName(source.rdram, source.rdramSize, tile, tlut, source.loads[tile.tmem & 511],
                                   source.palette, upload.riceName);
        cache.queueUpload(std::move(upload));
    }
    // Stands outside the block above so that textures uploaded before dumping began are written
    // too. The dumper keeps its own set of hashes and skips repeats.
    if (dumping(source)) textureDumper.dump(hash, source, tile, width, height, tlut);
    return hash;
}

u64 TextureUploadTracker::uploadRawTMEM(const TextureSource& source, const TileDescriptor& tile,
                                        TextureCacheTarget& cache, u16 offset, u16 count, u16 width, u16 height,
                                        u32 tlut) {
    // The hash takes only the byte range, not the size or the tile. Two tiles that read the same
    // range therefore share one upload, with the size given by the first.
    const u64 hash = hashRawTMEM(source.tmem, offset, count);
    if (uploaded.insert(hash).second) {
        TextureUpload upload;
        upload.hash = hash;
        upload.creationFrame = source.frame;
        upload.width = width;
        upload.height = height;
        upload.bytes.assign(source.tmem, source.tmem + TMEMSize);
        cache.queueUpload(std::move(upload));
    }
    // The size limits apply to the dump alone; the upload above is queued for any size.
    if (dumping(source) && width >= 1 && width <= 4096 && height >= 1 && height <= 4096)
        textureDumper.dump(hash, source, tile, width, height, tlut);
    return hash;
}

void TextureUploadTracker::uploadPalette(const TextureSource& source, TextureCacheTarget& cache, u64 paletteHash) {
    // Palettes and textures share one set of hashes, so removeHashes handles both alike.
    if (!uploaded.insert(paletteHash).second) return;
    TextureUpload upload;
    upload.hash = paletteHash;
    upload.creationFrame = source.frame;
    upload.width = 256; // entries; only the raw TMEM texture is read
    upload.height = 1;
    upload.bytes.assign(source.tmem, source.tmem + TMEMSize);
    cache.queueUpload(std::move(upload));
}

// Queues an upload without TMEM bytes: the caller supplies the hash, and only the size and frame
// go with it.
void TextureUploadTracker::uploadWithoutTMEM(TextureCacheTarget& cache, u64 frame, u16 width, u16 height, u64 hash) {
    if (!uploaded.insert(hash).second) return;
    TextureUpload upload;
    upload.hash = hash;
    upload.creationFrame = frame;
    upload.width = width;
    upload.height = height;
    cache.queueUpload(std::move(upload));
}

// Erasing a hash that is not in the set does nothing. The dumper's set is not touched, so a
// texture uploaded again after eviction is not dumped again.
void TextureUploadTracker::removeHashes(const std::vector<u64>& hashes) {
    for (u64 h : hashes) uploaded.erase(h);
}

} // namespace Prismo
