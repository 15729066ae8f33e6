// The texture dumper. Ranges come from recorded load commands and may reach
// past RDRAM; they are clipped to it, and a range that lies wholly outside
// writes no raw file.
#include "texture/texture_dumper.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "texture/tmem_hash.h"

namespace Prismo {

namespace {

nlohmann::json tileJson(const TileDescriptor& t) {
    return {{"fmt", t.fmt},       {"siz", t.siz}, {"line", t.line},   {"tmem", t.tmem},   {"palette", t.palette},
            {"cms", t.cms},       {"cmt", t.cmt}, {"masks", t.masks}, {"maskt", t.maskt}, {"shifts", t.shifts},
            {"shiftt", t.shiftt}, {"uls", t.uls}, {"ult", t.ult},     {"lrs", t.lrs},     {"lrt", t.lrt}};
}

// Any type other than Block and TLUT is written as "Tile".
const char* loadTypeName(LoadOperationType type) {
    switch (type) {
    case LoadOperationType::Block: return "Block";
    case LoadOperationType::TLUT: return "TLUT";
    default: return "Tile";
    }
}

nlohmann::json loadJson(const LoadOperation& op) {
    const TextureImage& i = op.textureImage;
    return {{"tile", tileJson(op.tile)},
            {"type", loadTypeName(op.type)},
            {"texture", {{"address", i.address}, {"fmt", i.fmt}, {"siz", i.siz}, {"width", i.width}}}};
}

const char* tlutName(u32 tlut) {
    if (tlut == 0xC000) return "IA16";
    if (tlut == 0x8000) return "RGBA16";
    return "None";
}

// The length of [start, start + length) that lies inside RDRAM.
std::size_t clip(const TextureSource& source, u32 start, u32 length) {
    // The first test also keeps the subtraction from wrapping. With an RDRAM size of 0x800000, a
    // start of 0x7FFFF0 and a length of 0x40, 0x10 bytes remain.
    if (source.rdram == nullptr || start >= source.rdramSize) return 0;
    return static_cast<std::size_t>(std::min<u64>(length, u64(source.rdramSize) - start));
}

} // namespace

// Only computes and writes nothing. source.loads must not be null; dump checks that before
// calling. The masks on tmem and palette bound the indices used to read it.
TextureDumper::Ranges TextureDumper::ranges(const TextureSource& source, const TileDescriptor& tile, u16 width,
                                            u16 height, u32 tlut) {
    Ranges r;
    // The texture's load: all 32-bit arithmetic, as the load commands compute it.
    const LoadOperation& ld = source.loads[tile.tmem & 511];
    r.load = &ld;
    const TextureImage& image = ld.textureImage;
    const u32 isiz = image.siz & 3u;
    // A texel takes 4 << siz bits, so shifting the width by siz and halving gives bytes: 64 texels
    // at siz 2 make 128 bytes, at siz 0 they make 32.
    u32 rowBytes = (static_cast<u32>(image.width) << isiz) >> 1;
    const u32 left = ((static_cast<u32>(ld.tile.uls) >> 2) << isiz) >> 1;
    u32 loadLength = 0;
    r.start = image.address;
    // Tile coordinates carry two fraction bits, which the shifts drop, and the last row is
    // included. With ult 0, lrt 124 and 128 bytes a row, that is 32 rows or 4096 bytes.
    if (ld.type == LoadOperationType::Tile) {
        r.start = image.address + left + (static_cast<u32>(ld.tile.ult) >> 2) * rowBytes;
        loadLength = ((static_cast<u32>(ld.tile.lrt) >> 2) - (static_cast<u32>(ld.tile.ult) >> 2) + 1) * rowBytes;
    } else if (ld.type == LoadOperationType::Block) {
        r.start = image.address + left + static_cast<u32>(ld.tile.ult) * rowBytes;
        // Counts 64-bit words, the last one included. At siz 2, lrs 1023 and uls 0 give 1023 >> 2
        // = 255, and 255 * 8 + 8 = 2048 bytes.
        loadLength = ((static_cast<u32>(ld.tile.lrs) - ld.tile.uls) >> (4 - (ld.tile.siz & 3u))) * 8 + 8;
        // The tile's line is in 8-byte words, so a line of 16 raises a shorter image row to 128
        // bytes.
        rowBytes = std::max(rowBytes, static_cast<u32>(tile.line) * 8);
    }
    const u32 sampledRow = (static_cast<u32>(width) << (tile.siz & 3u)) >> 1;
    // The range covers both what the tile samples and what was loaded. With 128-byte rows and a
    // height of 32, the 4096 bytes of the rows win over a 2048-byte load.
    r.length = std::max(std::max(sampledRow, rowBytes) * height, loadLength);
    r.inside = clip(source, r.start, r.length);

    if (tlut != 0) {
        // The palette load sits at TMEM word 256, or per 16-entry bank for 4-bit textures.
        const u32 word = (tile.siz & 3u) != 0 ? 256 : 256 + 16 * (tile.palette & 15u);
        // Palette 3 of a 4-bit texture gives word 256 + 48 = 304. The highest bank, 15, gives 496.
        const LoadOperation& lp = source.loads[word];
        r.paletteLoad = &lp;
        const TextureImage& pi = lp.textureImage;
        const u32 psiz = pi.siz & 3u;
        const u32 rowBytesP = (static_cast<u32>(pi.width) << psiz) >> 1;
        r.paletteLength = rowBytesP * ((static_cast<u32>(lp.tile.lrt) >> 2) - (static_cast<u32>(lp.tile.ult) >> 2)) +
                          ((static_cast<u32>(lp.tile.lrs) >> 2) - (static_cast<u32>(lp.tile.uls) >> 2)) * 8 + 8;
        r.paletteStart = pi.address + (((static_cast<u32>(lp.tile.uls) >> 2) << psiz) >> 1) +
                         (static_cast<u32>(lp.tile.ult) >> 2) * rowBytesP;
        r.paletteInside = clip(source, r.paletteStart, r.paletteLength);
    }
    return r;
}

// An open failure is logged once per dumper, so an unwritable folder does not flood the log. dump
// ignores the result, so one failed file does not hold back the others.
bool TextureDumper::write(const TextureSource& source, const char* name, const void* bytes, std::size_t size) {
    const std::filesystem::path path = *source.dumpFolder / name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        if (!warned) {
            warned = true;
            platform::log_error("[Prismo] Unable to write texture dump file %s.", path.string().c_str());
        }
        return false;
    }
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

void TextureDumper::dump(u64 hash, const TextureSource& source, const TileDescriptor& tile, u16 width, u16 height,
                         u32 tlut) {
    if (source.dumpFolder == nullptr || source.dumpFolder->empty() || source.tmem == nullptr || source.loads == nullptr)
        return;
    // The hash is recorded before anything is written. A failed dump is therefore not tried again
    // until forgetDumped clears the set.
    if (!dumped.insert(hash).second) return;
    // Sixteen hex digits, ".v" and at most ten decimal digits take 28 characters plus the
    // terminator, which fits.
    char base[32];
    std::snprintf(base, sizeof(base), "%016" PRIx64 ".v%u", hash, CurrentHashVersion);
    const std::string b = base;
    const auto writeText = [&](const std::string& name, const nlohmann::json& j) {
        const std::string text = j.dump(4);
        write(source, name.c_str(), text.data(), text.size());
    };
    write(source, (b + ".tmem").c_str(), source.tmem, TMEMSize);

    const Ranges r = ranges(source, tile, width, height, tlut);
    // The JSON depends on the computed length and the raw file on the bytes inside RDRAM, so a
    // load wholly outside it is still described. A null rdram pointer clips to zero and never
    // reaches the pointer arithmetic.
    if (r.length > 0) {
        if (r.inside > 0) write(source, (b + ".rice.rdram").c_str(), source.rdram + r.start, r.inside);
        writeText(b + ".rice.json", loadJson(*r.load));
    }
    if (r.paletteLoad != nullptr) {
        if (r.paletteInside > 0)
            write(source, (b + ".rice.palette.rdram").c_str(), source.rdram + r.paletteStart, r.paletteInside);
        writeText(b + ".rice.palette.json", loadJson(*r.paletteLoad));
    }

    writeText(b + ".tile.json",
              {{"tile", tileJson(tile)}, {"width", width}, {"height", height}, {"tlut", tlutName(tlut)}});
}

} // namespace Prismo
