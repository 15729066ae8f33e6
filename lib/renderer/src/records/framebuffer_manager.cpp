/*
 * Tracks the framebuffers in RAM by address, and which words of TMEM were loaded from them.
 * makeFramebufferTile turns a RAM range into a rectangle of a framebuffer, insertTMEMRegions and
 * eraseTMEMRange keep the map of TMEM, and findTMEMTile asks it whether a texture's words come
 * from a tile copy. Tile copies are handed out by id and stamped with the current epoch; raising
 * the epoch frees them for reuse. Inserting does not remove what already covers the same words, so
 * that takes an erase beforehand.
 */
#include "records/framebuffer_manager.h"

#include <algorithm>
#include <utility>

#include <xxhash.h>

namespace Prismo {

u64 hashTileCopyKey(const TileCopyKey& key) { return XXH3_64bits(&key, sizeof(key)); }

namespace {
// Bytes of a record's RAM that lie inside the window.
u32 boundedLength(u32 address, u32 length, u32 rdramSize) {
    // Tested first so that the subtraction cannot wrap. With a window of 0x800000, address
    // 0x7FFFF0 and length 0x40 give 0x10.
    if (address >= rdramSize) return 0;
    return std::min(length, rdramSize - address);
}
} // namespace

// Creates the record on first use. While width and siz stay the same the height only grows: 200,
// then 240, then 100 leaves 240. A change of either starts again from the given height, as the old
// rows no longer describe the same bytes.
Framebuffer* FramebufferManager::get(u32 address, u8 siz, u32 width, u32 height) {
    Framebuffer& fb = framebuffers[address];
    fb.widthChanged = width != fb.width;
    fb.sizChanged = siz != fb.siz;
    if (fb.widthChanged || fb.sizChanged) {
        fb.maxHeight = height;
        fb.readHeight = 0;
    } else {
        fb.maxHeight = std::max(fb.maxHeight, height);
    }
    fb.height = fb.maxHeight;
    fb.siz = siz;
    fb.width = width;
    fb.address = address;
    // One past the last byte, so the height must be stored before this line.
    fb.addressEnd = address + fb.imageRowBytes(width) * fb.height;
    return &fb;
}

Framebuffer* FramebufferManager::find(u32 address) {
    auto it = framebuffers.find(address);
    return it == framebuffers.end() ? nullptr : &it->second;
}

Framebuffer* FramebufferManager::findMostRecentContaining(u32 start, u32 end) {
    Framebuffer* best = nullptr;
    // With equal timestamps the first one in map order is kept.
    for (auto& [a, fb] : framebuffers)
        if (fb.overlaps(start, end) && (best == nullptr || fb.lastWriteTimestamp > best->lastWriteTimestamp))
            best = &fb;
    return best;
}

// A null `written` spares no framebuffer.
void FramebufferManager::markOverwritten(const Framebuffer* written, u32 start, u32 end) {
    for (auto& [a, fb] : framebuffers)
        if (&fb != written && fb.overlaps(start, end)) fb.overwritten = true;
}

void FramebufferManager::clearRAMChangeFlags() {
    for (auto& [a, fb] : framebuffers) fb.ramChanged = false;
}

void FramebufferManager::resetFrameCounters() {
    for (auto& [a, fb] : framebuffers) {
        // height keeps its value until the next get, which then starts from the height it is
        // given. Until that call hashFramebuffers skips this record.
        fb.maxHeight = 0;
        for (u32& c : fb.ditherCounts) c = 0;
    }
}

void FramebufferManager::discardFramebuffers(const std::vector<u32>& addresses) {
    // Addresses without a record are ignored. Pointers handed out earlier for an erased
    // framebuffer are dangling afterwards.
    for (u32 a : addresses) framebuffers.erase(a);
}

void FramebufferManager::logFramebuffers(RAMLog& log, const u8* rdram, u32 rdramSize, u32 key) const {
    // Whole host words: the console bytes of an image that ends inside a word
    // (odd-width 16-bit rows) lie in that word's first host bytes.
    const u32 wordsEnd = rdramSize & ~3u;
    for (const auto& [a, fb] : framebuffers) {
        // The start is rounded down and the end up: address 0x1002 with 5 bytes logs 0x1000 to
        // 0x1008, 8 bytes. The end is 64 bits wide so that an address near the top cannot wrap.
        const u32 start = fb.address & ~3u;
        const u64 end = (u64(fb.address) + fb.ramSize + 3) & ~u64(3);
        const u32 n = start < wordsEnd ? static_cast<u32>(std::min<u64>(end, wordsEnd) - start) : 0;
        // An image outside the window logs 0 bytes; the clamp keeps even its unused source pointer
        // within the window's bounds.
        log.append(key, start, rdram + std::min(start, wordsEnd), n);
    }
}

void FramebufferManager::findChangedFramebuffers(const u8* rdram, u32 rdramSize, std::vector<Framebuffer*>& changed,
                                                 bool update) {
    changed.clear();
    for (auto& [a, fb] : framebuffers) {
        const u32 n = boundedLength(fb.address, fb.ramSize, rdramSize);
        const u64 h = XXH3_64bits(rdram + std::min(fb.address, rdramSize), n);
        // Without `update` the old hash stays, so the same change is reported again at the next
        // call.
        if (h != fb.ramHash) {
            changed.push_back(&fb);
            if (update) fb.ramHash = h;
        }
    }
}

void FramebufferManager::hashFramebuffers(const u8* rdram, u32 rdramSize) {
    for (auto& [a, fb] : framebuffers) {
        // Records skipped here keep their earlier hash, which findChangedFramebuffers goes on
        // comparing with.
        if (fb.maxHeight == 0 || fb.ramSize == 0) continue;
        const u32 n = boundedLength(fb.address, fb.ramSize, rdramSize);
        fb.ramHash = XXH3_64bits(rdram + std::min(fb.address, rdramSize), n);
    }
}

// Records the loaded words as one region per half, or two where the load wraps. mask + 1 is the
// number of words to wrap at and must be a power of two.
void FramebufferManager::insertTMEMRegions(u32 framebufferAddress, u32 tmemStart, u32 size, u32 mask, bool bothHalves,
                                           bool fromDrawnArea, std::vector<TMEMRegion*>* newRegions) {
    if (newRegions != nullptr) newRegions->clear();
    // Words past the end of TMEM (of its half, for a 32-bit load) go on at its
    // start, as the load writes them; a region past the end would never be
    // erased, and one more would pile up at every such load.
    const u32 n = mask + 1;
    const u32 start = tmemStart & mask;
    // A longer load would write the same words again; the cap keeps the wrapped part from
    // overlapping the first.
    size = std::min(size, n);
    const u32 before_end = std::min(size, n - start);
    const size_t first = tmemRegions.size();
    for (u32 half = 0; half < (bothHalves ? 2u : 1u); half++) {
        // With mask 255, start 250 and size 10, the pieces are [250,256) and [0,4); for both
        // halves also [506,512) and [256,260).
        for (const auto& [from, words] : {std::pair{start, before_end}, std::pair{0u, size - before_end}}) {
            if (words == 0) continue;
            TMEMRegion r;
            r.start = half * 256 + from;
            r.end = r.start + words;
            // Just the address of the tile is filled in here; the caller can complete the regions
            // through newRegions.
            r.tile.address = framebufferAddress;
            r.fromDrawnArea = fromDrawnArea;
            tmemRegions.push_back(r);
        }
    }
    // The pointers are taken after the last push_back, since growth can move the regions. A later
    // insert or erase can invalidate them in the same way.
    if (newRegions != nullptr)
        for (size_t i = first; i < tmemRegions.size(); i++) newRegions->push_back(&tmemRegions[i]);
}

void FramebufferManager::eraseTMEMRange(u32 tmemStart, u32 size, u32 mask, bool bothHalves) {
    // A 32-bit load writes the same words of both halves: the upper half's
    // region, left in place, would be joined by a new one at every such load.
    for (u32 half = 0; half < (bothHalves ? 2u : 1u); half++) eraseTMEMWords(tmemStart, size, mask, half * 256);
}

void FramebufferManager::eraseTMEMWords(u32 tmemStart, u32 size, u32 mask, u32 offset) {
    const u32 n = mask + 1;
    u32 a = tmemStart & mask;
    u32 e = a + size;
    // A range that wraps is cleared in two steps: the call clears the tail, ending exactly at n so
    // that it cannot recurse again, and the loop below clears the rest from 0. With n 256, a 250
    // and size 10 these are [250,256) and [0,4). The rest stops at the old start, as the words
    // from there on are already cleared.
    if (e > n) {
        eraseTMEMWords(a, n - a, mask, offset);
        const u32 rest = size - (n - a);
        if (rest >= n) {
            a = 0;
            e = n;
        } else {
            e = std::min(rest, a);
            a = 0;
        }
    }
    a += offset;
    e += offset;
    // Pieces split off in the loop are appended past this count; they begin at e, so they need no
    // visit.
    const size_t count = tmemRegions.size();
    for (size_t i = 0; i < count; i++) {
        TMEMRegion& r = tmemRegions[i];
        if (!(r.start < e && r.end > a)) continue;
        // A region wholly inside the range is made empty here and removed after the loop, so that
        // the indices stay valid meanwhile.
        if (r.start >= a && r.end <= e) {
            r.end = r.start;
        } else if (r.start > a) {
            // A region that is cut loses its tile, because the remaining words no longer match the
            // tile's rectangle. It keeps its copy id and its fromDrawnArea flag, so findTMEMTile
            // still counts it as an overlap.
            r.tile = FramebufferTile();
            r.start = e;
        } else if (r.end < e) {
            r.tile = FramebufferTile();
            r.end = a;
        } else {
            r.tile = FramebufferTile();
            // The range lies inside the region: erasing [40,60) from [0,100) leaves [0,40) and
            // [60,100). r.end is set before the push_back, which may move the regions and leave r
            // dangling.
            if (r.end > e) {
                TMEMRegion copy;
                copy.start = e;
                copy.end = r.end;
                copy.tileCopyId = r.tileCopyId;
                copy.fromDrawnArea = r.fromDrawnArea;
                r.end = a;
                tmemRegions.push_back(copy);
                continue;
            }
            r.end = a;
        }
    }
    tmemRegions.erase(
        std::remove_if(tmemRegions.begin(), tmemRegions.end(), [](const TMEMRegion& r) { return r.start == r.end; }),
        tmemRegions.end());
}

void FramebufferManager::clearTMEMRegionFlags() {
    // The regions stay and can still match as tiles; they just stop counting as an overlap in
    // findTMEMTile.
    for (TMEMRegion& r : tmemRegions) r.fromDrawnArea = false;
}

// The first region whose tile is not empty and whose words cover the whole query decides. If its
// line width cannot be matched, the search ends without a tile copy instead of trying another
// region. tmemOverlap is gathered on the way and can be set with or without a match.
TMEMTileQuery FramebufferManager::findTMEMTile(u32 tmemStart, u32 tmemEnd, u32 lineWidth, u8 siz, u8 fmt,
                                               bool checkTLUT, u8 palette) const {
    TMEMTileQuery result;
    const bool rgba32 = siz == 3 && fmt == 0;
    for (const TMEMRegion& r : tmemRegions) {
        if (!result.tmemOverlap && r.fromDrawnArea && r.end > tmemStart && r.start < tmemEnd) result.tmemOverlap = true;
        if (!r.tile.hasNonEmptyRect() || r.start > tmemStart || r.end < tmemEnd) continue;
        u32 w = r.tile.right - r.tile.left;
        u32 lw = lineWidth;
        const u8 t = r.tile.siz, tf = r.tile.fmt;
        bool reinterpret;
        // At siz 2 the formats 0 and 5 count as the same, so switching between them needs no
        // reinterpretation. A tile of siz 1 is reinterpreted even when the formats agree.
        if (siz == 2 && t == 2)
            reinterpret = ((fmt == 5 && tf == 0) || (tf == 5 && fmt == 0)) ? false : tf != fmt;
        else
            reinterpret = t == 1 ? true : tf != fmt;
        if (r.tile.lineWidth == lw && t == siz) {
        } else if (r.tile.lineWidth < lw && t > siz) {
            // A narrower query sees more texels per line: a tile of siz 2 and line width 32 read
            // as siz 1 must have line width 64, and its width doubles. The next branch is the
            // reverse and halves it.
            if ((r.tile.lineWidth << (t - siz)) != lw) return result;
            w <<= (t - siz);
            reinterpret = true;
        } else if (r.tile.lineWidth > lw && t < siz) {
            if ((lw << (siz - t)) != r.tile.lineWidth) return result;
            w >>= (siz - t);
            reinterpret = true;
        } else {
            return result;
        }
        // This kind of texture is spread over both halves, so the same copy must also lie exactly
        // 256 words higher; otherwise half of the data came from elsewhere.
        if (rgba32) {
            bool found = false;
            for (const TMEMRegion& o : tmemRegions)
                if (o.tileCopyId == r.tileCopyId && o.start == r.start + 256 && o.end == r.end + 256) found = true;
            if (!found) return result;
        }
        result.tileCopyId = r.tileCopyId;
        result.width = w;
        result.height = r.tile.bottom - r.tile.top;
        result.lineWidth = lw;
        result.siz = t;
        result.fmt = tf;
        result.reinterpret = reinterpret;
        return result;
    }
    // Reached when no tile covered the query. It looks for drawn data in the other words the
    // texture reads: the upper half's counterpart of the query, the whole upper half, or for siz 0
    // one palette of 16 words. Palette 3 gives [304,320).
    if (checkTLUT && !result.tmemOverlap) {
        u32 s = 0, e = 0;
        if (rgba32) {
            s = tmemStart + 256;
            e = tmemEnd + 256;
        } else if (siz != 0) {
            s = 256;
            e = 512;
        } else {
            s = palette * 16u + 256;
            e = s + 16;
        }
        for (const TMEMRegion& r : tmemRegions)
            if (r.fromDrawnArea && r.end > s && r.start < e) result.tmemOverlap = true;
    }
    return result;
}

// Finds the rectangle of the framebuffer that a RAM range covers. When it returns false the tile
// is left untouched.
bool FramebufferManager::makeFramebufferTile(const Framebuffer& fb, u32 start, u32 end, u32 lineWidth, u32 rows,
                                             FramebufferTile& tile) const {
    const u32 rb = fb.imageRowBytes(fb.width);
    // Bytes per texel: siz 1, 2 and 3 give 1, 2 and 4. siz 0 gives 0 and is refused, as its texels
    // are smaller than a byte.
    const u32 pb = (1u << fb.siz) / 2;
    if (pb == 0 || rb == 0) return false;
    // A range that starts before the image moves forward by whole rows, which keeps its column:
    // with 640-byte rows, a start 100 bytes early lands at offset 540.
    if (start < fb.address) start += ((fb.address - start + rb - 1) / rb) * rb;
    if (start >= fb.addressEnd || end <= start) return false;
    const u32 off = start - fb.address;
    const u32 lastRow = (std::min(end, fb.addressEnd) - fb.address + rb - 1) / rb;
    if (off % pb != 0) return false;
    // Offset 1300 with 640-byte rows and 2-byte texels gives row 2, column byte 20 and left 10.
    const u32 row = off / rb, col = off % rb, left = col / pb;
    u32 right = lineWidth != 0 ? left + lineWidth : left + (rb - col) / pb;
    u32 bottom;
    if (rows != 0) {
        bottom = row + rows;
    } else {
        // Without a row count, the whole rows in the range are taken, at least one. Several rows
        // that begin in mid-row do not form a rectangle and are refused.
        const u32 n = (end - start) >= rb ? (end - start) / rb : 1;
        if (col != 0 && n > 1) return false;
        bottom = row + n;
    }
    const u32 top = row;
    // The rectangle is clipped to the image, but a line width that was asked for is stored
    // unclipped below, since findTMEMTile compares it with the texture's own.
    right = std::min(right, fb.width);
    bottom = std::min({bottom, fb.height, lastRow});
    if (bottom <= top || right <= left) return false;
    tile = FramebufferTile();
    tile.address = fb.address;
    tile.siz = fb.siz;
    tile.fmt = fb.lastWriteFmt;
    tile.left = left;
    tile.top = top;
    tile.right = right;
    tile.bottom = bottom;
    tile.lineWidth = lineWidth != 0 ? lineWidth : right - left;
    tile.ditherPattern = fb.mostFrequentCounter();
    return true;
}

// Reuses a copy with the same rounded size that has not been handed out in this epoch, or makes a
// new one. Sizes round up to multiples of 32, so 100 x 50 takes a 128 x 64 texture and near sizes
// can share it.
u64 FramebufferManager::findOrCreateTileCopy(u32 width, u32 height) {
    const u32 rw = (width + 31) & ~31u, rh = (height + 31) & ~31u;
    u64 largest = 0;
    TileCopyEntry* chosen = nullptr;
    u64 chosenId = 0;
    for (auto& [id, entry] : tileCopies) {
        largest = std::max(largest, id);
        if (chosen == nullptr && entry.stamp != epoch && entry.textureWidth == rw && entry.textureHeight == rh) {
            chosen = &entry;
            chosenId = id;
        }
    }
    if (chosen == nullptr) {
        // One above the largest id in the map, so ids start at 1 and 0 is not handed out.
        chosenId = largest + 1;
        chosen = &tileCopies[chosenId];
        chosen->textureWidth = rw;
        chosen->textureHeight = rh;
    }
    chosen->width = width;
    chosen->height = height;
    // The stamp reserves the copy until the epoch moves on.
    chosen->stamp = epoch;
    return chosenId;
}

FramebufferOperation FramebufferManager::makeTileCopyOperation(u64 tileCopyId, const FramebufferTile& tile) const {
    FramebufferOperation op;
    op.type = FramebufferOperationType::TileCopy;
    op.address = tile.address;
    op.tileCopyId = tileCopyId;
    op.tile = tile;
    return op;
}

FramebufferOperation FramebufferManager::makeReinterpretOperation(u64 sourceId, u8 sourceSiz, u8 sourceFmt,
                                                                 u64 destinationId, u8 destinationSiz,
                                                                 u8 destinationFmt, bool ulScaleX, bool flag,
                                                                 const u32 texelShift[2], const u32 texelMask[2],
                                                                 u64 tlutHash, s32 tlutIndex) const {
    FramebufferOperation op;
    op.type = FramebufferOperationType::Reinterpret;
    op.sourceId = sourceId;
    op.sourceSiz = sourceSiz;
    op.sourceFmt = sourceFmt;
    op.destinationId = destinationId;
    op.destinationSiz = destinationSiz;
    op.destinationFmt = destinationFmt;
    op.ulScaleX = ulScaleX ? 1 : 0;
    // The field follows the flag, so despite its name it can be 0.
    op.alwaysOne = flag ? 1 : 0;
    for (int i = 0; i < 2; i++) {
        op.texelShift[i] = texelShift[i];
        op.texelMask[i] = texelMask[i];
    }
    op.tlutHash = tlutHash;
    op.tlutIndex = tlutIndex;
    return op;
}

// `created` tells the caller that the id is new for this key and its contents are still to be
// made. On a hit the width and height are not looked at.
u64 FramebufferManager::findOrCreateReinterpretation(const TileCopyKey& key, u32 width, u32 height, bool& created) {
    const u64 hash = hashTileCopyKey(key);
    auto it = reinterpretCache.find(hash);
    created = it == reinterpretCache.end();
    if (!created) return it->second;
    const u64 id = findOrCreateTileCopy(width, height);
    reinterpretCache[hash] = id;
    return id;
}

void FramebufferManager::resetTileCopies() {
    tileCopies.clear();
    reinterpretCache.clear();
    // These caches go together with the copies, whose ids start again from 1 and would otherwise
    // be confused with new ones.
    for (auto& [address, fb] : framebuffers) fb.tileCopyCache.clear();
    epoch++;
}

void FramebufferManager::resetOperations() {
    // The copies stay but become free for reuse, so a cached id could soon belong to other
    // contents; the cache must be emptied whenever the epoch rises.
    reinterpretCache.clear();
    epoch++;
}

} // namespace Prismo
