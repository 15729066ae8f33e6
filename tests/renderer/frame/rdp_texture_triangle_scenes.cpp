// Textured triangles through the RDP's triangle command, with each pixel's texel
// worked out from the command's coefficient planes at the pixel's top-left corner:
// affine coordinates that cross the wrap and mirror of their tile (negative ones
// included), and perspective-corrected ones, where the texel coordinate is S / W
// with W a 1.15 fraction (S and T in 10.5 texels, so texel = 1024 S / W).
#include <cmath>

#include "frame/rdp_scenes.h"

namespace Prismo::test::scenes {
namespace {

// A textured triangle (command 0x0A: no shade, no depth) on tile 0.
void texturedTriangle(RDPListWriter& l, const float v[3][2], const Plane& s, const Plane& t, const Plane& w) {
    const double dxh = l.triangleEdges(0x0A000000u, v);
    attributeBlock(l, v, dxh, {&s, &t, &w, nullptr});
}

// Every texel of the 8 x 8 texture tells itself from the others.
constexpr u32 triangleTexel16(u32 x, u32 y) { return rgba16(x * 4 + 1, y * 4 + 2, (x + y * 3) & 31, 1); }
// The 8-bit channel of a 5-bit one, as the RDP widens it.
constexpr u32 widen(u32 c5) { return c5 << 3 | c5 >> 2; }
constexpr u32 rgba32FromTexel(u32 v) {
    return widen(v >> 11 & 31) << 24 | widen(v >> 6 & 31) << 16 | widen(v >> 1 & 31) << 8 | 0xE0;
}

// The texel a coordinate addresses on an axis of mask 3: wrap at 8, or mirror.
u32 addressTexel(double c, bool mirror) {
    const s64 i = s64(std::floor(c));
    const u32 wrapped = u32(((i % 8) + 8) % 8);
    const bool odd = (((i % 16) + 16) % 16) >= 8;
    return mirror && odd ? 7 - wrapped : wrapped;
}

struct TriangleCase {
    const char* name;
    u32 width, height, colorSize;
    float vertices[3][2];
    Plane s, t, w;
    bool perspective, mirrorT;
};

GeneratedScene textureTriangleScene(const TriangleCase& c) {
    const u32 background = c.colorSize == 32 ? 0x000000FFu : kBlue16;
    Image image(c.colorSize / 8, background, c.width, c.height);
    for (u32 y = 0; y < c.height; y++)
        for (u32 x = 0; x < c.width; x++) {
            if (!inside(c.vertices, float(x), float(y))) continue;
            const double w = c.w.at(x, y);
            const double s = c.perspective ? 1024.0 * c.s.at(x, y) / w : c.s.at(x, y) / 32.0;
            const double t = c.perspective ? 1024.0 * c.t.at(x, y) / w : c.t.at(x, y) / 32.0;
            const u32 v = triangleTexel16(addressTexel(s, false), addressTexel(t, c.mirrorT));
            image.set(x, y, c.colorSize == 32 ? rgba32FromTexel(v) : v);
        }
    std::vector<u8> texels;
    for (u32 y = 0; y < 8; y++)
        for (u32 x = 0; x < 8; x++) {
            texels.push_back(u8(triangleTexel16(x, y) >> 8));
            texels.push_back(u8(triangleTexel16(x, y)));
        }
    GeneratedScene g = makeScene(c.name, c.colorSize,
                                 [&](RDPListWriter& l) {
                                     // The image dithers by the mode most of its draws ask
                                     // for, so the clear asks for none as well.
                                     l.otherModes(kFillMode | kNoDither, 0);
                                     l.fillColor(c.colorSize == 32 ? background : background << 16 | background);
                                     l.fillRect(0, 0, (c.width - 1) * 4, (c.height - 1) * 4);
                                     l.textureImage(kTexture, 0, 2, 8);
                                     l.setTile(7, 0, 2, 2, 0);
                                     l.loadTile(7, 0, 0, 7 * 4, 7 * 4);
                                     setTile(l, 0, 0, 2, 2, 0, {0, 0, 3, c.mirrorT ? 1u : 0u, 3});
                                     l.tileSize(0, 0, 0, 7 * 4, 7 * 4);
                                     l.otherModes(kNoDither | (c.perspective ? 1u << 19 : 0u), 0);
                                     l.combine(kCombineTexel0);
                                     texturedTriangle(l, c.vertices, c.s, c.t, c.w);
                                 },
                                 {&image}, {kColor});
    g.scene.rdramInit.emplace_back(kTexture, texels);
    return g;
}

} // namespace

void textureTriangleScenes(std::vector<GeneratedScene>& out) {
    // The planes' steps are quarter texels and their starts lie an eighth of a
    // texel off, so that every corner lies at least an eighth of a texel from a
    // texel's edge; a sample half a pixel away (at the pixel's centre) would move
    // s by half a texel and reach the next texel in half the pixels. The
    // perspective planes were chosen so that every corner's S / W and T / W lies
    // at least 0.03 texels from an edge, beyond the RDP's division error, while
    // their coordinate runs over several wraps of the tile.
    const Plane flatW = {32767, 0, 0};
    const TriangleCase cases[] = {
        // s from -5.9 to 46, wrapping at 8; t mirrored, crossing 0 and 8.
        {"texture_affine_wrap_mirror",
         kW,
         kH,
         16,
         {{2, 1}, {62, 6}, {9, 29}},
         Plane{-5.875 * 32, 0.75 * 32, 0.25 * 32},
         Plane{3.125 * 32, -0.25 * 32, 0.5 * 32},
         flatW,
         false,
         true},
        // W falling along x (a wall seen at an angle): s = 1024 S / W from -5.4 to
        // 38.4 while t = 2.5 everywhere, which holds only when T is divided too.
        {"texture_perspective_columns",
         kW,
         kH,
         16,
         {{2, 1}, {62, 6}, {9, 29}},
         Plane{-170, 7.5, 0},
         Plane{78.75, -0.9375, 0},
         Plane{32256, -384, 0},
         true,
         false},
        // W falling along y (a floor): t from -7.4 to 39.8, s = 5.5 everywhere.
        {"texture_perspective_rows",
         kW,
         kH,
         16,
         {{2, 1}, {62, 6}, {9, 29}},
         Plane{173.25, 0, -2.75},
         Plane{-232, 0, 28},
         Plane{32256, 0, -512},
         true,
         false},
        // The affine planes over a console-sized 32-bit image.
        {"texture_affine_wrap_320x240",
         320,
         240,
         32,
         {{6, 3}, {314, 40}, {30, 236}},
         Plane{-9.875 * 32, 0.25 * 32, 0.25 * 32},
         Plane{20.125 * 32, -0.25 * 32, 0.25 * 32},
         flatW,
         false,
         true},
    };
    for (const TriangleCase& c : cases) out.push_back(textureTriangleScene(c));
}

} // namespace Prismo::test::scenes
