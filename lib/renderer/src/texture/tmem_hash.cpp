// TMEM hashing. The bytes a tile samples are fed to one streaming XXH3 state
// in a few contiguous pieces per row, never per texel.
#include "texture/tmem_hash.h"

#include <algorithm>
#include <cstring>

// The streaming state lives on the stack: hashing runs for every draw-call tile.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace Prismo {

namespace {

class TMEMHasher {
public:
    TMEMHasher(const u8* tmem, u32 version, bool markPalette, bool nibbles)
        : tmem(tmem), version(version), markPalette(markPalette), nibbles(nibbles) {
        XXH3_INITSTATE(&state);
        XXH3_64bits_reset(&state);
    }

    void feed(const void* p, std::size_t n) { XXH3_64bits_update(&state, p, n); }
    template <typename T>
    void feedValue(T v) {
        feed(&v, sizeof(v));
    } // little-endian host

    // n bytes at TMEM offset + a; the caller keeps offset + a + n inside TMEM.
    void feedTMEM(u32 offset, u32 a, u32 n) {
        if (n == 0) return;
        const u8* p = tmem + offset + a;
        feed(p, n);
        if (markPalette) mark(p, n);
    }

    // One span of a region: wraps once to the region's start and never covers
    // more than the region. The bounds are 64-bit: a count that wrapped in 32
    // bits (height 0 with lines longer than rows) must not pass as in range.
    void span(u32 regionSize, u32 offset, u32 a, u32 n, bool odd) {
        if (static_cast<u64>(a) + n > regionSize) {
            const u32 head = regionSize - a;
            feedTMEM(offset, a, head);
            n = std::min(n - head, a);
            a = 0;
        }
        if (odd && version >= 4) {
            // Odd rows store the two 32-bit halves of each 64-bit word swapped;
            // a partial last word is read from its swapped halves.
            const u32 whole = n & ~7u;
            feedTMEM(offset, a, whole);
            a += whole;
            const u32 r = n & 7u;
            if (r >= 5) {
                feedTMEM(offset, a, r - 4);
                feedTMEM(offset, a + 4, 4);
            } else if (r >= 1) {
                feedTMEM(offset, a + 4, r);
            }
        } else {
            feedTMEM(offset, a, n);
        }
    }

    void feedPalette(const TileDescriptor& tile, bool fourBit) {
        const u32 base = fourBit ? 2048 + (tile.palette & 15u) * 128 : 2048;
        if (version < 5) {
            feed(tmem + base, fourBit ? 128 : 2048);
            return;
        }
        if (fourBit) {
            if (used[0] == 0xFFFF) {
                feed(tmem + base, 128);
                return;
            }
            feedUsedEntries(base, used[0]);
            return;
        }
        for (u32 w = 0; w < 4; w++) {
            if (used[w] == ~u64(0))
                feed(tmem + 2048 + 512 * w, 512);
            else
                feedUsedEntries(2048 + 512 * w, used[w]);
        }
    }

    u64 digest() { return XXH3_64bits_digest(&state); }

private:
    void mark(const u8* p, u32 n) {
        if (nibbles) {
            for (u32 i = 0; i < n; i++) used[0] |= (u64(1) << (p[i] & 15)) | (u64(1) << (p[i] >> 4));
        } else {
            for (u32 i = 0; i < n; i++) used[p[i] >> 6] |= u64(1) << (p[i] & 63);
        }
    }

    // Each palette entry lies in TMEM as four copies of 16 bits: 8 bytes.
    void feedUsedEntries(u32 base, u64 bits) {
        while (bits != 0) {
            const u32 k = static_cast<u32>(__builtin_ctzll(bits));
            feed(tmem + base + 8 * k, 8);
            bits &= bits - 1;
        }
    }

    XXH3_state_t state;
    const u8* tmem;
    u32 version;
    bool markPalette, nibbles;
    u64 used[4] = {};
};

} // namespace

u64 hashTMEM(const u8* tmem, const TileDescriptor& tile, u16 width, u16 height, u32 tlut, u32 version) {
    const bool usesTLUT = tlut != 0;
    const u32 siz = tile.siz & 3u;
    const bool isRGBA32 = tile.fmt == 0 && tile.siz == 3;
    const u32 regionSize = (version >= 3 && usesTLUT) || isRGBA32 ? 2048 : 4096;
    const u32 mask = regionSize - 1;
    // Each half of TMEM holds 16 of an RGBA32 texel's 32 bits.
    const u32 shift = isRGBA32 ? 2 : siz;
    const u32 rowBits = static_cast<u32>(width) << shift;
    const u32 rowBytes = rowBits < 2 ? 1 : rowBits >> 1;
    const u32 lineBytes = static_cast<u32>(tile.line) * 8;
    const u32 start = (static_cast<u32>(tile.tmem) * 8) & mask;

    TMEMHasher h(tmem, version, version >= 5 && usesTLUT, siz == 0);
    const u32 halves = isRGBA32 ? 2 : 1;
    if (version < 2 || lineBytes <= rowBytes) {
        // One span, gaps between rows included; the count is 32-bit as the
        // console's tools computed it.
        const u32 count = lineBytes * (static_cast<u32>(height) - 1) + rowBytes;
        for (u32 half = 0; half < halves; half++) h.span(regionSize, half * 2048, start, count, false);
    } else {
        for (u32 half = 0; half < halves; half++)
            for (u32 i = 0; i < height; i++)
                h.span(regionSize, half * 2048, (start + i * lineBytes) & mask, rowBytes, (i & 1) != 0);
    }
    if (usesTLUT) h.feedPalette(tile, siz == 0);

    h.feedValue<u16>(width);
    h.feedValue<u16>(height);
    h.feedValue<u32>(tlut);
    h.feedValue<u16>(tile.line);
    h.feedValue<u8>(tile.siz);
    h.feedValue<u8>(tile.fmt);
    return h.digest();
}

u64 hashRawTMEM(const u8* tmem, u16 offset, u16 count) {
    XXH3_state_t s;
    XXH3_INITSTATE(&s);
    XXH3_64bits_reset(&s);
    const u32 first = std::min<u32>(offset, TMEMSize);
    const u32 n = std::min<u32>(count, TMEMSize - first);
    XXH3_64bits_update(&s, tmem + first, n);
    XXH3_64bits_update(&s, &offset, 2);
    XXH3_64bits_update(&s, &count, 2);
    return XXH3_64bits_digest(&s);
}

u64 hashTileLoad(const void* record32) { return XXH3_64bits(record32, 32); }

} // namespace Prismo
