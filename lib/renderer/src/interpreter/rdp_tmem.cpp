// TMEM loads: recorded per workload while the list is walked, replayed
// byte-exactly into the TMEM image at full sync. Every RDRAM read is bounded
// by the window (bytes outside it read as zero).
#include <algorithm>
#include <numeric>
#include <cstdio>
#include <string>

// The hash state is used on the stack.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "interpreter/rdp.h"
#include "interpreter/state.h"

namespace Prismo {

namespace {

// This format is stored split over the two halves of TMEM, so the loads below use half the address
// range and half the bytes per word for it.
bool isRGBA32(const TileDescriptor& t) { return t.fmt == 0 && t.siz == 3; }
// siz is the log2 of the texel size in 4-bit units, so the shift gives nibbles and the halving
// gives bytes: width 320 at siz 2 is 640 bytes, at siz 0 it is 160.
u32 rowBytesOf(const TextureImage& image) { return (static_cast<u32>(image.width) << image.siz) >> 1; }

struct Geometry {
    u32 start = 0;
    s32 rows = 0;
    s32 perRow = 0; // words per row (tile) or entries per row (TLUT)
};

// Corners are in quarter texels and inclusive. The start address uses the image's siz, but words
// per row use the tile's: texels 0 to 31 at tile siz 2 give (31 >> 2) + 1 = 8 words, or 64 bytes.
Geometry tileGeometry(const TileDescriptor& t, const TextureImage& image, bool tlut) {
    const s32 x0 = t.uls >> 2, y0 = t.ult >> 2, x1 = t.lrs >> 2, y1 = t.lrt >> 2;
    Geometry g;
    g.start = image.address + ((static_cast<u32>(x0) << image.siz) >> 1) + rowBytesOf(image) * static_cast<u32>(y0);
    g.rows = y1 - y0 + 1;
    g.perRow = tlut ? x1 - x0 + 1 : ((x1 - x0) >> (4 - t.siz)) + 1;
    // Reversed coordinates must end as zero, not as a negative count that would turn huge when
    // cast to unsigned. TLUT loads rely on this because they reach here without a check of their
    // own.
    if (x1 < x0) g.perRow = 0;
    if (g.rows < 0) g.rows = 0;
    return g;
}

// Copies one 64-bit RDRAM word into TMEM at pos ^ swap.
inline void copyWord(u8* tmem, const RdramView& ram, u32 src, u32 pos, u32 swap, bool rgba32) {
    u8 b[8];
    for (u32 k = 0; k < 8; k++) b[k] = ram.read8(src + k);
    if (!rgba32) {
        for (u32 k = 0; k < 8; k++) tmem[((pos + k) ^ swap) & 0xFFF] = b[k];
    } else {
        // Two 4-byte texels are split: the first two bytes of each go to the low half of TMEM, the
        // last two to the same place in the high half.
        static const u8 lo[4] = {0, 1, 4, 5}, hi[4] = {2, 3, 6, 7};
        for (u32 k = 0; k < 4; k++) {
            const u32 p = ((pos + k) ^ swap) & 0x7FF;
            tmem[p] = b[lo[k]];
            tmem[p | 0x800] = b[hi[k]];
        }
    }
}

// Rows repeat their TMEM positions with a period of mask + 1 over gcd(L, mask + 1)
// lines, and every other row swaps: walking the rows from the last one and
// skipping bytes a later row already wrote gives the same TMEM with at most two
// periods of rows, so a large load costs no more than what it can change.
struct RowPlan {
    // Positions and steps are in bytes. pos0 and swap0 belong to the first row kept, L is the TMEM
    // step per row, and mask wraps a position inside the TMEM range in use.
    u32 start, rowBytes, pos0, L, mask, swap0;
    s32 rows;
};

template <typename WriteRow>
void writeRowsNewestFirst(const RowPlan& p, u8 written[4096], WriteRow writeRow) {
    // With L = 0 each row starts at the same place, so the period is 1. With L = 64 and mask 0xFFF
    // it is 4096 / 64 = 64, and at most 128 rows are walked.
    const u32 period = p.L == 0 ? 1 : (p.mask + 1) / std::gcd(p.L, p.mask + 1);
    const s32 oldest = std::max<s32>(0, p.rows - static_cast<s32>(2 * period));
    for (s32 r = p.rows - 1; r >= oldest; r--) {
        const u32 rowStart = (p.pos0 + static_cast<u32>(r) * p.L) & p.mask;
        const u32 swap = p.swap0 ^ ((static_cast<u32>(r) & 1) * 4);
        // The callback must skip bytes marked in written, since newer rows have already put the
        // final value there. It returns true once no free byte is left, and older rows can then be
        // dropped.
        if (writeRow(p.start + static_cast<u32>(r) * p.rowBytes, rowStart, swap, written)) break;
    }
}

// The row plan of a tile or TLUT load with line step L (bytes). When the step
// is at least a row's width and there are more rows than TMEM holds at that
// step, only the last rows that fit are kept, with the position and swap the
// first of them would have had.
RowPlan planRows(const TileDescriptor& t, const Geometry& g, u32 rowBytes, u32 L, bool rgba32) {
    const u32 mask = rgba32 ? 0x7FF : 0xFFF;
    RowPlan plan{g.start, rowBytes, (static_cast<u32>(t.tmem) * 8) & (rgba32 ? 0x7F8 : 0xFF8), L, mask, 0, g.rows};
    // The test on line also keeps the division by L away from zero. Rows wider than the step
    // overlap their neighbours, so those loads keep all their rows here.
    if (t.line != 0 && L >= static_cast<u32>(g.perRow) * (rgba32 ? 4 : 8)) {
        // Rounded up: with L = 64 and 4096 bytes, 64 rows fit. A load of 100 rows then skips 36,
        // starts 36 * 64 = 2304 bytes further on in TMEM and keeps swap 0, because 36 is even.
        const s32 fit = static_cast<s32>(((rgba32 ? 2048 : 4096) + L - 1) / L);
        if (fit < plan.rows) {
            const u32 skip = static_cast<u32>(plan.rows - fit);
            plan.start += skip * rowBytes;
            plan.pos0 = (static_cast<u32>(t.tmem) * 8 + skip * L) & mask;
            plan.swap0 = (skip & 1) * 4;
            plan.rows = fit;
        }
    }
    return plan;
}

// A load leaves its four coordinates in the tile descriptor it names, whether
// or not it loads anything (a block load's dxt stands where lrt would).
void setLoadCoordinates(TileDescriptor& t, u16 uls, u16 ult, u16 lrs, u16 lrt) {
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
}

} // namespace

// The index the next addLoad() will get, so the warnings must ask for it before the load is
// recorded.
u32 RDP::loadIndex() const { return static_cast<u32>(state->workload().drawData.loadOperations.size()); }

// Takes a snapshot of the descriptor and the image, so later setters do not alter the replay. The
// load's coordinates must already be in the descriptor, because the replay reads them from
// op.tile.
void RDP::addLoad(LoadOperationType type, u8 tile, u16 uls, u16 ult, u16 lrs, u16 lrt) {
    LoadOperation op;
    op.type = type;
    op.tile = tiles[tile];
    op.textureImage = textureImage;
    op.tileIndex = tile;
    op.uls = uls;
    op.ult = ult;
    op.lrs = lrs;
    op.lrt = lrt;
    state->workload().drawData.loadOperations.push_back(op);
    state->setChanged(DrawAttribute::Texture);
}

// Only reports the mismatch; the load goes on as usual.
static void sizeWarning(State& s, const char* what, u32 index, u32 imageSiz, u32 tile, u32 tileSiz) {
    char text[256];
    std::snprintf(text, sizeof(text),
                  "Load Operation #%u: RDP::%s called with texture image siz %u and tile descriptor #%u with siz %u. "
                  "Pixel size mismatch might not work correctly.",
                  index, what, imageSiz, tile, tileSiz);
    s.addWorkloadMessage(WorkloadMessageKind::LoadOperation, text, index, 0, 0);
}

// The coordinates are written first, so they change even when the next check drops the load.
// Tracking then runs before the load is recorded, and the bytes are copied only at replay.
void RDP::loadTile(u8 tile, u16 uls, u16 ult, u16 lrs, u16 lrt) {
    tile &= 7;
    TileDescriptor& t = tiles[tile];
    setLoadCoordinates(t, uls, ult, lrs, lrt);
    if (lrs < uls || lrt < ult) return;
    if (state->developerMode() && t.siz != textureImage.siz)
        sizeWarning(*state, "loadTile", loadIndex(), textureImage.siz, tile, t.siz);
    loadTileIntoTMEM(t, textureImage, true);
    addLoad(LoadOperationType::Tile, tile, uls, ult, lrs, lrt);
}

void RDP::loadBlock(u8 tile, u16 uls, u16 ult, u16 lrs, u16 dxt) {
    tile &= 7;
    TileDescriptor& t = tiles[tile];
    setLoadCoordinates(t, uls, ult, lrs, dxt);
    // A dropped block leaves no LoadOperation, so nothing is replayed for it. The limit also
    // bounds the work: 2048 texels at siz 3 are at most 1024 words.
    if (lrs < uls || lrs >= 2048) return;
    if (state->developerMode() && t.siz != textureImage.siz)
        sizeWarning(*state, "loadBlock", loadIndex(), textureImage.siz, tile, t.siz);
    loadBlockIntoTMEM(t, textureImage, true);
    addLoad(LoadOperationType::Block, tile, uls, ult, lrs, dxt);
}

// Records the operation without a check for reversed corners; loadTLUTIntoTMEM() finds zero rows
// or entries and then copies nothing.
void RDP::loadTLUT(u8 tile, u16 uls, u16 ult, u16 lrs, u16 lrt) {
    tile &= 7;
    TileDescriptor& t = tiles[tile];
    setLoadCoordinates(t, uls, ult, lrs, lrt);
    if (state->developerMode()) {
        char text[256];
        const u32 index = loadIndex();
        if (textureImage.siz != 2) {
            std::snprintf(text, sizeof(text),
                          "Load Operation #%u: RDP::loadTLUT called with incorrect texture image siz %u. Loading TLUTs "
                          "that don't use 16-bit formats might not work correctly.",
                          index, static_cast<u32>(textureImage.siz));
            state->addWorkloadMessage(WorkloadMessageKind::LoadOperation, text, index, 0, 0);
        }
        if (t.siz != 0) {
            std::snprintf(text, sizeof(text),
                          "Load Operation #%u: RDP::loadTLUT called with incorrect tile descriptor #%u with siz %u. "
                          "Loading TLUTs that don't use 4-bit formats as their tile size might not work correctly.",
                          index, static_cast<u32>(tile), static_cast<u32>(t.siz));
            state->addWorkloadMessage(WorkloadMessageKind::LoadOperation, text, index, 0, 0);
        }
    }
    loadTLUTIntoTMEM(t, textureImage, true);
    addLoad(LoadOperationType::TLUT, tile, uls, ult, lrs, lrt);
}

// Runs twice per load: first with track set, touching only framebuffer records, then from
// replayLoad() with the same descriptor values to write tmem.
void RDP::loadTileIntoTMEM(const TileDescriptor& t, const TextureImage& image, bool track) {
    if (t.lrs < t.uls || t.lrt < t.ult) return;
    const bool rgba32 = isRGBA32(t);
    Geometry g = tileGeometry(t, image, false);
    const u32 rowBytes = rowBytesOf(image);
    const u32 L = static_cast<u32>(t.line) * 8;
    const u32 wordMask = rgba32 ? 255 : 511;
    if (track) {
        const u32 end = g.start + rowBytes * static_cast<u32>(g.rows - 1) + static_cast<u32>(g.perRow) * 8;
        const u32 tmemWords = (static_cast<u32>(g.perRow) * (rgba32 ? 4 : 8) + L * static_cast<u32>(g.rows - 1)) >> 3;
        checkImageOverlap(g.start, end);
        // Old regions in the range go first, whether or not a framebuffer is found afterwards,
        // because this load replaces what was there.
        state->framebufferManager.eraseTMEMRange(t.tmem, tmemWords, wordMask, rgba32);
        trackFramebufferLoad(t.tmem, tmemWords, wordMask, g.start, end,
                             static_cast<u32>(t.line) << ((rgba32 ? 5 : 4) - t.siz), static_cast<u32>(g.rows), rgba32,
                             true);
        return;
    }
    // From here on, bytes are really copied, newest row first, and done marks the TMEM bytes that
    // already have their final value.
    const u32 wordsPerRow = static_cast<u32>(g.perRow);
    const RowPlan plan = planRows(t, g, rowBytes, L, rgba32);
    const RdramView& ram = state->rdram;
    u8 written[4096] = {};
    u32 fresh = 0;
    writeRowsNewestFirst(plan, written, [&](u32 src, u32 p, u32 sw, u8* done) {
        for (u32 w = 0; w < wordsPerRow; w++) {
            u8 b[8];
            for (u32 k = 0; k < 8; k++) b[k] = ram.read8(src + k);
            if (!rgba32) {
                for (u32 k = 0; k < 8; k++) {
                    const u32 at = ((p + k) ^ sw) & 0xFFF;
                    // A set mark means that a newer row owns this byte, so the older value is
                    // skipped.
                    if (!done[at]) {
                        done[at] = 1;
                        tmem[at] = b[k];
                        fresh++;
                    }
                }
                p = (p + 8) & 0xFFF;
            } else {
                static const u8 lo[4] = {0, 1, 4, 5}, hi[4] = {2, 3, 6, 7};
                for (u32 k = 0; k < 4; k++) {
                    const u32 at = ((p + k) ^ sw) & 0x7FF;
                    if (!done[at]) {
                        // Both halves are written together, so one mark test covers the pair and
                        // fresh grows by 2.
                        done[at] = done[at | 0x800] = 1;
                        tmem[at] = b[lo[k]];
                        tmem[at | 0x800] = b[hi[k]];
                        fresh += 2;
                    }
                }
                p = (p + 4) & 0x7FF;
            }
            src += 8;
        }
        // Once 4096 bytes are final, TMEM is full and older rows cannot change it.
        return fresh >= 4096;
    });
}

// Copies one run of words with no row geometry; the line changes come from adding up dxt, which
// the descriptor carries in lrt.
void RDP::loadBlockIntoTMEM(const TileDescriptor& t, const TextureImage& image, bool track) {
    if (t.lrs < t.uls || t.lrs >= 2048) return;
    const bool rgba32 = isRGBA32(t);
    const u32 start = image.address + ((static_cast<u32>(t.uls) << image.siz) >> 1) + rowBytesOf(image) * t.ult;
    // Rounded up to whole 64-bit words: lrs 1023 from uls 0 at siz 2 gives (1023 >> 2) + 1 = 256
    // words, or 2048 bytes.
    const u32 words = ((static_cast<u32>(t.lrs) - t.uls) >> (4 - t.siz)) + 1;
    const u32 wordMask = rgba32 ? 255 : 511;
    if (track) {
        const u32 end = start + words * 8;
        checkImageOverlap(start, end);
        // Each 8-byte word puts 4 bytes in each half, so the range within one half is half as
        // long.
        const u32 tmemWords = rgba32 ? words / 2 : words;
        state->framebufferManager.eraseTMEMRange(t.tmem, tmemWords, wordMask, rgba32);
        trackFramebufferLoad(t.tmem, tmemWords, wordMask, start, end, 0, 0, rgba32, true);
        return;
    }
    const u32 L = static_cast<u32>(t.line) * 8;
    const u32 mask = rgba32 ? 0x7FF : 0xFFF;
    u32 pos = (static_cast<u32>(t.tmem) * 8) & mask;
    u32 swap = 0, counter = 0;
    const RdramView& ram = state->rdram;
    u32 src = start;
    for (u32 w = 0; w < words; w++) {
        copyWord(tmem, ram, src, pos, swap, rgba32);
        src += 8;
        // 2048 stands for one finished line. A dxt of 256 gets there after 8 words; the next word
        // then has the other swap and, if line is not zero, moves on by L more bytes.
        counter += t.lrt;
        // A loop, not a single test, because a dxt above 2048 can complete two lines in one word.
        while (counter >= 2048) {
            counter -= 2048;
            pos += L;
            swap ^= 4;
        }
        // The wrap at the end of TMEM comes after the line step, so it covers both moves. Words go
        // in source order, so a block that wraps leaves its later words in place.
        pos = rgba32 ? (pos + 4) & 0x7FF : (pos + 8) & 0xFFF;
    }
}

// Each 16-bit palette entry is repeated to fill a 64-bit TMEM word, so one source word of four
// entries takes 32 bytes.
void RDP::loadTLUTIntoTMEM(const TileDescriptor& t, const TextureImage& image, bool track) {
    const bool rgba32 = isRGBA32(t);
    Geometry g = tileGeometry(t, image, true);
    const u32 rowBytes = rowBytesOf(image);
    const u32 L = static_cast<u32>(t.line) * 32;
    const u32 wordMask = rgba32 ? 255 : 511;
    const u32 entries = static_cast<u32>(g.perRow);
    if (track) {
        // Must come before the sums below: with zero rows, rows - 1 would become 4294967295 as
        // unsigned.
        if (g.rows == 0 || entries == 0) return;
        const u32 end = g.start + rowBytes * static_cast<u32>(g.rows - 1) + entries * 8;
        const u32 tmemWords = (entries * (rgba32 ? 1 : 2) + L * static_cast<u32>(g.rows - 1)) >> 3;
        checkImageOverlap(g.start, end);
        FramebufferManager& fm = state->framebufferManager;
        fm.eraseTMEMRange(t.tmem, tmemWords, wordMask, rgba32);
        // Palettes only mark TMEM as coming from a framebuffer; no tile copy is made for them.
        if (Framebuffer* f = fm.findMostRecentContaining(g.start, end); f != nullptr && state->emulator().copyWithGPU) {
            const bool overlaps =
                f->ramChanged && g.start < f->address + f->imageRowBytes(f->width) * f->height && f->address < end;
            fm.insertTMEMRegions(f->address, t.tmem, std::min(tmemWords, 512u), wordMask, rgba32, overlaps, nullptr);
        }
        return;
    }
    if (g.rows == 0 || entries == 0) return;
    const RowPlan plan = planRows(t, g, rowBytes, L, rgba32);
    const RdramView& ram = state->rdram;
    u8 written[4096] = {};
    u32 fresh = 0;
    writeRowsNewestFirst(plan, written, [&](u32 src, u32 p, u32 sw, u8* done) {
        for (u32 e = 0; e < entries; e++) {
            const u8 b0 = ram.read8(src), b1 = ram.read8(src + 1);
            src += 2;
            const u32 n = rgba32 ? 4 : 8, m = rgba32 ? 0x7FF : 0xFFF;
            for (u32 k = 0; k < n; k++) {
                // Even positions take the first byte and odd ones the second, so bytes 12 34 are
                // stored as 12 34 12 34 12 34 12 34. Both 4-byte halves are equal, so the swap
                // does not change the result.
                const u32 at = ((p + k) ^ sw) & m;
                if (done[at]) continue;
                done[at] = 1;
                tmem[at] = (k & 1) ? b1 : b0;
                fresh++;
                if (rgba32) {
                    done[at | 0x800] = 1;
                    tmem[at | 0x800] = (k & 1) ? b1 : b0;
                    fresh++;
                }
            }
            p = (p + (rgba32 ? 4 : 8)) & m;
        }
        return fresh >= 4096;
    });
}

// Must see the loads in recorded order, since each one writes over the TMEM and the tmemLoads
// entries left by those before it.
void RDP::replayLoad(const LoadOperation& op) {
    tmemLoads[op.tile.tmem & 511] = op;
    switch (op.type) {
    case LoadOperationType::Tile: loadTileIntoTMEM(op.tile, op.textureImage, false); break;
    case LoadOperationType::Block: loadBlockIntoTMEM(op.tile, op.textureImage, false); break;
    case LoadOperationType::TLUT: {
        loadTLUTIntoTMEM(op.tile, op.textureImage, false);
        const u32 word = op.tile.tmem;
        // One entry fills one TMEM word, so the distance from word 256 is the palette index: a
        // TLUT at word 272 starts at entry 16. Loads into the lower half leave paletteCopy alone.
        if (word >= 256 && word < 512) {
            const u32 first = word - 256;
            // Inclusive corners in quarter texels: uls 0 and lrs 60 give 16 entries. A reversed
            // pair gives zero or less and copies nothing.
            const s32 count = static_cast<s32>(op.lrs / 4 + 1) - static_cast<s32>(op.uls / 4);
            // The copy stays inside the 256-entry palette.
            const u32 n = count > 0 ? std::min<u32>({256u, static_cast<u32>(count), 256u - first}) : 0;
            const u32 src = op.textureImage.address + 2 * (op.uls / 4 + (op.ult / 4) * op.textureImage.width);
            for (u32 i = 0; i < n; i++) {
                const u32 a = src + 2 * i;
                if (a + 2 > 0x800000) break;
                // Entries are big-endian in RDRAM, so the first byte becomes the high one.
                paletteCopy[first + i] = static_cast<u16>((state->rdram.read8(a) << 8) | state->rdram.read8(a + 1));
            }
        }
        break;
    }
    }
}

// Links a loaded TMEM range to the framebuffer its bytes come from and, if the region can be cut
// out as a tile, to a GPU copy of it. The caller has already erased the old regions, so an early
// return leaves the range without a link.
void RDP::trackFramebufferLoad(u32 tmemStart, u32 tmemWords, u32 wordMask, u32 start, u32 end, u32 rowTexels, u32 rows,
                               bool rgba32, bool makeCopy) {
    FramebufferManager& fm = state->framebufferManager;
    Framebuffer* f = fm.findMostRecentContaining(start, end);
    if (f == nullptr || !state->emulator().copyWithGPU) return;
    FramebufferTile region;
    const bool copy = makeCopy && fm.makeFramebufferTile(*f, start, end, rowTexels, rows, region);
    // Half-open range test, used only if the framebuffer's RDRAM has changed: the load must start
    // before the image ends and end after it starts.
    const bool overlaps = f->ramChanged && start < f->address + f->imageRowBytes(f->width) * f->height && f->address < end;
    // TMEM has 512 words, so a longer load would only go round again.
    const u32 words = std::min(tmemWords, 512u);
    if (!copy) {
        fm.insertTMEMRegions(f->address, tmemStart, words, wordMask, rgba32, overlaps, nullptr);
        return;
    }
    fm.insertTMEMRegions(f->address, tmemStart, words, wordMask, rgba32, overlaps, &tileCopyTargets);
    // Cached copies hold only while the manager's epoch and the framebuffer's last write are the
    // same as when they were made; otherwise the ids could refer to older pixels.
    if (f->tileCopyCacheEpoch != fm.getEpoch() || f->tileCopyCacheTimestamp != f->lastWriteTimestamp) {
        f->tileCopyCache.clear();
        f->tileCopyCacheEpoch = fm.getEpoch();
        f->tileCopyCacheTimestamp = f->lastWriteTimestamp;
    }
    // The same region loaded again reuses its copy id, and only a miss queues a new copy
    // operation.
    const u64 key = hashTileLoad(region);
    u64 id;
    auto it = f->tileCopyCache.find(key);
    if (it != f->tileCopyCache.end()) {
        id = it->second;
    } else {
        id = fm.findOrCreateTileCopy(region.right - region.left, region.bottom - region.top);
        state->pendingFramebufferOperations.push_back(fm.makeTileCopyOperation(id, region));
        f->tileCopyCache[key] = id;
    }
    // The regions just inserted learn which copy and which part of the framebuffer they show.
    for (TMEMRegion* r : tileCopyTargets) {
        r->tile = region;
        r->tileCopyId = id;
    }
    // Emptied here so that the next load does not touch these regions again.
    tileCopyTargets.clear();
}

// Repeats the address and row arithmetic of loadTileIntoTMEM() so that the answer matches a real
// load; a change in one has to be made in the other. The region found is thrown away.
bool RDP::checkTileCopy(u8 tile, u16 uls, u16 ult, u16 lrs, u16 lrt) {
    if (lrs < uls || lrt < ult || !state->emulator().copyWithGPU) return false;
    TileDescriptor t = tiles[tile & 7];
    t.uls = uls;
    t.ult = ult;
    t.lrs = lrs;
    t.lrt = lrt;
    const bool rgba32 = isRGBA32(t);
    const s32 x0 = uls >> 2, y0 = ult >> 2, x1 = lrs >> 2, y1 = lrt >> 2;
    const u32 start = textureImage.address + ((static_cast<u32>(x0) << textureImage.siz) >> 1) +
                      rowBytesOf(textureImage) * static_cast<u32>(y0);
    const u32 end = start + rowBytesOf(textureImage) * static_cast<u32>(y1 - y0) +
                    ((static_cast<u32>(x1 - x0) >> (4 - t.siz)) + 1) * 8;
    checkImageOverlap(start, end);
    Framebuffer* f = state->framebufferManager.findMostRecentContaining(start, end);
    if (f == nullptr) return false;
    FramebufferTile region;
    return state->framebufferManager.makeFramebufferTile(
        *f, start, end, static_cast<u32>(t.line) << ((rgba32 ? 5 : 4) - t.siz), static_cast<u32>(y1 - y0 + 1), region);
}

// Hashes the source bytes a tile load would read, from the start of the first row to the last word
// of the last row, including what lies between rows.
bool RDP::hashTileRegion(u8 tile, u16 uls, u16 ult, u16 lrs, u16 lrt, u8 v0, u8 v1, u16 v2, u16 v3, u64& hash) {
    if (lrs < uls || lrt < ult) return false;
    const TileDescriptor& t = tiles[tile & 7];
    const s32 x0 = uls >> 2, y0 = ult >> 2, x1 = lrs >> 2, y1 = lrt >> 2;
    const u32 start = textureImage.address + ((static_cast<u32>(x0) << textureImage.siz) >> 1) +
                      rowBytesOf(textureImage) * static_cast<u32>(y0);
    const u64 length = static_cast<u64>(static_cast<u32>(y1 - y0)) * rowBytesOf(textureImage) +
                       ((static_cast<u64>(x1 - x0) >> (4 - t.siz)) + 1) * 8;
    // Called per object and rectangle: the state lives on the stack, not the heap.
    XXH3_state_t s;
    XXH3_INITSTATE(&s);
    XXH3_64bits_reset(&s);
    // Only the part of the region inside the window is hashed.
    const RdramView& ram = state->rdram;
    // A region that starts outside the window adds no bytes, and one that runs past the end is cut
    // there. The four values below are hashed in either case.
    if (start < ram.size) {
        const u32 n = static_cast<u32>(std::min<u64>(length, ram.size - start));
        XXH3_64bits_update(&s, ram.base + start, n);
    }
    // The extra values follow the pixels, so equal bytes used with other values give another key.
    // Their order and sizes are part of the hash; changing them would stop it from matching
    // existing entries.
    XXH3_64bits_update(&s, &v0, 1);
    XXH3_64bits_update(&s, &v1, 1);
    XXH3_64bits_update(&s, &v2, 2);
    XXH3_64bits_update(&s, &v3, 2);
    // Stored before the lookup, so the caller has the hash even when there is no cache or no
    // entry.
    hash = XXH3_64bits_digest(&s);
    TextureService* tc = state->external.textureCache;
    return tc != nullptr && tc->hasAnyHashSetEntry(hash);
}

} // namespace Prismo
