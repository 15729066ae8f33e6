// Scenes of raw RDP commands with the RDRAM bytes they must leave, for the scene
// harness (rdp_scene_test.cpp). The generators draw the expected images pixel by
// pixel from the console's rules, never from the renderer's formulas.
#pragma once

#include <algorithm>
#include <array>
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
GeneratedScene ditherBandScene(const std::string& name, u32 select, const std::array<u32, 16>* matrix);
void ditherTableScenes(std::vector<GeneratedScene>& out);
// Textured triangles, affine and perspective-corrected (rdp_texture_triangle_scenes.cpp).
void textureTriangleScenes(std::vector<GeneratedScene>& out);

} // namespace Prismo::test::scenes
