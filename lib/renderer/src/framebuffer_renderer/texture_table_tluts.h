#pragma once
// Palettes of framebuffer reinterpretations, looked up in the texture cache by
// the hash the interpreter queued them under: the cached record's raw TMEM
// texture holds the palette in its upper half.
#include "framebuffer_renderer/draw_texture_table.h"
#include "targets/framebuffer_operations.h"

namespace Prismo {

class TextureTableTLUTs final : public TLUTSource {
public:
    explicit TextureTableTLUTs(DrawTextureTable& table) : table(table) {}

    // Null while the cache does not hold the palette (not uploaded yet, or evicted).
    grael::RenderTexture* findTLUT(u64 tmemHash, u64 submissionId) override;

private:
    DrawTextureTable& table;
};

} // namespace Prismo
