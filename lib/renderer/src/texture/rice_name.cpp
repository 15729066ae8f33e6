// Rice-scheme texture names: a CRC of the texture's rows in RDRAM and of the
// palette entries its texels can reach. The arithmetic is 32-bit, as the
// scheme's tools compute it; only the bounds test is 64-bit, so that a start
// near 4 GiB cannot wrap back into range.
#include "texture/tmem_hash.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Prismo {

namespace {

u32 rotl4(u32 v) { return (v << 4) | (v >> 28); }

u32 hostWord32(const u8* p) {
    u32 v;
    std::memcpy(&v, p, 4);
    return v;
}

// Wrap sizes from the 4-bit mask fields; larger values cannot come from a command.
s32 maskSize(u8 m) { return s32(1) << std::min<u32>(m, 16); }

// The row stride, in 64-bit words, that a load-block dxt value stands for.
u32 wordsForDXT(u32 dxt, const TextureImage& image) {
    u32 a = 2047 / dxt;
    const u32 b = dxt <= 2047 ? (a + 2047) / a : 1;
    if (dxt < b) a += 1;
    const u32 c = 2047 / (dxt - 1);
    if (a == c) return a;
    if (a > c) return (a + c) >> 1;
    u32 guess;
    const u32 width = image.width;
    if ((image.siz & 3) == 0) {
        guess = width < 32 ? 1 : width >> 4;
    } else {
        static constexpr u32 scale[3] = {1, 2, 4};
        const u32 product = width * scale[(image.siz & 3) - 1];
        guess = product < 16 ? 1 : product >> 3;
    }
    return a <= guess && guess <= c ? guess : (a + c) >> 1;
}

} // namespace

bool computeRiceTextureName(const u8* rdram, u32 rdramSize, const TileDescriptor& tile, u32 tlut,
                            const LoadOperation& load, const u16* palette, std::string& name) {
    const TileDescriptor& lt = load.tile;
    const TextureImage& image = load.textureImage;
    const u32 tsiz = tile.siz & 3u;
    const u32 isiz = image.siz & 3u;
    const s32 left = static_cast<s32>(((static_cast<u32>(lt.uls) >> 2) << isiz) >> 1);
    const s32 imageStride = static_cast<s32>((static_cast<u32>(image.width) << isiz) >> 1);
    s32 w = 0, h = 0, rowStride = 0;
    u32 start = 0;
    if (load.type == LoadOperationType::Tile) {
        const s32 w0 = (std::max((lt.lrs >> 2) - (lt.uls >> 2), 0) + 1) & 0x3FF;
        const s32 h0 = (std::max((lt.lrt >> 2) - (lt.ult >> 2), 0) + 1) & 0x3FF;
        w = lt.masks != 0 ? std::min(w0, maskSize(lt.masks)) : w0;
        w = std::min<s32>(w, image.width);
        const u32 lsiz = lt.siz & 3u;
        if (lsiz > tsiz) w <<= (lsiz - tsiz);
        h = lt.maskt != 0 ? std::min(h0, maskSize(lt.maskt)) : h0;
        start = image.address + static_cast<u32>(lt.ult >> 2) * static_cast<u32>(imageStride) + static_cast<u32>(left);
        rowStride = imageStride;
    } else if (load.type == LoadOperationType::Block) {
        // The block load's own coordinates say nothing of rows: the sampled tile does.
        const s32 ds = static_cast<s16>((tile.lrs >> 2) - (tile.uls >> 2));
        const s32 dt = static_cast<s16>((tile.lrt >> 2) - (tile.ult >> 2));
        const s32 wRaw = std::max(ds, 0) + 1, hRaw = std::max(dt, 0) + 1;
        const s32 maskW = tile.masks != 0 ? maskSize(tile.masks) : wRaw;
        const s32 maskH = tile.maskt != 0 ? maskSize(tile.maskt) : hRaw;
        const s32 v = ds <= 255 ? std::min(wRaw, maskW) : maskW;
        w = tile.masks != 0 && (tile.cms & 2) == 0 ? maskW : v;
        const s32 t0 = std::min(hRaw, maskH);
        const s32 u = maskH < 257 ? maskH : t0;
        const s32 t = dt <= 255 ? t0 : u;
        h = tile.maskt != 0 && (tile.cmt & 2) == 0 ? u : t;
        if (tsiz == 3) {
            rowStride = static_cast<s32>(tile.line) * 16;
        } else {
            const u32 dxt = lt.lrt;
            if (dxt == 0)
                rowStride = static_cast<s32>(tile.line) * 8;
            else if (dxt == 1 || dxt == 2048)
                rowStride = 8;
            else
                rowStride = static_cast<s32>(wordsForDXT(dxt, image) * 8);
        }
        start = image.address + static_cast<u32>(left) + static_cast<u32>(lt.ult) * static_cast<u32>(imageStride);
    } else {
        return false;
    }
    if (w <= 0 || h <= 0 || rowStride <= 0 || (start & 3) != 0) return false;
    const u32 bytesPerRow = (static_cast<u32>(w) << tsiz) >> 1;
    const u64 end = u64(start) + u64(rowStride) * u64(h - 1) + bytesPerRow;
    if (end > rdramSize) return false;

    u32 crc = 0;
    if (bytesPerRow <= 3) {
        crc = static_cast<u32>(h) * static_cast<u32>(h - 1) / 2;
    } else {
        for (s32 r = 0; r < h; r++) {
            const u8* row = rdram + start + static_cast<u32>(r) * static_cast<u32>(rowStride);
            const u32 y = static_cast<u32>(h - 1 - r);
            u32 v = 0;
            for (s32 x = static_cast<s32>(bytesPerRow) - 4; x >= 0; x -= 4) {
                v = hostWord32(row + x) ^ static_cast<u32>(x);
                crc = rotl4(crc) + v;
            }
            crc += v ^ y;
        }
    }
    char text[64];
    std::snprintf(text, sizeof(text), "%08x#%u#%u", crc, static_cast<u32>(tile.fmt), static_cast<u32>(tile.siz));
    std::string out = text;

    if (tlut != 0) {
        // The largest palette index the texels use, in console byte order.
        u32 m = 0;
        const u32 limit = tsiz == 0 ? 15 : 255;
        const u32 bytes = tsiz == 0 ? static_cast<u32>(w) / 2 : static_cast<u32>(w);
        for (s32 r = 0; r < h && m < limit; r++) {
            const u32 row = start + static_cast<u32>(r) * static_cast<u32>(rowStride);
            for (u32 i = 0; i < bytes && m < limit; i++) {
                const u32 a = (row + i) ^ 3u;
                const u8 b = a < rdramSize ? rdram[a] : 0;
                m = std::max<u32>(m, tsiz == 0 ? std::max<u32>(b & 15u, b >> 4) : b);
            }
        }
        u32 pcrc = 0;
        if (m != 0) {
            // The scheme reads the palette as 32-bit words whose high half is the
            // even entry: entry e sits at 16-bit position e ^ 1.
            u16 words[256];
            for (u32 e = 0; e < 256; e++) words[e ^ 1] = palette[e];
            const u8* base = reinterpret_cast<const u8*>(words) + (tsiz == 0 ? 32 * (tile.palette & 15u) : 0);
            u32 v = 0;
            for (s32 x = static_cast<s32>(2 * m) - 2; x >= 0; x -= 4) {
                v = hostWord32(base + x) ^ static_cast<u32>(x);
                pcrc = rotl4(pcrc) + v;
            }
            pcrc += v;
        }
        std::snprintf(text, sizeof(text), "#%08x", pcrc);
        out += text;
    }
    name = std::move(out);
    return true;
}

} // namespace Prismo
