#pragma once
// The texture cache as the interpreter's TextureService: the upload tracker
// in front of the cache, and the evicted hashes handed back to the tracker.
#include "prismo/services.h"
#include "prismo/texture/texture_upload.h"
#include "texture/texture_upload_tracker.h"

namespace Prismo {

class TextureCacheAdapter final : public TextureService {
public:
    explicit TextureCacheAdapter(TextureCacheTarget& cache) : cache(cache) {}

    bool hasAnyHashSetEntry(u64 hash) override { return cache.hasAnyHashSetEntry(hash); }
    u64 uploadTMEM(const TextureSource& source, const DrawCallTile& tile) override;
    u64 uploadRawTMEM(const TextureSource& source, const DrawCallTile& tile, u16 offset, u16 count) override;
    void uploadWithoutTMEM(const TextureSource& source, u64 hash, const DrawCallTile& tile) override;
    void uploadPalette(const TextureSource& source, u64 paletteHash) override;
    void waitForUploads() override { cache.waitForUploads(); }
    void incrementLock() override { cache.incrementLock(); }
    void decrementLock() override { cache.decrementLock(); }
    bool evict(u64 frameCounter, std::vector<u64>& evicted) override;

    const TextureUploadTracker& tracker() const { return uploadTracker; }
    // The display-list thread: a new dump folder was chosen, so every texture in use is dumped again.
    void restartTextureDump() { uploadTracker.restartDump(); }

private:
    TextureCacheTarget& cache;
    TextureUploadTracker uploadTracker;
};

} // namespace Prismo
