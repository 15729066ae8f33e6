#pragma once
// One texture queued for the cache's upload thread, and the part of the cache
// that the interpreter's side (the upload tracker and its adapter) reaches.
#include <string>
#include <vector>

#include "prismo/records/rdp_records.h"
#include "prismo/types.h"

namespace Prismo {

struct TextureUpload {
    u64 hash = 0;
    u64 creationFrame = 0; // the workload number when queued
    u32 width = 0, height = 0;
    u32 tlut = 0;
    TileDescriptor loadTile; // the tile that describes the texture in TMEM
    std::vector<u8> bytes;   // empty, or a copy of all 4096 bytes of TMEM
    bool decodeTMEM = false;
    std::string riceName; // empty when the load has none
};

// Implemented by the texture cache. Called on the display-list thread; each
// call takes the cache's own locks.
class TextureCacheTarget {
public:
    virtual ~TextureCacheTarget() = default;
    virtual void queueUpload(TextureUpload upload) = 0;
    virtual bool hasAnyHashSetEntry(u64 hash) = 0;
    virtual void waitForUploads() = 0;
    virtual void incrementLock() = 0;
    virtual void decrementLock() = 0;
    // Releases what went unused; true when any hash was evicted.
    virtual bool evict(u64 now, std::vector<u64>& evictedHashes) = 0;
};

} // namespace Prismo
