// Every texture format the RDP samples, each texel widened to 8-bit channels as the
// RDP widens it, shown through the combiner's texel colour and, in a second band,
// its alpha as grey (the alpha byte of a 32-bit pixel holds coverage); and a tile
// that clamps and mirrors at once.
#include "frame/rdp_scenes.h"

namespace Prismo::test::scenes {
namespace {

// An 8-bit texel colour and alpha.
struct Texel {
    u32 i[3], a;
};
constexpr Texel grey(u32 i, u32 a) { return {{i, i, i}, a}; }
// A 5-bit channel widened to 8 bits.
constexpr u32 widen5(u32 c) { return c << 3 | c >> 2; }
constexpr Texel fromRGBA16(u32 v) {
    return {{widen5(v >> 11 & 31), widen5(v >> 6 & 31), widen5(v >> 1 & 31)}, (v & 1) != 0 ? 255u : 0u};
}
constexpr Texel fromIA16(u32 v) { return grey(v >> 8, v & 0xFF); }

enum Format : u32 { kRGBA = 0, kCI = 2, kIA = 3, kI = 4 };

struct FormatCase {
    const char* what;
    u32 fmt, siz;
    u32 (*raw)(u32 x, u32 y); // the texel's bits: 4, 8 or 16 of them
    Texel (*texel)(u32 raw);  // what the RDP makes of them
    u32 palette = 0;          // colour-indexed: palette number, entries and type
    u32 entries = 0;
    bool ia16Palette = false;
};

// A palette entry of the colour-indexed cases: RGBA16 for CI8, IA16 for CI4.
u32 paletteEntry(const FormatCase& f, u32 index) {
    if (f.ia16Palette) return (index * 16 + 3) << 8 | (255 - index * 9);
    return rgba16(index & 31, (index * 3) & 31, 31 - (index & 31), index & 1);
}

const FormatCase kFormats[] = {
    {"I4", kI, 0, [](u32 x, u32 y) { return (x + 2 * y) & 15; }, [](u32 r) { return grey(r * 17, r * 17); }},
    {"IA4", kIA, 0, [](u32 x, u32 y) { return (x + 3 * y) & 15; },
     [](u32 r) {
         const u32 i = r >> 1;
         return grey(i << 5 | i << 2 | i >> 1, (r & 1) != 0 ? 255u : 0u);
     }},
    {"I8", kI, 1, [](u32 x, u32 y) { return (x * 29 + y * 37 + 5) & 255; }, [](u32 r) { return grey(r, r); }},
    {"IA8", kIA, 1, [](u32 x, u32 y) { return (x * 23 + y * 41 + 7) & 255; },
     [](u32 r) { return grey((r >> 4) * 17, (r & 15) * 17); }},
    {"IA16", kIA, 2, [](u32 x, u32 y) { return ((x * 31 + y * 7 + 3) & 255) << 8 | ((x * 13 + y * 53 + 11) & 255); },
     fromIA16},
    {"RGBA16", kRGBA, 2, [](u32 x, u32 y) { return rgba16(x * 4 + 1, y * 4 + 2, (x + y) & 31, (x + y) & 1); },
     fromRGBA16},
    {"CI8", kCI, 1, [](u32 x, u32 y) { return x + 8 * y; }, nullptr, 0, 64, false},
    {"CI4", kCI, 0, [](u32 x, u32 y) { return (x + y) & 15; }, nullptr, 5, 16, true},
};

// The texture's bytes in RDRAM: rows of 8 texels.
std::vector<u8> textureBytes(const FormatCase& f) {
    std::vector<u8> bytes;
    for (u32 y = 0; y < 8; y++)
        for (u32 x = 0; x < 8; x++) {
            const u32 v = f.raw(x, y);
            if (f.siz == 0) {
                if ((x & 1) == 0) bytes.push_back(u8(v << 4 | f.raw(x + 1, y)));
            } else if (f.siz == 1) {
                bytes.push_back(u8(v));
            } else {
                bytes.push_back(u8(v >> 8));
                bytes.push_back(u8(v));
            }
        }
    return bytes;
}

Texel texelOf(const FormatCase& f, u32 x, u32 y) {
    if (f.fmt != kCI) return f.texel(f.raw(x, y));
    const u32 entry = paletteEntry(f, f.raw(x, y));
    return f.ia16Palette ? fromIA16(entry) : fromRGBA16(entry);
}

void formatScene(std::vector<GeneratedScene>& out) {
    // Format k at columns 8k..8k+7: its colour in rows 4..11, its alpha in rows 16..23.
    constexpr u32 kTLUT = 1u << 15, kTLUTIA16 = 1u << 14;
    const CombinerCycle alphaAsGrey = {6, 8, 8, 7, 7, 7, 7, 6};
    Image c(4, 0x000000FF);
    std::vector<std::pair<u32, std::vector<u8>>> init;
    for (u32 k = 0; k < std::size(kFormats); k++) {
        const FormatCase& f = kFormats[k];
        for (u32 y = 0; y < 8; y++)
            for (u32 x = 0; x < 8; x++) {
                const Texel t = texelOf(f, x, y);
                c.set(8 * k + x, 4 + y, t.i[0] << 24 | t.i[1] << 16 | t.i[2] << 8 | 0xE0);
                c.set(8 * k + x, 16 + y, t.a << 24 | t.a << 16 | t.a << 8 | 0xE0);
            }
        init.emplace_back(kTexture + 0x400 * k, textureBytes(f));
        if (f.entries != 0) {
            std::vector<u8> palette;
            for (u32 i = 0; i < f.entries; i++) {
                palette.push_back(u8(paletteEntry(f, i) >> 8));
                palette.push_back(u8(paletteEntry(f, i)));
            }
            init.emplace_back(kTexture + 0x400 * k + 0x200, palette);
        }
    }
    GeneratedScene g = makeScene(
        "texture_formats", 32,
        [&](RDPListWriter& l) {
            l.otherModes(kFillMode, 0);
            l.fillColor(0x000000FF);
            l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
            for (u32 k = 0; k < std::size(kFormats); k++) {
                const FormatCase& f = kFormats[k];
                const u32 address = kTexture + 0x400 * k;
                u32 omH = kNoDither;
                if (f.entries != 0) {
                    l.textureImage(address + 0x200, 0, 2, f.entries);
                    setTile(l, 6, 0, 0, 0, 256 + 16 * f.palette, {});
                    l.command(0x30000000u, 6u << 24 | (f.entries - 1) << 14);
                    omH |= kTLUT | (f.ia16Palette ? kTLUTIA16 : 0);
                }
                // 4-bit textures load as bytes: four a row.
                const u32 loadSiz = std::max(f.siz, 1u), rowBytes = f.siz == 0 ? 4 : 8 * (f.siz == 1 ? 1 : 2);
                const u32 line = (rowBytes + 7) / 8, loadWidth = rowBytes / (loadSiz == 1 ? 1 : 2);
                l.textureImage(address, f.fmt, loadSiz, loadWidth);
                l.setTile(7, f.fmt, loadSiz, line, 0);
                l.loadTile(7, 0, 0, (loadWidth - 1) * 4, 7 * 4);
                setTile(l, 0, f.fmt, f.siz, line, 0, {f.palette, 0, 3, 0, 3});
                l.tileSize(0, 0, 0, 7 * 4, 7 * 4);
                l.otherModes(omH, 0);
                l.combine(kCombineTexel0);
                l.textureRect(0, 8 * k * 4, 4 * 4, (8 * k + 8) * 4, 12 * 4, 0, 0, 1 << 10, 1 << 10);
                setCombine(l, alphaAsGrey, alphaAsGrey);
                l.textureRect(0, 8 * k * 4, 16 * 4, (8 * k + 8) * 4, 24 * 4, 0, 0, 1 << 10, 1 << 10);
            }
        },
        {&c}, {kColor});
    g.scene.rdramInit = std::move(init);
    out.push_back(std::move(g));
}

void clampMirrorScene(std::vector<GeneratedScene>& out) {
    // A tile of 12 texels that clamps and mirrors at the mask of 8: s is clamped to
    // 0..11 first, then mirrored, so 8..11 read texels 7..4 and everything beyond
    // reads texel 4. Rows as in the texture: t = y.
    const auto texel = [](u32 x, u32 y) { return rgba16(x * 4 + 1, y * 4 + 2, (x + y) & 31, 1); };
    const auto s = [](u32 x) {
        const u32 clamped = std::min(x, 11u);
        return (clamped & 8) != 0 ? 7 - (clamped & 7) : clamped;
    };
    Image c(2, kBlue16);
    std::vector<u8> texels;
    for (u32 y = 0; y < 8; y++)
        for (u32 x = 0; x < 8; x++) {
            texels.push_back(u8(texel(x, y) >> 8));
            texels.push_back(u8(texel(x, y)));
        }
    for (u32 y = 0; y < 8; y++)
        for (u32 x = 0; x < 48; x++) c.set(x, 12 + y, texel(s(x), y));
    GeneratedScene g = makeScene("texture_clamp_and_mirror", 16,
                                 [](RDPListWriter& l) {
                                     fill16(l, kBlue16, 0, 0, kW, kH);
                                     l.textureImage(kTexture, 0, 2, 8);
                                     l.setTile(7, 0, 2, 2, 0);
                                     l.loadTile(7, 0, 0, 7 * 4, 7 * 4);
                                     setTile(l, 0, 0, 2, 2, 0, {0, 3, 3, 0, 3});
                                     l.tileSize(0, 0, 0, 11 * 4, 7 * 4);
                                     l.otherModes(kNoDither, 0);
                                     l.combine(kCombineTexel0);
                                     l.textureRect(0, 0, 12 * 4, 48 * 4, 20 * 4, 0, 0, 1 << 10, 1 << 10);
                                 },
                                 {&c}, {kColor});
    g.scene.rdramInit.emplace_back(kTexture, texels);
    out.push_back(std::move(g));
}

} // namespace

void textureFormatScenes(std::vector<GeneratedScene>& out) {
    formatScene(out);
    clampMirrorScene(out);
}

} // namespace Prismo::test::scenes
