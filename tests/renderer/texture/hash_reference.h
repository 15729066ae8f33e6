#pragma once
// A test-side model of the texture hash: it lists the TMEM addresses a tile
// samples one byte at a time, appends the palette entries and the trailer to a
// byte vector, and hashes that vector in one shot.
#include <xxhash.h>

#include <algorithm>
#include <set>
#include <vector>

#include "prismo/records/rdp_records.h"
#include "prismo/types.h"

namespace Prismo::test {

struct HashReference {
    const u8* tmem;
    u32 version;
    std::vector<u8> bytes;
    std::set<u32> usedEntries;
    bool tlut = false, fourBit = false;

    void take(u32 physical) {
        const u8 b = tmem[physical];
        bytes.push_back(b);
        if (version >= 5 && tlut) {
            if (fourBit) {
                usedEntries.insert(b & 15);
                usedEntries.insert(b >> 4);
            } else {
                usedEntries.insert(b);
            }
        }
    }

    // One span: walk forward from a; on passing the region's end go on from 0,
    // and stop on arriving back at a.
    void span(u32 region, u32 offset, u32 a, u64 n, bool odd) {
        std::vector<u32> first, second;
        for (u64 i = 0; i < n; i++) {
            u64 at = a + i;
            if (at >= region) {
                at -= region;
                if (at >= a) break;
                second.push_back(static_cast<u32>(at));
            } else {
                first.push_back(static_cast<u32>(at));
            }
        }
        std::vector<u32>& last = second.empty() ? first : second;
        std::vector<u32> head = second.empty() ? std::vector<u32>{} : first;
        for (u32 x : head) take(offset + x);
        if (odd && version >= 4 && !last.empty()) {
            // A swapped row: logical byte j of a partial word is physical j ^ 4;
            // the partial word's bytes are fed in ascending physical order.
            const u32 whole = static_cast<u32>(last.size()) & ~7u;
            for (u32 i = 0; i < whole; i++) take(offset + last[i]);
            const u32 r = static_cast<u32>(last.size()) - whole;
            std::vector<u32> part;
            for (u32 j = 0; j < r; j++) part.push_back(last[whole] + (j ^ 4));
            std::sort(part.begin(), part.end());
            for (u32 x : part) take(offset + x);
        } else {
            for (u32 x : last) take(offset + x);
        }
    }

    template <typename T>
    void put(T v) {
        for (u32 i = 0; i < sizeof(T); i++) bytes.push_back(static_cast<u8>(static_cast<u64>(v) >> (8 * i)));
    }
};

inline std::vector<u8> referenceHashBytes(const u8* tmem, const TileDescriptor& t, u16 width, u16 height, u32 tlut,
                                          u32 version) {
    HashReference r{tmem, version, {}, {}, tlut != 0, (t.siz & 3) == 0};
    const bool rgba32 = t.fmt == 0 && t.siz == 3;
    const u32 region = ((version >= 3 && tlut != 0) || rgba32) ? 2048 : 4096;
    const u32 bitsPerTexel[4] = {4, 8, 16, 32};
    // RGBA32 keeps 16 bits of each texel in each half of TMEM.
    const u64 rowBits = u64(width) * (rgba32 ? 16 : bitsPerTexel[t.siz & 3]);
    const u32 rowBytes = rowBits < 8 ? 1 : static_cast<u32>(rowBits / 8);
    const u32 lineBytes = t.line * 8u;
    const u32 start = (t.tmem * 8u) % region;
    const int halves = rgba32 ? 2 : 1;
    if (version < 2 || lineBytes <= rowBytes) {
        const u32 count = static_cast<u32>(u64(lineBytes) * (u64(height) + 0xFFFFFFFFull) + rowBytes); // mod 2^32
        for (int h = 0; h < halves; h++) r.span(region, 2048u * h, start, count, false);
    } else {
        for (int h = 0; h < halves; h++)
            for (u32 i = 0; i < height; i++)
                r.span(region, 2048u * h, (start + i * lineBytes) % region, rowBytes, i % 2 == 1);
    }
    if (tlut != 0) {
        const u32 base = (t.siz & 3) == 0 ? 2048 + (t.palette % 16) * 128 : 2048;
        const u32 entries = (t.siz & 3) == 0 ? 16 : 256;
        for (u32 e = 0; e < entries; e++)
            if (version < 5 || r.usedEntries.count(e))
                for (u32 k = 0; k < 8; k++) r.bytes.push_back(tmem[base + 8 * e + k]);
    }
    r.put<u16>(width);
    r.put<u16>(height);
    r.put<u32>(tlut);
    r.put<u16>(t.line);
    r.put<u8>(t.siz);
    r.put<u8>(t.fmt);
    return r.bytes;
}

inline u64 referenceHash(const u8* tmem, const TileDescriptor& t, u16 width, u16 height, u32 tlut, u32 version) {
    const std::vector<u8> b = referenceHashBytes(tmem, t, width, height, tlut, version);
    return XXH3_64bits(b.data(), b.size());
}

} // namespace Prismo::test
