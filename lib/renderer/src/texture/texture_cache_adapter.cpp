/*
 * Unpacks each draw call tile and passes it to the upload tracker, which queues a texture with the
 * cache only if its hash is not already recorded there. Eviction runs the other way: the cache
 * picks the hashes, then the tracker forgets them. Without that second step a texture drawn after
 * its eviction would stay missing.
 */
#include "texture/texture_cache_adapter.h"

namespace Prismo {

u64 TextureCacheAdapter::uploadTMEM(const TextureSource& source, const DrawCallTile& tile) {
    return uploadTracker.uploadTMEM(source, tile.tile, cache, tile.width, tile.height, tile.tlut);
}

u64 TextureCacheAdapter::uploadRawTMEM(const TextureSource& source, const DrawCallTile& tile, u16 offset, u16 count) {
    return uploadTracker.uploadRawTMEM(source, tile.tile, cache, offset, count, tile.width, tile.height, tile.tlut);
}

void TextureCacheAdapter::uploadWithoutTMEM(const TextureSource& source, u64 hash, const DrawCallTile& tile) {
    uploadTracker.uploadWithoutTMEM(cache, source.frame, tile.width, tile.height, hash);
}

void TextureCacheAdapter::uploadPalette(const TextureSource& source, u64 paletteHash) {
    uploadTracker.uploadPalette(source, cache, paletteHash);
}

bool TextureCacheAdapter::evict(u64 frameCounter, std::vector<u64>& evicted) {
    const bool any = cache.evict(frameCounter, evicted);
    // An evicted texture is queued again the next time a tile samples it.
    if (any) uploadTracker.removeHashes(evicted);
    return any;
}

} // namespace Prismo
