#pragma once
// Writes each texture once into the dump folder for pack authors: the whole
// TMEM, the RDRAM bytes of the load that filled it and of its palette load, and
// JSON descriptions of the tile and both loads. Runs on the display-list thread.
#include <set>

#include "prismo/services.h"
#include "prismo/types.h"

namespace Prismo {

class TextureDumper {
public:
    // The RDRAM ranges a dump writes: [start, start + length) of the texture's
    // load and [paletteStart, paletteStart + paletteLength) of its palette load,
    // as the load commands compute them (32-bit), and how many bytes of each lie
    // inside RDRAM from its start.
    struct Ranges {
        const LoadOperation* load = nullptr;
        const LoadOperation* paletteLoad = nullptr; // null without a TLUT
        u32 start = 0, length = 0;
        u32 paletteStart = 0, paletteLength = 0;
        std::size_t inside = 0, paletteInside = 0;
    };
    static Ranges ranges(const TextureSource& source, const TileDescriptor& tile, u16 width, u16 height, u32 tlut);

    // Does nothing for a hash already dumped (the set only grows), or while the
    // source's dump folder is empty. RDRAM ranges are clipped to the source's RDRAM.
    void dump(u64 hash, const TextureSource& source, const TileDescriptor& tile, u16 width, u16 height, u32 tlut);
    const std::set<u64>& dumpedHashes() const { return dumped; }
    // A new dump starts: every texture is written again when next seen.
    void forgetDumped() { dumped.clear(); }

private:
    bool write(const TextureSource& source, const char* name, const void* bytes, std::size_t size);
    std::set<u64> dumped;
    bool warned = false; // one warning per dumper when a file cannot be opened
};

} // namespace Prismo
