#pragma once
// The interpreter's knowledge of console framebuffers by RDRAM address:
// records, overlaps and write order, TMEM ranges loaded from framebuffer
// memory, tile rectangles and tile-copy ids. GPU execution lives elsewhere.
#include <unordered_map>
#include <vector>

#include "prismo/records/framebuffer.h"
#include "prismo/records/framebuffer_operation.h"
#include "prismo/types.h"

namespace Prismo {

struct TMEMRegion {
    u32 start = 0, end = 0; // TMEM words, end exclusive, including the half offset
    FramebufferTile tile;
    u64 tileCopyId = 0;
    bool fromDrawnArea = false;
};

struct TMEMTileQuery {
    u64 tileCopyId = 0;
    u32 width = 0, height = 0;
    u32 lineWidth = 0;
    u8 siz = 0, fmt = 0;
    bool reinterpret = false;
    bool tmemOverlap = false;
};

struct TileCopyEntry {
    u32 width = 0, height = 0;
    u32 textureWidth = 0, textureHeight = 0;
    u64 stamp = 0;
};

class FramebufferManager {
public:
    Framebuffer* get(u32 address, u8 siz, u32 width, u32 height);
    Framebuffer* find(u32 address);
    Framebuffer* findMostRecentContaining(u32 start, u32 end);
    u64 nextWriteTimestamp() { return ++writeCounter; }
    void markOverwritten(const Framebuffer* written, u32 start, u32 end);
    void resetFrameCounters();
    void discardFramebuffers(const std::vector<u32>& addresses);
    void clearRAMChangeFlags();

    // RAM tracking; rdram is the host base of console memory, bounded by rdramSize.
    void logFramebuffers(RAMLog& log, const u8* rdram, u32 rdramSize, u32 key) const;
    void findChangedFramebuffers(const u8* rdram, u32 rdramSize, std::vector<Framebuffer*>& changed, bool update);
    void hashFramebuffers(const u8* rdram, u32 rdramSize);

    void insertTMEMRegions(u32 framebufferAddress, u32 tmemStart, u32 size, u32 mask, bool bothHalves,
                           bool fromDrawnArea, std::vector<TMEMRegion*>* newRegions);
    void eraseTMEMRange(u32 tmemStart, u32 size, u32 mask);
    void clearTMEMRegionFlags();
    TMEMTileQuery findTMEMTile(u32 tmemStart, u32 tmemEnd, u32 lineWidth, u8 siz, u8 fmt, bool checkTLUT,
                               u8 palette) const;
    bool makeFramebufferTile(const Framebuffer& fb, u32 start, u32 end, u32 lineWidth, u32 rows,
                             FramebufferTile& tile) const;

    u64 findOrCreateTileCopy(u32 width, u32 height);
    FramebufferOperation makeTileCopyOperation(u64 tileCopyId, const FramebufferTile& tile) const;
    void resetOperations();
    u64 getEpoch() const { return epoch; }
    u64 currentGeneration() const { return epoch; }

    std::unordered_map<u32, Framebuffer> framebuffers;
    std::unordered_map<u64, TileCopyEntry> tileCopies;
    std::unordered_map<u64, u64> reinterpretCache;
    // Regions are erased in place; their addresses stay valid until the next insert.
    std::vector<TMEMRegion> tmemRegions;
    u64 epoch = 0;
    u64 writeCounter = 0;
};

} // namespace Prismo
