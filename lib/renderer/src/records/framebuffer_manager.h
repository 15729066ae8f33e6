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

// A texture copied out of a framebuffer's render target (or reinterpreted
// from another copy) that draw calls sample instead of the RAM bytes. The
// interpreter hands out ids and sizes; the GPU side fills the texture and the
// sampling fields, which the framebuffer renderer reads to bind the copy.
struct TileCopyEntry {
    u32 width = 0, height = 0;               // of the copy, in target pixels
    u32 textureWidth = 0, textureHeight = 0; // multiples of 32
    u64 stamp = 0;                           // epoch of the last hand-out
    u32 address = 0;                         // framebuffer copied from (tile copies)
    u32 left = 0, top = 0;
    bool ulScaleX = true, ulScaleY = true;
    u32 texelShift[2] = {0, 0};
    u32 texelMask[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    u32 origin[2] = {0, 0};
    u32 ditherPattern = 0;
    float texelRatio = 1.0f;
    bool colorTargetGrew = false, depthTargetGrew = false;
    bool textureIsNew = false;
    bool invalid = false;
};

// What tells two reinterpretations of one tile copy apart: the copy, the
// palette they read, the copy's two format flags, and the horizontal step and
// phase of draws that read every g-th texel. Hashed as its bytes.
struct TileCopyKey {
    u64 tileCopyId = 0;
    u64 paletteHash = 0;
    u8 flags[2] = {};
    u8 ulScaleX = 1; // cleared by the ULS fix
    u8 zero = 0;
    s32 step = -1;
    u32 offset = 0;
    u32 zero2 = 0;
};
static_assert(sizeof(TileCopyKey) == 32);
u64 hashTileCopyKey(const TileCopyKey& key);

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
    // Forgets what a load of `size` words at tmemStart overwrote; a 32-bit
    // load (mask 255) overwrites the same words of the upper half too.
    void eraseTMEMRange(u32 tmemStart, u32 size, u32 mask, bool bothHalves);
    void clearTMEMRegionFlags();
    TMEMTileQuery findTMEMTile(u32 tmemStart, u32 tmemEnd, u32 lineWidth, u8 siz, u8 fmt, bool checkTLUT,
                               u8 palette) const;
    bool makeFramebufferTile(const Framebuffer& fb, u32 start, u32 end, u32 lineWidth, u32 rows,
                             FramebufferTile& tile) const;

    u64 findOrCreateTileCopy(u32 width, u32 height);
    FramebufferOperation makeTileCopyOperation(u64 tileCopyId, const FramebufferTile& tile) const;
    FramebufferOperation makeReinterpretOperation(u64 sourceId, u8 sourceSiz, u8 sourceFmt, u64 destinationId,
                                                  u8 destinationSiz, u8 destinationFmt, bool ulScaleX, bool flag,
                                                  const u32 texelShift[2], const u32 texelMask[2], u64 tlutHash,
                                                  s32 tlutIndex) const;
    // The tile copy that reinterprets a copy as `key` says, made this frame:
    // its id, and whether it was new (the caller then records the operation
    // that fills it).
    u64 findOrCreateReinterpretation(const TileCopyKey& key, u32 width, u32 height, bool& created);
    // Forgets every tile copy (configuration changes); their ids are handed
    // out afresh.
    void resetTileCopies();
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

private:
    // One half's words, `offset` words into TMEM.
    void eraseTMEMWords(u32 tmemStart, u32 size, u32 mask, u32 offset);
};

} // namespace Prismo
