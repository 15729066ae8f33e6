#pragma once
// Hashes the tiles of each workload and queues every texture once per hash,
// until the cache evicts it; hands each texture to the dumper while dumping is
// on. Thread rule: every call comes from the display-list thread; no lock.
#include <set>
#include <vector>

#include "prismo/services.h"
#include "texture/texture_dumper.h"
#include "prismo/texture/texture_upload.h"
#include "prismo/types.h"

namespace Prismo {

class TextureUploadTracker {
public:
    // The current-version hash of the sampled TMEM; a new hash is queued with
    // a copy of TMEM and its Rice name (computed for every new hash, since a
    // pack may be enabled later and RDRAM changes after the load).
    u64 uploadTMEM(const TextureSource& source, const TileDescriptor& tile, TextureCacheTarget& cache, u16 width,
                   u16 height, u32 tlut);
    // TMEM bytes [offset, offset + count) hashed raw, queued without decoding.
    u64 uploadRawTMEM(const TextureSource& source, const TileDescriptor& tile, TextureCacheTarget& cache, u16 offset,
                      u16 count, u16 width, u16 height, u32 tlut);
    // TMEM queued without decoding under the hash of the palette it holds.
    void uploadPalette(const TextureSource& source, TextureCacheTarget& cache, u64 paletteHash);
    // A tile whose hash the interpreter already holds.
    void uploadWithoutTMEM(TextureCacheTarget& cache, u64 frame, u16 width, u16 height, u64 hash);
    // The cache evicted these: queue them again when next seen.
    void removeHashes(const std::vector<u64>& hashes);

    bool isUploaded(u64 hash) const { return uploaded.count(hash) != 0; }
    const TextureDumper& dumper() const { return textureDumper; }
    void restartDump() { textureDumper.forgetDumped(); }

private:
    std::set<u64> uploaded;
    TextureDumper textureDumper;
};

} // namespace Prismo
