#pragma once
// One fuzz case of the texture keys: an input's bytes pick a tile, a load, a
// size, a TLUT mode and a hash version, and fill TMEM and a small RDRAM. The
// hash, the Rice name and the dump ranges run on them; a small texture's hash is
// also checked against the byte-level model. Shared by the libFuzzer target.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "hash_reference.h"
#include "texture/texture_dumper.h"
#include "texture/tmem_hash.h"

namespace Prismo::fuzz {

class ByteReader {
public:
    ByteReader(const u8* data, size_t size) : data(data), size(size) {}
    template <typename T>
    T take() {
        T v{};
        const size_t n = std::min(sizeof(T), size - at);
        std::memcpy(&v, data + at, n);
        at += n;
        return v;
    }
    const u8* rest(size_t& n) const {
        n = size - at;
        return data + at;
    }

private:
    const u8* data;
    size_t size;
    size_t at = 0;
};

inline TileDescriptor takeTile(ByteReader& r) {
    TileDescriptor t;
    t.fmt = r.take<u8>();
    t.siz = r.take<u8>();
    t.line = r.take<u16>();
    t.tmem = r.take<u16>();
    t.palette = r.take<u8>();
    t.cms = r.take<u8>();
    t.cmt = r.take<u8>();
    t.masks = r.take<u8>();
    t.maskt = r.take<u8>();
    t.uls = r.take<u16>();
    t.ult = r.take<u16>();
    t.lrs = r.take<u16>();
    t.lrt = r.take<u16>();
    return t;
}

inline void runTextureCase(const u8* data, size_t size) {
    ByteReader r(data, size);
    const TileDescriptor tile = takeTile(r);
    LoadOperation load;
    load.type = static_cast<LoadOperationType>(r.take<u8>() % 4);
    load.tile = takeTile(r);
    load.textureImage.address = r.take<u32>();
    load.textureImage.fmt = r.take<u8>();
    load.textureImage.siz = r.take<u8>();
    load.textureImage.width = r.take<u16>();
    const u16 width = r.take<u16>();
    const u16 height = static_cast<u16>(r.take<u16>() % 300);
    const u32 tlut = r.take<u32>();
    const u32 version = r.take<u8>() % 6;
    const u32 ramSize = 8 + r.take<u16>() % 16384;
    size_t n = 0;
    const u8* fill = r.rest(n);
    // Exact sizes on the heap: a read past either is caught.
    std::vector<u8> tmem(TMEMSize), ram(ramSize);
    for (u32 i = 0; i < TMEMSize; i++) tmem[i] = n != 0 ? fill[i % n] : static_cast<u8>(i);
    for (u32 i = 0; i < ramSize; i++) ram[i] = n != 0 ? fill[(i * 7) % n] : static_cast<u8>(i);
    u16 palette[256];
    for (u32 e = 0; e < 256; e++) palette[e] = static_cast<u16>(tmem[2048 + 8 * e] << 8 | tmem[2049 + 8 * e]);

    const u64 h = hashTMEM(tmem.data(), tile, width, height, tlut, version);
    if (height <= 64 && h != test::referenceHash(tmem.data(), tile, width, height, tlut, version)) std::abort();
    std::string name;
    computeRiceTextureName(ram.data(), ramSize, tile, tlut, load, palette, name);

    std::vector<LoadOperation> loads(512, load);
    const std::filesystem::path folder;
    TextureSource s;
    s.tmem = tmem.data();
    s.loads = loads.data();
    s.rdram = ram.data();
    s.rdramSize = ramSize;
    s.dumpFolder = &folder;
    const TextureDumper::Ranges x = TextureDumper::ranges(s, tile, width, height, tlut);
    if (x.inside > 0 && (x.start >= ramSize || x.inside > ramSize - x.start)) std::abort();
    if (x.paletteInside > 0 && (x.paletteStart >= ramSize || x.paletteInside > ramSize - x.paletteStart)) std::abort();
}

} // namespace Prismo::fuzz
