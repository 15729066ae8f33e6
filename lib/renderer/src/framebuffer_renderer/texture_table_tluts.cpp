/*
 * Goes from TMEM hash to table index to cached record, and lends out its TMEM texture without
 * passing ownership.
 */
#include "framebuffer_renderer/texture_table_tluts.h"

namespace Prismo {

grael::RenderTexture* TextureTableTLUTs::findTLUT(u64 tmemHash, u64 submissionId) {
    u32 index = 0;
    if (!table.useTextureIndex(tmemHash, submissionId, index)) return nullptr;
    const Texture* texture = table.getTexture(index);
    return texture != nullptr ? texture->tmem.get() : nullptr;
}

} // namespace Prismo
