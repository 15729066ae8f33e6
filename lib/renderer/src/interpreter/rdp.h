/*
 * Holds the state that draw commands read and turns draws and texture loads into records in the
 * workload. A draw opens changed images through checkImageChanges(), lets the State settle pending
 * changes, then appends vertices and widens the drawn areas. A load runs in two steps: the load
 * call stores its coordinates in the tile descriptor, does the framebuffer bookkeeping and records
 * a LoadOperation, and replayLoad() later copies the bytes from that record. So tmem does not show
 * a load until its replay, and replays must keep the recorded order because a later load
 * overwrites an earlier one.
 */
#pragma once
// The console rasteriser's state between commands: images, tiles, TMEM,
// other modes, combiner, colours, scissor, key and convert, and the renderer's
// own alignment records and stacks. Setters only mark changes; rectangles and
// raw triangles append vertices to the current draw call.
#include <algorithm>
#include <vector>

#include "prismo/records/draw_call.h"
#include "prismo/records/fixed_rect.h"
#include "records/framebuffer_manager.h"
#include "prismo/records/rdp_records.h"
#include "prismo/records/workload.h"
#include "prismo/types.h"

namespace Prismo {

class State;
struct GBI;

class RDP {
public:
    static constexpr int StackLimit = 16;

    explicit RDP(State* state);
    void reset();
    void resetExtendedState();
    void setupCommandTable(const GBI* rawTable);

    // State setters.
    void setColorImage(u8 fmt, u8 siz, u16 width, u32 address);
    void setDepthImage(u32 address);
    void setTextureImage(u8 fmt, u8 siz, u16 width, u32 address);
    void setTile(u8 tile, u8 fmt, u8 siz, u16 line, u16 tmem, u8 palette, u8 cmt, u8 cms, u8 maskt, u8 masks, u8 shiftt,
                 u8 shifts);
    void setTileSize(u8 tile, u16 uls, u16 ult, u16 lrs, u16 lrt);
    void setTileRDRAMHash(u8 tile, u64 hash);
    void clearTileRDRAMHash(u8 tile);
    void setOtherMode(u32 high, u32 low);
    void setCombine(u32 c0, u32 c1);
    void setEnvColor(u32 rgba);
    void setPrimColor(u8 lodFraction, u8 minLevel, u32 rgba);
    void setBlendColor(u32 rgba);
    void setFogColor(u32 rgba);
    void setFillColor(u32 color);
    void setPrimDepth(u16 z, u16 dz);
    void setScissor(u8 mode, s32 ulx, s32 uly, s32 lrx, s32 lry);
    void setScissorAligned(u8 mode, s32 ulx, s32 uly, s32 lrx, s32 lry, const AlignmentRecord& align);
    void setConvert(s32 k0, s32 k1, s32 k2, s32 k3, s32 k4, s32 k5);
    void setKeyR(u32 center, u32 scale);
    void setKeyGB(u32 centerG, u32 scaleG, u32 centerB, u32 scaleB);
    void setRectAlign(const AlignmentRecord& a) { rectAlign = a; }
    void setScissorAlign(const AlignmentRecord& a) { scissorAlign = a; }
    void setRectMode(u8 m) { rectMode = m; }
    void setExtendedFlag0(bool v);
    void setExtendedFlags12(u32 v);
    void setExtendedFlag3(bool v);
    s32 applyOrigin(s32 x, u16 origin) const;
    // Called before every draw: the common case, nothing changed, stays inline.
    void checkImageChanges() {
        // The depth flag counts only at exactly 1; another non-zero value does not open the images
        // by itself.
        if (colorImageChanged || depthImageChanged == 1) openChangedImages();
    }
    void openChangedImages();
    // Takes a half-open RDRAM byte range. The load paths call it before they look up the
    // framebuffer that contains the range.
    void checkImageOverlap(u32 start, u32 end);

    // Stacks.
    void pushCombine();
    void popCombine();
    void pushEnvColor();
    void popEnvColor();
    void pushPrimColor();
    void popPrimColor();
    void pushBlendColor();
    void popBlendColor();
    void pushFogColor();
    void popFogColor();
    void pushFillColor();
    void popFillColor();
    void pushScissor();
    void popScissor();

    // TMEM loads.
    void loadTile(u8 tile, u16 uls, u16 ult, u16 lrs, u16 lrt);
    // Unlike the other loads, uls, ult and lrs are whole texels here, not quarter texels, and dxt
    // travels in the descriptor's lrt field.
    void loadBlock(u8 tile, u16 uls, u16 ult, u16 lrs, u16 dxt);
    void loadTLUT(u8 tile, u16 uls, u16 ult, u16 lrs, u16 lrt);
    // The arithmetic of each load on a descriptor whose size fields hold the load's
    // coordinates: framebuffer bookkeeping when track is set, else a TMEM copy.
    void loadTileIntoTMEM(const TileDescriptor& tile, const TextureImage& image, bool track);
    void loadBlockIntoTMEM(const TileDescriptor& tile, const TextureImage& image, bool track);
    void loadTLUTIntoTMEM(const TileDescriptor& tile, const TextureImage& image, bool track);
    // Replays one recorded load into the TMEM image (full sync).
    void replayLoad(const LoadOperation& op);
    // The TMEM range is in 64-bit words and wraps at wordMask (255 for 32-bit RGBA, else 511).
    // Block loads have no row shape and pass 0 for rowTexels and rows.
    void trackFramebufferLoad(u32 tmemStart, u32 tmemWords, u32 wordMask, u32 start, u32 end, u32 rowTexels, u32 rows,
                              bool rgba32, bool makeCopy);
    // Asks whether a tile load with these coordinates could be served by a framebuffer tile. It
    // works on a copy of the descriptor, so the tile itself keeps its coordinates.
    bool checkTileCopy(u8 tile, u16 uls, u16 ult, u16 lrs, u16 lrt);
    // Writes hash whenever the coordinates are in order, even when it returns false; true means
    // that the texture cache lists the hash.
    bool hashTileRegion(u8 tile, u16 uls, u16 ult, u16 lrs, u16 lrt, u8 v0, u8 v1, u16 v2, u16 v3, u64& hash);

    // Drawing.
    void fillRect(s32 ulx, s32 uly, s32 lrx, s32 lry);
    void fillRectAligned(s32 ulx, s32 uly, s32 lrx, s32 lry, const AlignmentRecord& align);
    void texRect(s32 ulx, s32 uly, s32 lrx, s32 lry, u8 tile, s16 s, s16 t, s16 dsdx, s16 dtdy, bool flip);
    void texRectAligned(s32 ulx, s32 uly, s32 lrx, s32 lry, u8 tile, s16 s, s16 t, s16 dsdx, s16 dtdy, bool flip,
                        const AlignmentRecord& align);
    void drawRect(s32 ulx, s32 uly, s32 lrx, s32 lry, s16 s, s16 t, s16 dsdx, s16 dtdy, bool flip,
                  const AlignmentRecord& align);
    // Decodes one raw triangle command; returns the pointer after it, or null when it does not fit.
    const u8* decodeTriangle(const u8* command, u32 wordsAvailable);
    // Each triangle takes 12 position floats, 6 texcoord floats and 12 colour floats. levels is
    // one less than the level count that gets stored.
    void drawTriangles(u32 count, const float* positions, const float* texcoords, const float* colors, u8 tile,
                       u8 levels);
    void extendTexcoordBounds(float s, float t);
    void extendTexcoordBounds(DrawData& d, float s, float t);

    // Needs scissorStackSize to be at least 1. The reference points into the stack, so a write to
    // that entry shows through it.
    const FixedRect& scissor() const { return scissorStack[scissorStackSize - 1]; }
    u32 otherModeCycleType() const { return (otherModeHigh >> 20) & 3; }

    // For 32-bit RGBA the two halves work as a pair: a byte at p below 0x800 has its partner at p
    // | 0x800.
    u8 tmem[4096] = {};
    TextureImage textureImage;
    TileDescriptor tiles[8];
    u64 tileHashOverride[8] = {};
    struct {
        u32 address = 0;
        u8 fmt = 0;
        u8 siz = 0;
        u16 width = 0;
    } colorImage;
    u8 colorImageChanged = 0;
    u32 depthImageAddress = 0;
    u8 depthImageChanged = 0;
    AlignmentRecord rectAlign;
    AlignmentRecord scissorAlign;
    u8 rectMode = 0;
    u16 scissorLeftOrigin[StackLimit] = {};
    u16 scissorRightOrigin[StackLimit] = {};
    u32 extendedFlags = 0;
    // The latest replayed load for each TMEM word address, indexed by the descriptor's tmem & 511.
    LoadOperation tmemLoads[512];
    // Filled by TLUT replays that target TMEM words 256 to 511; word 256 + n is entry n, held as a
    // host-order 16-bit value.
    u16 paletteCopy[256] = {};
    const GBI* commandTable = nullptr;
    u8 commandLengths[256] = {};
    State* state;
    u32 otherModeLow = 0, otherModeHigh = 0;
    u32 combineStack[StackLimit][2] = {};
    float envColorStack[StackLimit][4] = {};
    float primColorStack[StackLimit][4] = {};
    float primLODStack[StackLimit][2] = {};
    float primDepthStack[StackLimit][2] = {};
    float blendColorStack[StackLimit][4] = {};
    float fogColorStack[StackLimit][4] = {};
    u32 fillColorStack[StackLimit] = {};
    FixedRect scissorStack[StackLimit];
    u8 scissorModeStack[StackLimit] = {};
    // Sizes start at 1 because the current value is the top entry, at size - 1; a size of 0 would
    // index before the array.
    s32 combineStackSize = 1, envColorStackSize = 1, primColorStackSize = 1, primDepthStackSize = 1,
        blendColorStackSize = 1, fogColorStackSize = 1, fillColorStackSize = 1, scissorStackSize = 1;
    s32 convert[6] = {};
    float keyCenter[3] = {}, keyScale[3] = {};
    u32 carryBytes = 0, carryMissing = 0;
    u8 carryBuffer[256] = {};
    // Scratch list for trackFramebufferLoad(), which empties it again before returning, so the
    // region pointers are not kept from one load to the next.
    std::vector<TMEMRegion*> tileCopyTargets;

private:
    void setTexturedState(u8 tile, u8 tiles);
    void extendTileBounds(DrawData& d, s32 minS, s32 minT, s32 maxS, s32 maxT);
    void storeColor(float out[4], u32 rgba);
    void addLoad(LoadOperationType type, u8 tile, u16 uls, u16 ult, u16 lrs, u16 lrt);
    u32 loadIndex() const;
};

namespace texcoord_bounds {
// Conversions that stay defined for coordinates far outside any texture (and NaN, which gives 0).
inline s32 clampedTrunc(float v) {
    if (!(v == v)) return 0;
    // The clamp comes before the cast because converting a float outside the s32 range is
    // undefined; 2e9 is below the s32 maximum of 2147483647.
    return static_cast<s32>(std::min(std::max(v, -2e9f), 2e9f));
}
// Truncation already rounds negative values up, so only a result below v gets 1 added: 3.2 gives
// 3, then 4, while -1.5 stays at -1. The limit check keeps a clamped value from growing.
inline s32 clampedCeil(float v) {
    const s32 t = clampedTrunc(v);
    return static_cast<float>(t) < v && t < 2000000000 ? t + 1 : t;
}
// Widens the bounds of the tiles that belong to this draw call. The end is limited to the size of
// callTiles, and the sum is made in size_t so that it cannot wrap first.
inline void extendCallTiles(const DrawCall& ds, DrawData& d, s32 minS, s32 minT, s32 maxS, s32 maxT) {
    const u32 end =
        static_cast<u32>(std::min<size_t>(ds.tileIndex + static_cast<size_t>(ds.tileCount), d.callTiles.size()));
    for (u32 i = ds.tileIndex; i < end; i++) {
        DrawCallTile& tile = d.callTiles[i];
        tile.minS = std::min(tile.minS, minS);
        tile.minT = std::min(tile.minT, minT);
        tile.maxS = std::max(tile.maxS, maxS);
        tile.maxT = std::max(tile.maxT, maxT);
    }
}
} // namespace texcoord_bounds

} // namespace Prismo
