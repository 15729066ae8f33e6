#pragma once
// The framebuffer renderer's narrow view of the texture cache: a per-frame copy
// of its slot table, and the per-tile lookups. The texture cache implements it;
// tests implement it over textures they decode themselves.
#include <vector>

#include "prismo/texture/texture.h"
#include "prismo/types.h"

namespace Prismo {

// The cache's slot table as one frame sees it.
struct TextureTableSnapshot {
    std::vector<u32> versions;                // per slot, its change count
    std::vector<const Texture*> textures;     // per slot, null when free
    std::vector<const Texture*> replacements; // per slot, null when none
    std::vector<u32> freeSlots;               // evicted slots, appended in order
    u32 tableVersion = 0;                     // grows with every slot change
    bool useReplacements = true;
};

// What a hit of useTexture reports for one tile.
struct DrawTextureUse {
    // In: the replacement switch as the frame's table copy saw it, so that every
    // tile of the frame agrees with the textures it has bound. Each frame passes
    // its own: one table serves the workload thread and render-to-RAM.
    bool useReplacements = true;
    u32 slot = 0;
    float tcScale[2] = {1.0f, 1.0f};
    float dimensions[3] = {};
    bool replaced = false;
    bool replacementHasMipLevels = false;
    bool slotFlag = false;
};

class DrawTextureTable {
public:
    virtual ~DrawTextureTable() = default;
    // Copies the table under the cache's lock.
    virtual void snapshot(TextureTableSnapshot& out) = 0;
    // The texture of a hash for a submission. On a miss `use` has slot 0, the
    // default scale, the dimensions left as they were and the flags false.
    virtual bool useTexture(u64 hash, u64 submissionId, DrawTextureUse& use) = 0;
    virtual bool useTextureIndex(u64 hash, u64 submissionId, u32& index) = 0;
    // The record at a slot, or null.
    virtual const Texture* getTexture(u32 index) = 0;
};

} // namespace Prismo
