/*
 * Adapts the texture cache to the table interface the renderer draws through: one call copies the
 * whole slot table for a frame, the others look up single tiles by hash or by slot. The snapshot
 * and the slot lookup take the map lock here, while the hash lookups are forwarded to the cache
 * without taking it.
 */
#include "framebuffer_renderer/cache_texture_table.h"

#include <mutex>

#include "prismo/texture/texture_cache.h"

namespace Prismo {

void CacheTextureTable::snapshot(TextureTableSnapshot& out) {
    std::lock_guard<std::mutex> lock(cache.textureMapLock);
    const TextureMap& map = cache.textureMap;
    out.versions = map.versions;
    out.textures.resize(map.textures.size());
    // These are plain pointers out of owning slots, so the snapshot does not keep a texture alive.
    for (size_t i = 0; i < map.textures.size(); i++) out.textures[i] = map.textures[i].get();
    out.replacements.assign(map.replacements.begin(), map.replacements.end());
    out.freeSlots = map.freeIndices;
    out.tableVersion = map.changeCount;
    out.useReplacements = map.replacementsEnabled.load();
}

bool CacheTextureTable::useTexture(u64 hash, u64 submissionId, DrawTextureUse& use) {
    TextureUse found;
    // A miss leaves the dimensions as the caller had them.
    found.dimensions = {use.dimensions[0], use.dimensions[1], use.dimensions[2]};
    // The switch the frame's bindings were made with, not whatever it is now.
    const bool hit = cache.useTexture(hash, submissionId, found, use.useReplacements);
    // Slot 0 stands for a miss, and the scale falls back to 1 so that texture coordinates pass
    // through unchanged.
    use.slot = hit ? found.index : 0;
    use.tcScale[0] = hit ? found.scale.x : 1.0f;
    use.tcScale[1] = hit ? found.scale.y : 1.0f;
    use.dimensions[0] = found.dimensions.width;
    use.dimensions[1] = found.dimensions.height;
    use.dimensions[2] = found.dimensions.mipLevels;
    use.replaced = hit && found.hasReplacement;
    use.replacementHasMipLevels = hit && found.hasMipmaps;
    use.slotFlag = hit && found.shiftHalf;
    return hit;
}

bool CacheTextureTable::useTextureIndex(u64 hash, u64 submissionId, u32& index) {
    return cache.useTextureIndex(hash, submissionId, index);
}

const Texture* CacheTextureTable::getTexture(u32 index) {
    std::lock_guard<std::mutex> lock(cache.textureMapLock);
    return index < cache.textureMap.textures.size() ? cache.textureMap.textures[index].get() : nullptr;
}

} // namespace Prismo
