#pragma once
// The texture cache's hash-to-index map: one slot per cached texture with its
// replacement, scale and version, and the least-recently-used list (counted in
// workloads) that decides when a slot is released. Callers hold the cache lock.
#include <atomic>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

#include "prismo/texture/replacement_map.h"
#include "prismo/texture/texture.h"
#include "prismo/types.h"

namespace Prismo {

struct TextureDimensions {
    float width = 0.0f, height = 0.0f, mipLevels = 0.0f;
};

struct TextureScale {
    float x = 1.0f, y = 1.0f;
};

struct TextureUse {
    u32 index = 0;
    TextureScale scale;
    TextureDimensions dimensions;
    bool hasReplacement = false;
    bool hasMipmaps = false;
    bool shiftHalf = false;
};

class TextureMap {
public:
    struct LruNode {
        u32 index = 0;
        u64 lastUse = 0;
    };

    TextureMap();
    // The slots' textures and the release list go first, then the replacement map.
    ~TextureMap();
    TextureMap(const TextureMap&) = delete;
    TextureMap& operator=(const TextureMap&) = delete;

    // False, with index 0, for a hash that is not cached. The first form reads
    // the replacement switch; the second takes the one a frame copied at its start.
    bool use(u64 hash, u64 now, TextureUse& out);
    bool use(u64 hash, u64 now, TextureUse& out, bool useReplacements);
    void add(u64 hash, u64 creationFrame, std::unique_ptr<Texture> texture);
    void setReplacement(u64 hash, Texture* replacement, bool shiftHalf, bool referenced);
    // Releases the slots that went unused for their idle allowance; true when any did.
    bool evict(u64 now, std::vector<u64>& evictedHashes);
    // Takes every slot's replacement away (the packs are being dropped).
    void clearSlotReplacements();

    bool replacementShiftHalfBit(u32 index) const { return bit(replacementShiftHalf, index); }
    bool replacementReferencedBit(u32 index) const { return bit(replacementReferenced, index); }
    u32 slotCount() const { return u32(textures.size()); }

    std::unordered_map<u64, u32> hashToIndex;
    std::vector<std::unique_ptr<Texture>> textures;
    std::vector<TextureDimensions> textureDimensions;
    std::vector<Texture*> replacements; // owned by the replacement map
    std::vector<TextureDimensions> replacementDimensions;
    std::vector<u32> replacementShiftHalf;  // bit set: bit index & 31 of word index / 32
    std::vector<u32> replacementReferenced; // same layout
    std::vector<TextureScale> scales;
    std::vector<u64> hashes;
    std::vector<u32> freeIndices; // a stack: the last freed index is reused first
    std::vector<u32> versions;
    std::vector<u64> creationFrames;
    u32 changeCount = 0;
    std::list<LruNode> lru; // most recently used first
    std::vector<std::list<LruNode>::iterator> lruPositions;
    // Waiting to be destroyed until no frame uses cached textures.
    TextureReleaseList texturesToRelease;
    ReplacementMap replacementMap;
    // Flipped by the developer key from another thread; readers take whichever value they see.
    std::atomic<bool> replacementsEnabled{true};

private:
    static bool bit(const std::vector<u32>& set, u32 index) { return (set[index / 32] >> (index & 31)) & 1; }
    void setBit(std::vector<u32>& set, u32 index, bool value);
    void dropReplacement(u32 index);
};

} // namespace Prismo
