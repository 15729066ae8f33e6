// Scenes of the console's raster rules, each with the RDRAM bytes that the RDP's
// documented behaviour leaves: coverage in the alpha bits, fill and copy rectangles
// with their edges and scissor, the combiner's cycle choice and 9-bit wrap, the
// primitive, decal and transparent depth modes and the dither matrices. Where the
// renderer deliberately keeps a simpler rule, the scene says so and expects that.
#include "frame/rdp_scenes.h"

#include <array>

namespace Prismo::test::scenes {
namespace {

const float kTriangleA[3][2] = {{8, 2}, {40, 12}, {14, 30}};
const float kTriangleB[3][2] = {{20, 4}, {60, 16}, {30, 28}};

void coverageScenes(std::vector<GeneratedScene>& out) {
    // 32-bit: the alpha byte holds the coverage in its top three bits, full
    // coverage clamped to 7 (0xE0) whatever the combiner's alpha; zap writes 7 too.
    for (const auto& [name, dest] : {std::pair{"coverage32_clamp", 0u}, std::pair{"coverage32_zap", 2u}}) {
        Image c(4, 0x204080FF);
        paint(c, 0xFF8000E0, [](u32 x, u32 y) { return inside(kTriangleA, float(x), float(y)); });
        out.push_back(makeScene(name, 32,
                                [dest](RDPListWriter& l) {
                                    l.otherModes(kFillMode, 0);
                                    l.fillColor(0x204080FF);
                                    l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
                                    l.otherModes(kNoDither, dest << 8);
                                    l.combine(kCombineShade);
                                    const u8 col[4] = {255, 128, 0, 0x40};
                                    l.shadedTriangle(kTriangleA, col, 0.5f);
                                },
                                {&c}, {kColor}));
    }
    {
        // 32-bit, wrap and save: wrap adds the pixel's coverage to the stored one
        // modulo 8 and save keeps the stored one, so a whole pixel (coverage 8)
        // leaves the stored coverage as it was under either; the RDP writes it
        // into the alpha byte's top three bits and clears the other five. Bands of
        // stored coverage 0, 2 and 7 (bytes 0x00, 0x40, 0xE0) under primitive
        // rectangles: rows 0 to 7 wrapped once, 8 to 15 wrapped twice, 16 to 23
        // saved; rows 24 to 31 and columns 48 on are not drawn.
        const u32 stored[3] = {0x00, 0x40, 0xE0};
        Image c(4, 0x204080E0);
        for (u32 y = 0; y < kH; y++)
            for (u32 x = 0; x < 48; x++) c.set(x, y, (y < 24 ? 0xFF800000u : 0x20408000u) | stored[x / 16]);
        out.push_back(makeScene("coverage32_wrap_and_save", 32,
                                [&](RDPListWriter& l) {
                                    l.otherModes(kFillMode, 0);
                                    for (u32 band = 0; band < 3; band++) {
                                        l.fillColor(0x20408000u | stored[band]);
                                        l.fillRect(band * 16 * 4, 0, (band * 16 + 15) * 4, (kH - 1) * 4);
                                    }
                                    l.fillColor(0x204080E0u);
                                    l.fillRect(48 * 4, 0, (kW - 1) * 4, (kH - 1) * 4);
                                    l.combine(kCombinePrimitive);
                                    l.primColor(0xFF8000FFu);
                                    const auto rect = [&](u32 dest, u32 y0, u32 y1) {
                                        l.otherModes(kNoDither, dest << 8);
                                        l.fillRect(0, y0 * 4, 48 * 4, y1 * 4);
                                    };
                                    rect(1, 0, 16);
                                    rect(1, 8, 16);
                                    rect(3, 16, 24);
                                },
                                {&c}, {kColor}));
    }
    {
        // 16-bit: the alpha bit is the coverage's top bit, set by a covered pixel
        // even where the combiner's alpha is 0.
        Image c(2, kBlue16);
        paint(c, kRed16, [](u32 x, u32 y) { return inside(kTriangleA, float(x), float(y)); });
        out.push_back(makeScene("coverage16_alpha_zero", 16,
                                [](RDPListWriter& l) {
                                    fill16(l, kBlue16, 0, 0, kW, kH);
                                    l.otherModes(kNoDither, 0);
                                    l.combine(kCombineShade);
                                    const u8 col[4] = {255, 0, 0, 0};
                                    l.shadedTriangle(kTriangleA, col, 0.5f);
                                },
                                {&c}, {kColor}));
    }
}

void fillScenes(std::vector<GeneratedScene>& out) {
    {
        // A 32-bit image takes the whole fill word, its alpha byte included.
        Image c(4, 0x11223344);
        c.rect(8, 8, 24, 16, 0x8899AA5A);
        out.push_back(makeScene("fill32_whole_word", 32,
                                [](RDPListWriter& l) {
                                    l.otherModes(kFillMode, 0);
                                    l.fillColor(0x11223344);
                                    l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
                                    l.fillColor(0x8899AA5A);
                                    l.fillRect(8 * 4, 8 * 4, 23 * 4, 15 * 4);
                                },
                                {&c}, {kColor}));
    }
    {
        // Fill mode drops the coordinates' fractions and includes the lower-right
        // pixel: (10.75, 4.5)-(29.25, 19.5) fills columns 10..29 and rows 4..19.
        Image c(2, kBlue16);
        c.rect(10, 4, 30, 20, kRed16);
        out.push_back(makeScene("fill16_fractions", 16,
                                [](RDPListWriter& l) {
                                    fill16(l, kBlue16, 0, 0, kW, kH);
                                    l.fillColor(kRed16 << 16 | kRed16);
                                    l.fillRect(43, 18, 117, 78);
                                },
                                {&c}, {kColor}));
    }
    {
        // A zero-width rectangle writes one column in fill mode and nothing in
        // one-cycle mode.
        Image c(2, kBlue16);
        c.rect(20, 4, 21, 20, kRed16);
        out.push_back(makeScene("rect_zero_width", 16,
                                [](RDPListWriter& l) {
                                    fill16(l, kBlue16, 0, 0, kW, kH);
                                    l.fillColor(kRed16 << 16 | kRed16);
                                    l.fillRect(20 * 4, 4 * 4, 20 * 4, 19 * 4);
                                    l.otherModes(kNoDither, 0);
                                    l.combine(kCombinePrimitive);
                                    l.primColor(0x00FF00FF);
                                    l.fillRect(40 * 4, 4 * 4, 40 * 4, 19 * 4);
                                },
                                {&c}, {kColor}));
    }
    {
        // A 16-bit fill word holds two pixels, the upper half for even columns. The
        // renderer clears with one colour, the lower half's, for every pixel: the
        // scene expects that simplification.
        Image c(2, kGreen16);
        out.push_back(makeScene("fill16_two_pixel_word", 16,
                                [](RDPListWriter& l) {
                                    setFill(l, kNoDither);
                                    l.fillColor(kRed16 << 16 | kGreen16);
                                    l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
                                },
                                {&c}, {kColor}));
    }
    {
        // The scissor (8.5, 8)-(40.5, 16): fill mode keeps the whole columns 8..40;
        // one-cycle mode cuts at quarter pixels, the corners 9.0 to 40.0 lying inside.
        Image c(2, kBlue16);
        c.rect(8, 8, 41, 16, kRed16);
        c.rect(9, 20, 41, 28, kGreen16);
        out.push_back(makeScene("scissor_fractions", 16,
                                [](RDPListWriter& l) {
                                    fill16(l, kBlue16, 0, 0, kW, kH);
                                    l.command(0x2D000000u | 34u << 12 | 8u * 4, 162u << 12 | 16u * 4);
                                    l.fillColor(kRed16 << 16 | kRed16);
                                    l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
                                    l.command(0x2D000000u | 34u << 12 | 20u * 4, 162u << 12 | 28u * 4);
                                    l.otherModes(kNoDither, 0);
                                    l.combine(kCombinePrimitive);
                                    l.primColor(0x00FF00FF);
                                    l.fillRect(0, 0, kW * 4, kH * 4);
                                },
                                {&c}, {kColor}));
    }
}

void copyScenes(std::vector<GeneratedScene>& out) {
    // Copy mode steps four texels per step of four pixels (DsDx 4.0), includes the
    // lower-right edge, and with alpha compare drops the texels whose alpha bit is 0
    // (here every odd one), whatever the blend colour's alpha.
    Image c(2, kBlue16);
    std::vector<u8> texels;
    for (u32 y = 0; y < 4; y++)
        for (u32 x = 0; x < 16; x++) {
            const u32 v = rgba16(x + 8, y * 5 + 3, 31 - x, (x + y) & 1 ? 0 : 1);
            texels.push_back(u8(v >> 8));
            texels.push_back(u8(v));
            if (v & 1) c.set(10 + x, 6 + y, v);
            c.set(10 + x, 16 + y, v);
        }
    GeneratedScene g = makeScene("copy_alpha_compare", 16,
                                 [](RDPListWriter& l) {
                                     fill16(l, kBlue16, 0, 0, kW, kH);
                                     l.textureImage(kTexture, 0, 2, 16);
                                     l.setTile(7, 0, 2, 4, 0);
                                     l.loadTile(7, 0, 0, 15 * 4, 3 * 4);
                                     l.setTile(0, 0, 2, 4, 0);
                                     l.tileSize(0, 0, 0, 15 * 4, 3 * 4);
                                     blendColor(l, 0);
                                     l.otherModes(kCopyMode | kNoDither, kAlphaCompare);
                                     l.textureRect(0, 10 * 4, 6 * 4, 25 * 4, 9 * 4, 0, 0, 4 << 10, 1 << 10);
                                     l.otherModes(kCopyMode | kNoDither, 0);
                                     l.textureRect(0, 10 * 4, 16 * 4, 25 * 4, 19 * 4, 0, 0, 4 << 10, 1 << 10);
                                 },
                                 {&c}, {kColor});
    g.scene.rdramInit.emplace_back(kTexture, texels);
    out.push_back(std::move(g));
}

void combinerScenes(std::vector<GeneratedScene>& out) {
    {
        // One-cycle mode takes the combiner's second-cycle selectors (shade) and the
        // blender's first-cycle ones (the pixel colour, not the blend colour).
        Image c(2, kBlue16);
        paint(c, kRed16, [](u32 x, u32 y) { return inside(kTriangleA, float(x), float(y)); });
        out.push_back(makeScene("one_cycle_takes_second_combiner_cycle", 16,
                                [](RDPListWriter& l) {
                                    fill16(l, kBlue16, 0, 0, kW, kH);
                                    l.otherModes(kNoDither, 0u << 30 | 2u << 28);
                                    blendColor(l, 0xFFFFFFFF);
                                    l.primColor(0x00FF00FF);
                                    setCombine(l, kCombinePrimitive, kCombineShade);
                                    const u8 col[4] = {255, 0, 0, 255};
                                    l.shadedTriangle(kTriangleA, col, 0.5f);
                                },
                                {&c}, {kColor}));
    }
    {
        // (primitive - environment) x primitive alpha + d, in a 32-bit image so that
        // every 1/255 shows: results in 9 bits, ≈300 saturates, ≈400 wraps to 0,
        // −199 wraps to 313 and saturates, −102 clamps to 0, in-range values pass.
        struct Case {
            u8 prim, env;
            bool plusOne; // d = 1, else d = 0
            u8 expected;
        };
        const std::array<Case, 8> cases = {{{45, 0, true, 255},   // 300
                                            {145, 0, true, 0},    // 400 - 512 < 0
                                            {0, 199, false, 255}, // -199 + 512 = 313
                                            {0, 102, false, 0},   // -102
                                            {100, 40, false, 60},
                                            {0, 0, true, 255},     // exactly 255
                                            {129, 0, true, 0},     // 384 wraps to -128
                                            {128, 0, true, 255}}}; // 383 stays, saturates
        Image c(4, 0x000000FF);
        for (size_t k = 0; k < cases.size(); k++) {
            const u8 e = cases[k].expected;
            c.rect(u32(k) * 8, 0, u32(k) * 8 + 8, kH, u32(e) << 24 | u32(e) << 16 | u32(e) << 8 | 0xE0);
        }
        out.push_back(makeScene("combiner_wrap", 32,
                                [&cases](RDPListWriter& l) {
                                    l.otherModes(kFillMode, 0);
                                    l.fillColor(0x000000FF);
                                    l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
                                    for (size_t k = 0; k < cases.size(); k++) {
                                        const Case& cs = cases[k];
                                        const u32 d = cs.plusOne ? 6 : 7;
                                        const CombinerCycle cycle = {3, 5, 10, d, 7, 7, 7, 6};
                                        l.otherModes(kNoDither, 0);
                                        setCombine(l, cycle, cycle);
                                        const u32 p = cs.prim, e = cs.env;
                                        l.primColor(p << 24 | p << 16 | p << 8 | 0xFF);
                                        envColor(l, e << 24 | e << 16 | e << 8 | 0xFF);
                                        l.fillRect(u32(k) * 32, 0, u32(k) * 32 + 32, kH * 4);
                                    }
                                },
                                {&c}, {kColor}));
    }
}

void twoCycleScenes(std::vector<GeneratedScene>& out) {
    constexpr u32 kTwoCycle = 1u << 20;
    {
        // The first cycle's 300 (prim 150 twice) reaches the second cycle unclamped:
        // 300 - env 100 = 200; clamped in between it would be 155.
        const CombinerCycle first = {3, 8, 10, 3, 7, 7, 7, 6}, second = {0, 5, 10, 7, 7, 7, 7, 6};
        Image c(4, 0x000000FF);
        c.rect(8, 8, 24, 24, 0xC8C8C8E0);
        out.push_back(makeScene("two_cycle_combined_unclamped", 32,
                                [&](RDPListWriter& l) {
                                    l.otherModes(kFillMode, 0);
                                    l.fillColor(0x000000FF);
                                    l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
                                    l.otherModes(kTwoCycle | kNoDither, 0);
                                    setCombine(l, first, second);
                                    l.primColor(0x969696FF);
                                    envColor(l, 0x646464FF);
                                    l.fillRect(8 * 4, 8 * 4, 24 * 4, 24 * 4);
                                },
                                {&c}, {kColor}));
    }
    {
        // Fog through the two-cycle blender: the first cycle mixes the fog colour by
        // the shade alpha, the second passes it on (the combiner's alpha is 1).
        // Shade alpha 255 gives the fog colour, 0 the combiner's. The fog's channels
        // sit mid-step of the 5-bit ones and the fogged shade lies one step away, so
        // the blender's own rounding of the mix cannot move a 5-bit channel.
        constexpr u32 kFog = 0x8C4C24FF; // 140, 76, 36
        const u32 blend = 3u << 30 | 2u << 26 | 0u << 22 | 0u << 18 | 0u << 28 | 0u << 24 | 1u << 20 | 0u << 16;
        Image c(2, kBlue16);
        const float right[3][2] = {{44, 4}, {60, 14}, {48, 28}};
        paint(c, rgba16(140 >> 3, 76 >> 3, 36 >> 3, 1),
              [](u32 x, u32 y) { return inside(kTriangleA, float(x), float(y)); });
        paint(c, rgba16(20 >> 3, 220 >> 3, 100 >> 3, 1),
              [&](u32 x, u32 y) { return inside(right, float(x), float(y)); });
        out.push_back(makeScene("two_cycle_fog", 16,
                                [&](RDPListWriter& l) {
                                    fill16(l, kBlue16, 0, 0, kW, kH);
                                    l.otherModes(kTwoCycle | kNoDither, blend | 1u << 14);
                                    l.command(0x38000000u, kFog);
                                    const CombinerCycle shadeOpaque = {0, 8, 16, 4, 7, 7, 7, 6};
                                    setCombine(l, shadeOpaque, shadeOpaque);
                                    const u8 fogged[4] = {132, 84, 44, 255}, clear[4] = {20, 220, 100, 0};
                                    l.shadedTriangle(kTriangleA, fogged, 0.5f);
                                    l.shadedTriangle(right, clear, 0.5f);
                                },
                                {&c}, {kColor}));
    }
}

void rasterisationScenes(std::vector<GeneratedScene>& out) {
    // Both majors, and a sliver thinner than a pixel that keeps only the pixels
    // whose top-left corner it holds.
    const float rightMajor[3][2] = {{56, 2}, {24, 12}, {50, 30}};
    const float sliver[3][2] = {{9.75f, 4}, {10.25f, 20}, {9.5f, 28}};
    const std::pair<const char*, const float(*)[2]> triangles[] = {{"triangle_right_major", rightMajor},
                                                                   {"triangle_sliver", sliver}};
    for (const auto& [name, v] : triangles) {
        Image c(2, kBlue16);
        paint(c, kRed16, [v](u32 x, u32 y) { return inside(v, float(x), float(y)); });
        out.push_back(makeScene(name, 16,
                                [v](RDPListWriter& l) {
                                    fill16(l, kBlue16, 0, 0, kW, kH);
                                    l.otherModes(kNoDither, 0);
                                    l.combine(kCombineShade);
                                    const u8 col[4] = {255, 0, 0, 255};
                                    l.shadedTriangle(v, col, 0.5f);
                                },
                                {&c}, {kColor}));
    }
    {
        // Antialiasing on: the console writes a silhouette's edge pixels with their
        // partial coverage (alpha bytes below 0xE0) and blends internal edges. The
        // renderer computes no per-pixel coverage, so every covered pixel keeps full
        // coverage as without antialiasing: the scene expects that.
        Image c(4, 0x204080FF);
        paint(c, 0xFF0000E0, [](u32 x, u32 y) { return inside(kTriangleA, float(x), float(y)); });
        out.push_back(makeScene("antialiased_silhouette", 32,
                                [](RDPListWriter& l) {
                                    l.otherModes(kFillMode, 0);
                                    l.fillColor(0x204080FF);
                                    l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
                                    l.otherModes(kNoDither, 1u << 3);
                                    l.combine(kCombineShade);
                                    const u8 col[4] = {255, 0, 0, 255};
                                    l.shadedTriangle(kTriangleA, col, 0.5f);
                                },
                                {&c}, {kColor}));
    }
    {
        // A console-sized 16-bit image: the fill (0, 0)-(1276, 956) in quarter
        // pixels covers all 320 x 240 pixels, its lower-right ones included; a
        // triangle across the screen of either major; a one-cycle rectangle up to,
        // not including, the lower-right corner; a fill rectangle on that corner.
        constexpr u32 w = 320, h = 240;
        const float left[3][2] = {{10, 4}, {300, 60}, {40, 236}}, right[3][2] = {{316, 8}, {120, 130}, {250, 239}};
        Image c(2, kBlue16, w, h);
        for (u32 y = 0; y < h; y++)
            for (u32 x = 0; x < w; x++) {
                if (inside(left, float(x), float(y))) c.set(x, y, kRed16);
                if (inside(right, float(x), float(y))) c.set(x, y, kGreen16);
            }
        c.rect(200, 200, 320, 240, rgba16(31, 31, 31, 1));
        c.rect(318, 238, 320, 240, rgba16(31, 31, 0, 1));
        out.push_back(makeScene("console_size16", 16,
                                [&](RDPListWriter& l) {
                                    setFill(l, kNoDither);
                                    l.fillColor(kBlue16 << 16 | kBlue16);
                                    l.fillRect(0, 0, (w - 1) * 4, (h - 1) * 4);
                                    l.otherModes(kNoDither, 0);
                                    l.combine(kCombineShade);
                                    const u8 red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255};
                                    l.shadedTriangle(left, red, 0.5f);
                                    l.shadedTriangle(right, green, 0.5f);
                                    l.combine(kCombinePrimitive);
                                    l.primColor(0xFFFFFFFF);
                                    l.fillRect(200 * 4, 200 * 4, w * 4, h * 4);
                                    const u32 yellow = rgba16(31, 31, 0, 1);
                                    setFill(l, kNoDither);
                                    l.fillColor(yellow << 16 | yellow);
                                    l.fillRect(318 * 4, 238 * 4, 319 * 4, 239 * 4);
                                },
                                {&c}, {kColor}));
    }
}

void depthScenes(std::vector<GeneratedScene>& out) {
    const u8 red[4] = {255, 0, 0, 255}, green[4] = {0, 255, 0, 255}, white[4] = {255, 255, 255, 255};
    const auto inA = [](u32 x, u32 y) { return inside(kTriangleA, float(x), float(y)); };
    const auto inB = [](u32 x, u32 y) { return inside(kTriangleB, float(x), float(y)); };
    {
        // With the primitive as depth source, the depth of every pixel of B is the
        // primitive depth (z 0x6000 of 0x7FFF, behind A's 0.25) whatever its
        // vertices say (0.1, in front of A): B hides behind A and writes that depth.
        const u32 primZ = 0x6000;
        const u32 a16 = compressDepth(u32(std::lround(0.25 * 262143))), b16 = compressDepth(primZ << 3);
        Image c(2, kBlue16), z(2, 0xFFFC);
        paint(c, kGreen16, inB);
        paint(z, b16, inB);
        paint(c, kRed16, inA);
        paint(z, a16, inA);
        out.push_back(makeScene("primitive_depth", 16,
                                [&](RDPListWriter& l) {
                                    clearDepth(l);
                                    fill16(l, kBlue16, 0, 0, kW, kH);
                                    l.combine(kCombineShade);
                                    l.otherModes(kNoDither, kZCompare | kZUpdate);
                                    l.shadedTriangle(kTriangleA, red, 0.25f);
                                    primDepth(l, primZ, 0);
                                    l.otherModes(kNoDither, kZCompare | kZUpdate | kPrimDepthSource);
                                    l.shadedTriangle(kTriangleB, green, 0.1f);
                                },
                                {&c, &z}, {kColor, kDepth}));
    }
    {
        // A decal draw at A's depth shows only over A, never over the cleared
        // (maximum) depth; a transparent draw at A's depth fails over A (it passes
        // only nearer) and shows elsewhere. Neither writes depth, though both ask to.
        const u32 a16 = compressDepth(u32(std::lround(0.5 * 262143)));
        Image c(2, kBlue16), z(2, 0xFFFC);
        paint(c, kRed16, inA);
        paint(z, a16, inA);
        paint(c, rgba16(31, 31, 31, 1), [&](u32 x, u32 y) { return inA(x, y) && inB(x, y); });
        const float low[3][2] = {{4, 20}, {60, 22}, {10, 31}};
        paint(c, kGreen16, [&](u32 x, u32 y) { return inside(low, float(x), float(y)) && !inA(x, y); });
        out.push_back(makeScene("decal_and_transparent_depth", 16,
                                [&](RDPListWriter& l) {
                                    clearDepth(l);
                                    fill16(l, kBlue16, 0, 0, kW, kH);
                                    l.combine(kCombineShade);
                                    l.otherModes(kNoDither, kZCompare | kZUpdate);
                                    l.shadedTriangle(kTriangleA, red, 0.5f);
                                    l.otherModes(kNoDither, kZCompare | kZUpdate | kZModeDecal);
                                    l.shadedTriangle(kTriangleB, white, 0.5f);
                                    l.otherModes(kNoDither, kZCompare | kZUpdate | kZModeTransparent);
                                    l.shadedTriangle(low, green, 0.5f);
                                },
                                {&c, &z}, {kColor, kDepth}));
    }
}

void ditherScenes(std::vector<GeneratedScene>& out) {
    // RGB dither select 0 is the magic square, so other modes of all zeros dither;
    // 3 is none. 8-bit channels (100, 60, 20) become ((c + d) >> 3) in 16 bits.
    for (const u32 select : {0u, 3u}) {
        Image c(2, kBlue16);
        paint(c, 0, [&](u32 x, u32 y) {
            if (!inside(kTriangleA, float(x), float(y))) return false;
            const u32 d = select == 0 ? kMagicSquare[(y & 3) * 4 + (x & 3)] : 0;
            c.set(x, y, rgba16((100 + d) >> 3, (60 + d) >> 3, (20 + d) >> 3, 1));
            return false;
        });
        out.push_back(makeScene(select == 0 ? "dither_magic_square" : "dither_none", 16,
                                [select](RDPListWriter& l) {
                                    fill16(l, kBlue16, 0, 0, kW, kH, select << 6);
                                    l.otherModes(select << 6, 0);
                                    l.combine(kCombineShade);
                                    const u8 col[4] = {100, 60, 20, 255};
                                    l.shadedTriangle(kTriangleA, col, 0.5f);
                                },
                                {&c}, {kColor}));
    }
}

void loadTLUT(RDPListWriter& l, u32 tile, u32 entries) { l.command(0x30000000u, tile << 24 | (entries - 1) << 14); }
// A one-cycle texture rectangle of whole pixels from texel (0, 0), dsdx = dtdy = step.
void texelRect(RDPListWriter& l, u32 x0, u32 y0, u32 x1, u32 y1, s16 step) {
    l.textureRect(0, x0 * 4, y0 * 4, x1 * 4, y1 * 4, 0, 0, step, step);
}

// A 16-bit texel value that tells every texel of an 8 x 8 texture from the others.
constexpr u32 texel16(u32 x, u32 y) { return rgba16(x * 4 + 1, y * 4 + 2, (x + y) & 31, 1); }

void textureScenes(std::vector<GeneratedScene>& out) {
    {
        // One 8 x 8 texture under four tile modes, a band of rows each, s running
        // 0..47 across: wrap at the mask; mirror at the mask; mask 0, which clamps at
        // the tile size with the clamp bit clear; clamp to a tile of 12 texels before
        // the wrap at 8.
        struct Band {
            TileModes modes;
            u32 lrs;
            u32 (*s)(u32);
        };
        const Band bands[4] = {
            {{0, 0, 3, 0, 3}, 7, [](u32 x) { return x % 8; }},
            {{0, 1, 3, 0, 3}, 7, [](u32 x) { return x % 16 < 8 ? x % 8 : 7 - x % 8; }},
            {{0, 0, 0, 0, 3}, 7, [](u32 x) { return std::min(x, 7u); }},
            {{0, 2, 3, 0, 3}, 11, [](u32 x) { return std::min(x, 11u) % 8; }},
        };
        Image c(2, kBlue16);
        std::vector<u8> texels;
        for (u32 y = 0; y < 8; y++)
            for (u32 x = 0; x < 8; x++) {
                texels.push_back(u8(texel16(x, y) >> 8));
                texels.push_back(u8(texel16(x, y)));
            }
        for (u32 b = 0; b < 4; b++)
            for (u32 y = 0; y < 8; y++)
                for (u32 x = 0; x < 48; x++) c.set(x, b * 8 + y, texel16(bands[b].s(x), y));
        GeneratedScene g = makeScene("texture_wrap_mirror_clamp", 16,
                                     [&bands](RDPListWriter& l) {
                                         fill16(l, kBlue16, 0, 0, kW, kH);
                                         l.textureImage(kTexture, 0, 2, 8);
                                         l.setTile(7, 0, 2, 2, 0);
                                         l.loadTile(7, 0, 0, 7 * 4, 7 * 4);
                                         l.otherModes(kNoDither, 0);
                                         l.combine(kCombineTexel0);
                                         for (u32 b = 0; b < 4; b++) {
                                             setTile(l, 0, 0, 2, 2, 0, bands[b].modes);
                                             l.tileSize(0, 0, 0, bands[b].lrs * 4, 7 * 4);
                                             texelRect(l, 0, b * 8, 48, b * 8 + 8, 1 << 10);
                                         }
                                     },
                                     {&c}, {kColor});
        g.scene.rdramInit.emplace_back(kTexture, texels);
        out.push_back(std::move(g));
    }
    {
        // A 4-bit colour-indexed texture with palette 2: its 16 entries are loaded
        // at TMEM word 256 + 16 x 2 and read from there.
        const auto index = [](u32 x, u32 y) { return (x + 2 * y) & 15; };
        const auto entry = [](u32 i) { return rgba16(i * 2, 31 - i * 2, (i * 5) & 31, 1); };
        constexpr u32 kPalette = kTexture + 0x1000;
        Image c(2, kBlue16);
        std::vector<u8> indices, palette;
        for (u32 y = 0; y < 8; y++)
            for (u32 x = 0; x < 8; x += 2) indices.push_back(u8(index(x, y) << 4 | index(x + 1, y)));
        for (u32 i = 0; i < 16; i++) {
            palette.push_back(u8(entry(i) >> 8));
            palette.push_back(u8(entry(i)));
        }
        for (u32 y = 0; y < 8; y++)
            for (u32 x = 0; x < 8; x++) c.set(8 + x, 8 + y, entry(index(x, y)));
        GeneratedScene g = makeScene("texture_ci4_palette", 16,
                                     [&](RDPListWriter& l) {
                                         fill16(l, kBlue16, 0, 0, kW, kH);
                                         l.textureImage(kPalette, 0, 2, 16);
                                         setTile(l, 6, 0, 0, 0, 256 + 16 * 2, {});
                                         loadTLUT(l, 6, 16);
                                         l.textureImage(kTexture, 2, 1, 4);
                                         l.setTile(7, 2, 1, 1, 0);
                                         l.loadTile(7, 0, 0, 3 * 4, 7 * 4);
                                         setTile(l, 0, 2, 0, 1, 0, {2, 0, 3, 0, 3});
                                         l.tileSize(0, 0, 0, 7 * 4, 7 * 4);
                                         l.otherModes(kNoDither | 2u << 14, 0);
                                         l.combine(kCombineTexel0);
                                         texelRect(l, 8, 8, 16, 16, 1 << 10);
                                     },
                                     {&c}, {kColor});
        g.scene.rdramInit.emplace_back(kTexture, indices);
        g.scene.rdramInit.emplace_back(kPalette, palette);
        out.push_back(std::move(g));
    }
    // A 4 x 4 RGBA32 texture (its texels split across both TMEM halves) into a
    // 32-bit image, magnified twice: point sampled, and with the bilinear filter,
    // which mixes three texels, the triangle of the four that holds the point: at
    // the fraction (0.5, 0.5) the mean of the texels right and below, not of four.
    // Every channel is even, so that the halves are exact.
    const auto texel32 = [](u32 x, u32 y) {
        return (x * 60 + 10) << 24 | (y * 60 + 20) << 16 | (200 - x * 40) << 8 | (0x80 + 2 * y);
    };
    std::vector<u8> texels;
    for (u32 y = 0; y < 4; y++)
        for (u32 x = 0; x < 4; x++)
            for (int b = 24; b >= 0; b -= 8) texels.push_back(u8(texel32(x, y) >> b));
    for (const bool bilinear : {false, true}) {
        Image c(4, 0x000000FF);
        for (u32 y = 0; y < 8; y++)
            for (u32 x = 0; x < 8; x++) {
                const u32 s = x / 2, t = y / 2;
                const bool fx = x & 1, fy = y & 1;
                const auto channel = [&](u32 xx, u32 yy, int shift) {
                    return s32((texel32(xx % 4, yy % 4) >> shift) & 0xFF);
                };
                u32 v = 0xE0;
                for (const int shift : {24, 16, 8}) {
                    const s32 t0 = channel(s, t, shift), t1 = channel(s, t + 1, shift), t2 = channel(s + 1, t, shift);
                    s32 r = t0;
                    if (bilinear && fx && fy)
                        r = (t1 + t2) / 2;
                    else if (bilinear && fx)
                        r = (t0 + t2) / 2;
                    else if (bilinear && fy)
                        r = (t0 + t1) / 2;
                    v |= u32(r) << shift;
                }
                c.set(8 + x, 8 + y, v);
            }
        GeneratedScene g = makeScene(bilinear ? "texture_rgba32_three_texel_bilinear" : "texture_rgba32_point", 32,
                                     [bilinear](RDPListWriter& l) {
                                         l.otherModes(kFillMode, 0);
                                         l.fillColor(0x000000FF);
                                         l.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
                                         l.textureImage(kTexture, 0, 3, 4);
                                         l.setTile(7, 0, 3, 1, 0);
                                         l.loadTile(7, 0, 0, 3 * 4, 3 * 4);
                                         setTile(l, 0, 0, 3, 1, 0, {0, 0, 2, 0, 2});
                                         l.tileSize(0, 0, 0, 3 * 4, 3 * 4);
                                         l.otherModes(kNoDither | (bilinear ? 2u << 12 : 0u), 0);
                                         l.combine(kCombineTexel0);
                                         texelRect(l, 8, 8, 16, 16, 1 << 9);
                                     },
                                     {&c}, {kColor});
        g.scene.rdramInit.emplace_back(kTexture, texels);
        out.push_back(std::move(g));
    }
}

} // namespace

std::vector<GeneratedScene> ruleScenes() {
    std::vector<GeneratedScene> out;
    coverageScenes(out);
    fillScenes(out);
    copyScenes(out);
    combinerScenes(out);
    depthScenes(out);
    ditherScenes(out);
    textureScenes(out);
    twoCycleScenes(out);
    rasterisationScenes(out);
    textureTriangleScenes(out);
    ditherTableScenes(out);
    shadeBlendScenes(out);
    textureFormatScenes(out);
    // Every rule is met exactly: one wrong pixel fails its scene.
    for (GeneratedScene& g : out) g.scene.threshold = 0.0;
    return out;
}

} // namespace Prismo::test::scenes
