// Scenes of raw RDP commands with the RDRAM bytes they must leave, for the scene
// harness (rdp_scene_test.cpp). The generators draw the expected images pixel by
// pixel from the console's rules, never from the renderer's formulas.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame_fixtures.h"

namespace Prismo::test::scenes {

struct SceneOutput {
    std::string name;
    u32 address = 0, length = 0;
};

struct RDPScene {
    std::string name;
    u32 width = 0, height = 0;
    u32 colorAddress = 0, colorSize = 16;
    std::optional<u32> depthAddress;
    std::vector<std::pair<u32, std::vector<u8>>> rdramInit;
    std::vector<u64> commands;
    std::vector<SceneOutput> outputs;
    bool exact = true;
    double threshold = 1.0; // percent of the compared pixels
};

// The project's corpus: scenes made from command lists, with their expected bytes.
struct GeneratedScene {
    RDPScene scene;
    std::vector<std::vector<u8>> expected; // per output
};

constexpr u32 kW = 64, kH = 32;
// Room for console-sized images: a 320 x 240 32-bit colour image, then its depth.
constexpr u32 kColor = 0x10000, kDepth = 0x60000, kTexture = 0x90000;
constexpr u32 kNoDither = 3u << 6 | 3u << 4;
constexpr u32 kFillMode = 3u << 20, kCopyMode = 2u << 20;

// A console image the generator draws into, pixel by pixel.
struct Image {
    u32 width = kW, height = kH, bytesPerPixel = 2;
    std::vector<u8> bytes;
    Image(u32 bpp, u32 fill, u32 w = kW, u32 h = kH)
        : width(w), height(h), bytesPerPixel(bpp), bytes(size_t(w) * h * bpp) {
        for (u32 y = 0; y < height; y++)
            for (u32 x = 0; x < width; x++) set(x, y, fill);
    }
    void set(u32 x, u32 y, u32 v) {
        u8* p = &bytes[(size_t(y) * width + x) * bytesPerPixel];
        for (u32 i = 0; i < bytesPerPixel; i++) p[i] = u8(v >> (8 * (bytesPerPixel - 1 - i)));
    }
    void rect(u32 x0, u32 y0, u32 x1, u32 y1, u32 v) { // x1, y1 excluded
        for (u32 y = y0; y < std::min(y1, height); y++)
            for (u32 x = x0; x < std::min(x1, width); x++) set(x, y, v);
    }
};

inline std::vector<u64> commandWords(const std::function<void(RDPListWriter&)>& write) {
    std::vector<u8> scratch(1 << 16, 0);
    RDPListWriter list(scratch, 0);
    write(list);
    std::vector<u64> words;
    for (u32 a = 0; a < list.end(); a += 8) {
        u32 w0, w1;
        std::memcpy(&w0, &scratch[a], 4);
        std::memcpy(&w1, &scratch[a + 4], 4);
        words.push_back(u64(w0) << 32 | w1);
    }
    return words;
}

// A scene of the size of its first output image, with the colour image at kColor
// and the depth image at kDepth.
inline GeneratedScene makeScene(const std::string& name, u32 colorSize,
                                const std::function<void(RDPListWriter&)>& write, const std::vector<Image*>& outputs,
                                const std::vector<u32>& addresses) {
    GeneratedScene g;
    const u32 width = outputs.front()->width, height = outputs.front()->height;
    g.scene.name = name;
    g.scene.width = width;
    g.scene.height = height;
    g.scene.colorAddress = kColor;
    g.scene.colorSize = colorSize;
    g.scene.depthAddress = kDepth;
    g.scene.commands = commandWords([&](RDPListWriter& list) {
        list.colorImage(kColor, 0, colorSize == 32 ? 3 : 2, width);
        list.depthImage(kDepth);
        list.scissor(0, 0, width, height);
        write(list);
        list.syncFull();
    });
    for (size_t i = 0; i < outputs.size(); i++) {
        g.scene.outputs.push_back({i == 0 ? "color" : "depth", addresses[i], u32(outputs[i]->bytes.size())});
        g.expected.push_back(outputs[i]->bytes);
    }
    return g;
}

// Whether the RDP draws, without antialiasing, the pixel whose top-left corner is
// (x, y): rows from the top vertex's up to, not including, the bottom vertex's, and
// on a row the columns from the left edge up to, not including, the right edge. A
// thin triangle keeps only the pixels whose corner it holds, and an edge shared by
// two triangles is drawn by one of them.
inline bool inside(const float v[3][2], float x, float y) {
    const double top = std::min({v[0][1], v[1][1], v[2][1]}), bottom = std::max({v[0][1], v[1][1], v[2][1]});
    if (y < top || y >= bottom) return false;
    double lo = 1e30, hi = -1e30;
    for (int e = 0; e < 3; e++) {
        const float* a = v[e];
        const float* b = v[(e + 1) % 3];
        if (a[1] == b[1] || y < std::min(a[1], b[1]) || y > std::max(a[1], b[1])) continue;
        const double at = a[0] + double(b[0] - a[0]) * (double(y) - a[1]) / double(b[1] - a[1]);
        lo = std::min(lo, at);
        hi = std::max(hi, at);
    }
    return x >= lo && x < hi;
}

// Console colours: 16-bit RGBA5551 from 5-bit channels and the coverage bit.
constexpr u32 rgba16(u32 r5, u32 g5, u32 b5, u32 a1) { return r5 << 11 | g5 << 6 | b5 << 1 | a1; }
constexpr u32 kBlue16 = rgba16(0, 0, 31, 1), kRed16 = rgba16(31, 0, 0, 1), kGreen16 = rgba16(0, 31, 0, 1);

// The console's 4 x 4 matrices of 3-bit dither values, by (y & 3) * 4 + (x & 3),
// as its documentation gives them: the magic square and the Bayer matrix.
constexpr std::array<u32, 16> kMagicSquare = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
constexpr std::array<u32, 16> kBayer = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};

// The console's compressed 16-bit depth of an 18-bit depth: the exponent counts the
// leading one bits (at most 7), the mantissa keeps 11 bits below them.
inline u32 compressDepth(u32 z18) {
    u32 e = 0;
    while (e < 7 && (z18 & (0x20000u >> e)) != 0) e++;
    const u32 m = (z18 >> (6 - std::min(e, 6u))) & 0x7FF;
    return e << 13 | m << 2;
}

// Other-mode bits of the scenes.
constexpr u32 kPrimDepthSource = 1u << 2, kZCompare = 1u << 4, kZUpdate = 1u << 5;
constexpr u32 kAlphaCompare = 1u;
constexpr u32 kZModeTransparent = 2u << 10, kZModeDecal = 3u << 10;

inline void setFill(RDPListWriter& l, u32 omH) { l.otherModes(kFillMode | omH, 0); }
inline void fill16(RDPListWriter& l, u32 color16, u32 x0, u32 y0, u32 x1, u32 y1, u32 omH = kNoDither) {
    setFill(l, omH);
    l.fillColor(color16 << 16 | color16);
    l.fillRect(x0 * 4, y0 * 4, (x1 - 1) * 4, (y1 - 1) * 4);
}
inline void clearDepth(RDPListWriter& l) {
    l.otherModes(kFillMode | kNoDither, 0);
    l.colorImage(kDepth, 0, 2, kW);
    l.fillColor(0xFFFCFFFC);
    l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
    l.colorImage(kColor, 0, 2, kW);
}
inline void setCombine(RDPListWriter& l, CombinerCycle first, CombinerCycle second) {
    u32 a, b;
    combinerWords(first, second, a, b);
    l.command(0x3C000000u | (a & 0xFFFFFF), b);
}
inline void primDepth(RDPListWriter& l, u32 z15, u32 dz) { l.command(0x2E000000u, z15 << 16 | dz); }
inline void envColor(RDPListWriter& l, u32 rgba) { l.command(0x3B000000u, rgba); }
inline void blendColor(RDPListWriter& l, u32 rgba) { l.command(0x39000000u, rgba); }

template <typename Covered>
void paint(Image& image, u32 value, Covered covered) {
    for (u32 y = 0; y < image.height; y++)
        for (u32 x = 0; x < image.width; x++)
            if (covered(x, y)) image.set(x, y, value);
}

// An attribute as a plane over the screen, in the command's own units (shade in
// 8-bit steps; S and T in 1/32 texel, W with 1.0 at 0x8000).
struct Plane {
    double start, dx, dy;
    double at(double x, double y) const { return start + dx * x + dy * y; }
};

// The 16 words of a triangle's attribute block (shade: r, g, b, a; texture: s, t,
// w and an unused fourth) after its edge block, whose major slope was dxh: each
// plane's value where the major edge meets the top vertex's scanline, its x
// derivative, its derivative along the major edge (dy + dx DxHDy) and its y
// derivative, all in 16.16. A missing plane is 0.
inline void attributeBlock(RDPListWriter& l, const float v[3][2], double dxh, const std::array<const Plane*, 4>& p) {
    const double x0 = v[0][0], y0 = std::floor(v[0][1]);
    const auto fixed = [](double f) { return u32(s32(std::llround(f * 65536.0))); };
    u32 start[4] = {}, dx[4] = {}, de[4] = {}, dy[4] = {};
    for (int k = 0; k < 4; k++) {
        if (p[k] == nullptr) continue;
        start[k] = fixed(p[k]->at(x0, y0));
        dx[k] = fixed(p[k]->dx);
        de[k] = fixed(p[k]->dy + p[k]->dx * dxh);
        dy[k] = fixed(p[k]->dy);
    }
    // Integer parts of two components in a word, then the fractions in the same
    // layout four words later.
    const auto integers = [&](const u32* a) {
        l.word((a[0] & 0xFFFF0000u) | a[1] >> 16);
        l.word((a[2] & 0xFFFF0000u) | a[3] >> 16);
    };
    const auto fractions = [&](const u32* a) {
        l.word(a[0] << 16 | (a[1] & 0xFFFF));
        l.word(a[2] << 16 | (a[3] & 0xFFFF));
    };
    integers(start);
    integers(dx);
    fractions(start);
    fractions(dx);
    integers(de);
    integers(dy);
    fractions(de);
    fractions(dy);
}

// A tile descriptor's palette and the clamp/mirror bits and masks of both axes
// (cm: bit 0 mirror, bit 1 clamp).
struct TileModes {
    u32 palette = 0, cms = 0, masks = 0, cmt = 0, maskt = 0;
};
inline void setTile(RDPListWriter& l, u32 tile, u32 fmt, u32 siz, u32 line, u32 tmem, TileModes m) {
    l.command(0x35000000u | fmt << 21 | siz << 19 | line << 9 | tmem,
              tile << 24 | m.palette << 20 | m.cmt << 18 | m.maskt << 14 | m.cms << 8 | m.masks << 4);
}

// The scenes of the console's raster rules (rdp_rule_scenes.cpp).
std::vector<GeneratedScene> ruleScenes();
// Bands of primitive colour that show every dither value (rdp_dither_scenes.cpp):
// band b's colour, and the 16-bit pixel it leaves with dither value d; the scene
// of the eight bands with a dither select and its matrix (none: no dither).
u32 ditherBandColor(u32 band);
u32 ditherBandPixel(u32 band, u32 d);
GeneratedScene ditherBandScene(const std::string& name, u32 select, const std::array<u32, 16>* matrix,
                               u32 colorSize = 16);
void ditherTableScenes(std::vector<GeneratedScene>& out);
// Textured triangles, affine and perspective-corrected (rdp_texture_triangle_scenes.cpp).
void textureTriangleScenes(std::vector<GeneratedScene>& out);
// Shade gradients, a shared edge, the blender's one- and two-cycle formulas, the
// other depth modes and one-cycle rectangles with fractions (rdp_shade_blend_scenes.cpp).
void shadeBlendScenes(std::vector<GeneratedScene>& out);
// Every texture format through the texel and its alpha, and clamp with mirror
// (rdp_texture_format_scenes.cpp).
void textureFormatScenes(std::vector<GeneratedScene>& out);

} // namespace Prismo::test::scenes
