#pragma once
// The texture cache as the framebuffer renderer's texture table: the frame's
// copy of the cache's slots and the per-tile lookups, each under the cache lock.
// Keeps no state of its own: the workload thread and render-to-RAM share it.
#include "framebuffer_renderer/draw_texture_table.h"

namespace Prismo {

class TextureCache;

class CacheTextureTable final : public DrawTextureTable {
public:
    explicit CacheTextureTable(TextureCache& cache) : cache(cache) {}

    void snapshot(TextureTableSnapshot& out) override;
    bool useTexture(u64 hash, u64 submissionId, DrawTextureUse& use) override;
    bool useTextureIndex(u64 hash, u64 submissionId, u32& index) override;
    const Texture* getTexture(u32 index) override;

private:
    TextureCache& cache;
};

} // namespace Prismo
