/*
 * Builds the list of cells as plain data, with no device involved. Each cell starts from
 * baseCell(), which supplies records and geometry that draw something sensible, and then changes
 * the few fields its name speaks of. The state words are put together by combiner(), blenderBits()
 * and cycleType(), whose results go to different members of the description: the combiner pair,
 * `omL` and `omH`. texelBytes() and sceneTMEM() supply the texture contents the cells read.
 * Everything comes from constants or a fixed seed, so separate users of the scene see the same
 * input.
 */
#pragma once
// The raster matrix scene: an 8x8 grid of cells at 320x240, one raster state per cell,
// shared by the scene test, the corpus of raster states and the frame-time benchmark.
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "prismo/records/draw_call.h"
#include "shaders/gpu_formats.h"
#include "raster/raster_reference.h"

namespace Prismo::test {

using reference::V4;

// The numbers depend on each other: 320 / 40 and 240 / 30 both give 8, and 8 * 8 gives the 64
// places.
inline constexpr u32 kW = 320, kH = 240, kCellW = 40, kCellH = 30, kCells = 64;
inline constexpr u32 kTexSize = 8;
inline const V4 kClear = {0.25f, 0.5f, 0.75f, 0.0f};

// Combiner words from the selectors of each cycle (a, b, c, d for colour, then alpha).
struct Cycle {
    u32 cA, cB, cC, cD, aA, aB, aC, aD;
};
inline ShaderDescription combiner(Cycle first, Cycle second) {
    ShaderDescription d;
    // The fields are ORed in without masks, so a selector too large for its field would alter its
    // neighbour. For kShade in both cycles this word is 0x80000 | 0x7000 | 0xE00 | 0x10 = 0x87E10.
    d.ccL = (first.cA << 20) | (first.cC << 15) | (first.aA << 12) | (first.aC << 9) | (second.cA << 5) | second.cC;
    d.ccH = (first.cB << 28) | (second.cB << 24) | (second.aA << 21) | (second.aC << 18) | (first.cD << 15) |
            (first.aB << 12) | (first.aD << 9) | (second.cD << 6) | (second.aB << 3) | second.aD;
    return d;
}
// The combiner computes (a - b) * c + d. Here c selects zero for colour and alpha, so the product
// drops out and d, the shade input, passes unchanged; kTexel0 does the same with texel 0.
inline constexpr Cycle kShade = {0, 8, 16, 4, 7, 7, 7, 4};
inline constexpr Cycle kTexel0 = {0, 8, 16, 1, 7, 7, 7, 1};
// Interleaves the two cycles' two-bit selectors: P at 30 and 28, A at 26 and 24, M at 22 and 20, B
// at 18 and 16. blenderBits(3, 2, 0, 0) is 0xC0000000 | 0x08000000 = 0xC8000000.
constexpr u32 blenderBits(u32 p0, u32 a0, u32 m0, u32 b0, u32 p1 = 0, u32 a1 = 0, u32 m1 = 0, u32 b1 = 0) {
    return (p0 << 30) | (a0 << 26) | (m0 << 22) | (b0 << 18) | (p1 << 28) | (a1 << 24) | (m1 << 20) | (b1 << 16);
}
// These belong to different words: kPerspective goes into `omH`, while kSmooth and the two texel
// bits go into `flags`. kForceBlend below goes into `omL`.
inline constexpr u32 kPerspective = 1u << 19, kSmooth = 1u << 3, kTexel0Bit = 1u << 17, kTexel1Bit = 1u << 18;
inline constexpr u32 kForceBlend = 1u << 14;
// For `omH`: 0 is one cycle, 1 two cycles, 2 copy and 3 fill.
inline u32 cycleType(u32 t) { return t << 20; }

// One cell's state: its description, records and geometry.
struct Cell {
    std::string name;
    ShaderDescription d;
    RDPParams params;
    RDPTile tiles[2];
    GPUTile gpuTiles[2];
    V4 colors[4]; // the quad's corners: top-left, top-right, bottom-right, bottom-left
    float uvOffset[2] = {0, 0};
    float uvScale = 0.25f; // texels per pixel
    float z = 0.5f;
    bool expectDiscard = false; // stated independently where the reference decides it too
    // Only the quad's first triangle (top-left, top-right, bottom-right): a diagonal edge.
    bool triangleOnly = false;
};

inline RDPParams baseParams() {
    RDPParams p;
    // The colours differ from one another, so a combiner or blender input that picks the wrong
    // register shows up as another colour.
    const float prim[4] = {0.8f, 0.2f, 0.4f, 0.6f}, env[4] = {0.1f, 0.7f, 0.3f, 0.5f};
    const float fog[4] = {0.9f, 0.9f, 0.1f, 0.25f}, blend[4] = {0.3f, 0.5f, 0.7f, 0.5f};
    std::memcpy(p.primColor, prim, sizeof prim);
    std::memcpy(p.envColor, env, sizeof env);
    std::memcpy(p.fogColor, fog, sizeof fog);
    std::memcpy(p.blendColor, blend, sizeof blend);
    const float kc[3] = {0.5f, 0.25f, 0.75f}, ks[3] = {0.2f, 0.4f, 0.6f};
    std::memcpy(p.keyCenter, kc, sizeof kc);
    std::memcpy(p.keyScale, ks, sizeof ks);
    p.convertK[4] = 300;
    p.convertK[5] = 100;
    p.primLOD[0] = 0.375f;
    p.primDepth[0] = 0.25f;
    p.primDepth[1] = 0.001f;
    return p;
}

inline Cell baseCell(const std::string& name, ShaderDescription d) {
    Cell c;
    c.name = name;
    c.d = d;
    // ORed in after the caller's description is copied, so the caller's bits survive; a cell that
    // wants flat shading has to clear kSmooth afterwards.
    c.d.omH |= kPerspective;
    c.d.flags |= kSmooth;
    c.params = baseParams();
    for (int i = 0; i < 2; i++) {
        RDPTile& t = c.tiles[i];
        t.fmt = 0;
        t.siz = 3;
        t.stride = 32;
        t.masks = t.maskt = 8;
        t.shifts = t.shiftt = 1.0f;
        t.lrs = t.lrt = 28;
        GPUTile& g = c.gpuTiles[i];
        g.ulScale[0] = g.ulScale[1] = 1.0f;
        g.tcScale[0] = g.tcScale[1] = 1.0f;
        g.texelMask[0] = g.texelMask[1] = 0xFFFFFFFFu;
        // Slot 1 of the scene's texture set holds the decoded test texture; useTMEM() redirects
        // tile 0 to another slot.
        g.textureIndex = 1;
        g.textureDimensions[0] = g.textureDimensions[1] = float(kTexSize);
        g.textureDimensions[2] = 1;
    }
    c.gpuTiles[1].texelShift[0] = 2; // texel 1 reads another texel of the same texture
    c.gpuTiles[1].texelShift[1] = 1;
    c.gpuTiles[1].texelMask[0] = c.gpuTiles[1].texelMask[1] = 3;
    // Equal corners make shading constant over the cell, so expected values can be worked out from
    // one colour.
    for (V4& col : c.colors) col = {0.6f, 0.3f, 0.9f, 0.7f};
    return c;
}

// TMEM tiles of the scene: 4-bit and 8-bit palette images and a 32-bit image.
inline void useTMEM(Cell& c, s32 fmt, s32 siz, s32 address, s32 stride, u32 tlut) {
    c.d.flags |= 1u << 8;
    c.d.omH |= tlut;
    c.tiles[0].fmt = fmt;
    c.tiles[0].siz = siz;
    c.tiles[0].address = address;
    c.tiles[0].stride = stride;
    c.tiles[0].palette = 3;
    c.gpuTiles[0].flags |= 1u << 3;
    c.gpuTiles[0].textureIndex = 2;
}

// A cell's place in the list is its place in the grid, so inserting one moves those after it to
// other pixels, and the list must not outgrow kCells.
inline std::vector<Cell> sceneCells() {
    std::vector<Cell> cells;
    auto add = [&](Cell c) { cells.push_back(std::move(c)); };
    auto one = [&](const std::string& name, Cycle cyc, u32 omL = 0, u32 flags = 0) {
        // In one-cycle mode the combiner works from the second cycle's selectors, so the tested
        // formula goes there and the first cycle holds a filler.
        ShaderDescription d = combiner(kShade, cyc);
        d.omL = omL;
        d.omH = cycleType(0);
        d.flags = flags;
        return baseCell(name, d);
    };
    add(one("shade", kShade));
    // Computes (prim - env) * shade alpha + env; for red that is (0.8 - 0.1) * 0.7 + 0.1 = 0.59.
    add(one("prim-env by shade alpha", {3, 5, 11, 5, 3, 5, 4, 5}));
    add(one("key centre and scale", {4, 6, 6, 8, 7, 7, 7, 6}));
    add(one("K4 and K5", {6, 7, 15, 7, 7, 7, 7, 6}));
    // Colour is (1 - 0) times the primitive LOD fraction, 0.375 from baseParams(); alpha
    // multiplies by the computed LOD fraction instead.
    add(one("LOD and primitive LOD fractions", {6, 8, 14, 7, 6, 7, 0, 7}));
    add(one("noise", {7, 8, 11, 4, 7, 7, 7, 6}));
    add(one("colour a 8-15 and c 16-31 pick 0", {12, 8, 20, 4, 7, 7, 7, 6}));
    add(one("texel 0 point", kTexel0, 0, kTexel0Bit));
    {
        Cell c = one("texel 0 bilinear (flag)", kTexel0, 0, kTexel0Bit | (1u << 4));
        add(c);
    }
    {
        Cell c = one("three-point", kTexel0, 0, kTexel0Bit);
        c.d.omH |= 2u << 12;
        add(c);
    }
    {
        Cell c = one("average at a texel centre", kTexel0, 0, kTexel0Bit);
        c.d.omH |= 3u << 12;
        // The first pixel centre gives s = 0.5 * 0.25 + 0.375 = 0.5. In t the rows give 0.75, 1.0,
        // 1.25 and 1.5, so every fourth column and row meets a half exactly.
        c.uvOffset[0] = 0.375f;
        c.uvOffset[1] = 0.625f;
        add(c);
    }
    {
        Cell c = one("average off-centre: three-point", kTexel0, 0, kTexel0Bit);
        c.d.omH |= 3u << 12;
        // The extra 1/64 keeps s off the exact half at each pixel, since steps of 0.25 never make
        // up for it.
        c.uvOffset[0] = 0.375f + 1.0f / 64;
        c.uvOffset[1] = 0.625f;
        add(c);
    }
    for (u32 mode : {0u, 1u, 2u}) {
        const char* names[] = {"wrap", "mirror", "clamp"};
        Cell c = one(names[mode], kTexel0, 0, kTexel0Bit | (mode << 9) | (mode << 11));
        // With these offsets s runs from -8 to 2 and t from 5 to 12.5, so the cell crosses both
        // the lower and the upper edge of the 8-texel image.
        c.uvOffset[0] = -8.0f;
        c.uvOffset[1] = 5.0f;
        add(c);
    }
    {
        Cell c = one("hardware sampler mirror/clamp", kTexel0, 0, kTexel0Bit | (6u << 19));
        c.uvOffset[0] = -8.0f;
        c.uvOffset[1] = 7.0f;
        add(c);
    }
    {
        Cell c = one("CI4 through RGBA16 palette", kTexel0, 0, kTexel0Bit);
        useTMEM(c, 2, 0, 0, 8, 0x8000);
        add(c);
    }
    {
        Cell c = one("CI8 through IA16 palette", kTexel0, 0, kTexel0Bit);
        useTMEM(c, 2, 1, 512, 8, 0xC000);
        add(c);
    }
    {
        Cell c = one("RGBA32 from TMEM, odd line", kTexel0, 0, kTexel0Bit);
        useTMEM(c, 0, 3, 1024, 16, 0);
        add(c);
    }
    {
        Cell c = one("TMEM tile with stride 0 on an odd line", kTexel0, 0, kTexel0Bit);
        useTMEM(c, 0, 2, 1536, 0, 0);
        add(c);
    }
    {
        // Tile 0 at lod 1.5; texel 1 on tile 1 (shifted); fraction 0.5 into alpha.
        ShaderDescription d = combiner({1, 2, 13, 2, 7, 7, 7, 0}, {0, 8, 16, 0, 7, 7, 7, 0});
        d.omH = cycleType(1) | (1u << 16);
        d.flags = kTexel0Bit | kTexel1Bit;
        Cell c = baseCell("level of detail picks tiles and a fraction", d);
        // At 1.5 texels per pixel the level is 0, as 1.5 lies between 1 and 2, and the fraction is
        // 1.5 / 1 - 1 = 0.5.
        c.uvScale = 1.5f;
        add(c);
    }
    {
        // The coordinate does not change across the pixel: no logarithm of 0.
        Cell c = one("level of detail of zero", {6, 8, 13, 7, 6, 7, 0, 7}, 0, kTexel0Bit);
        c.d.omH |= 1u << 16;
        c.uvScale = 0.0f;
        c.uvOffset[0] = 3.0f;
        c.uvOffset[1] = 2.0f;
        add(c);
    }
    {
        Cell c = one("RGBA16 from TMEM", kTexel0, 0, kTexel0Bit);
        useTMEM(c, 0, 2, 1536, 16, 0);
        c.uvOffset[1] = 0.25f; // even line
        add(c);
    }
    for (float v : {0.0f, 0.25f}) {
        // Colour = texel 0 alpha, which the tile-copy bit turns into coverage.
        Cell c = one(v == 0 ? "tile-copy coverage set" : "tile-copy coverage clear", {6, 8, 8, 7, 7, 7, 7, 1}, 0,
                     kTexel0Bit);
        c.gpuTiles[0].flags |= 1u;
        c.uvOffset[1] = v;
        add(c);
    }
    // The combined value is a factor (c) in the first variant and the addend (d) in the second,
    // which decides the range it is read in. K5 is 100 / 255, about 0.39.
    for (bool rangeB : {true, false}) {
        // First cycle 1 + K5 = 1.39; range B wraps it below zero, range A keeps it.
        ShaderDescription d = combiner({6, 8, 15, 6, 7, 7, 7, 6},
                                       rangeB ? Cycle{4, 8, 0, 5, 7, 7, 7, 6} : Cycle{8, 8, 16, 0, 7, 7, 7, 6});
        d.omH = cycleType(1);
        add(baseCell(rangeB ? "two-cycle combined in range B" : "two-cycle combined in range A", d));
    }
    {
        // Cycle 0: texel 0 - prim scaled by shade, plus env; cycle 1: its texel 0 is texel 1.
        ShaderDescription d = combiner({1, 3, 4, 5, 1, 3, 4, 5}, {0, 1, 11, 1, 0, 7, 7, 1});
        d.omH = cycleType(1);
        d.flags = kTexel0Bit | kTexel1Bit;
        add(baseCell("two-cycle texels exchange", d));
    }
    {
        ShaderDescription d = combiner(kShade, kTexel0);
        d.omH = cycleType(2);
        d.flags = kTexel0Bit;
        add(baseCell("copy", d));
    }
    {
        ShaderDescription d = combiner(kShade, {3, 8, 16, 4, 7, 7, 7, 3});
        d.omH = cycleType(3);
        d.omL = blenderBits(1, 0, 1, 0);
        add(baseCell("fill", d));
    }
    {
        // Passes because the shade alpha 0.7 is above the blend alpha 0.5; the next cell raises
        // the latter to 0.8 and so fails.
        Cell c = one("alpha compare passes", kShade, 1);
        add(c);
    }
    {
        Cell c = one("alpha compare discards", kShade, 1);
        c.params.blendColor[3] = 0.8f;
        c.expectDiscard = true;
        add(c);
    }
    {
        Cell c = one("dither alpha compare keeps alpha 1", {0, 8, 16, 4, 7, 7, 7, 6}, 3);
        add(c);
    }
    {
        // Coverage counts in eighths: alpha 0.1 leaves less than one eighth of a full pixel, while
        // 0.125 in the next cell is exactly one.
        Cell c = one("coverage x alpha 0.1 discards", {0, 8, 16, 4, 7, 7, 7, 4}, 1u << 12);
        for (V4& col : c.colors) col.a = 0.1f;
        c.expectDiscard = true;
        add(c);
    }
    {
        Cell c = one("coverage x alpha 0.125 stays", {0, 8, 16, 4, 7, 7, 7, 4}, (1u << 12) | (1u << 8));
        for (V4& col : c.colors) col.a = 0.125f;
        add(c);
    }
    for (u32 dest : {0u, 1u, 2u, 3u}) add(one("coverage destination " + std::to_string(dest), kShade, dest << 8));
    // P is fog, A shade alpha, M the pixel and B one minus A, so red comes to 0.9 * 0.7 + 0.6 *
    // 0.3 = 0.81.
    add(one("full blender formula: fog over pixel by shade alpha", kShade, blenderBits(3, 2, 0, 0) | kForceBlend));
    // Here M is the target, so the result depends on kClear: red is about 0.6 * 0.7 + 0.25 * 0.3 =
    // 0.495 on the first pass.
    add(one("memory formula: pixel over memory by combiner alpha", kShade, blenderBits(0, 0, 1, 0) | kForceBlend));
    // Without kForceBlend the P input passes alone, so this cell ends up as the clear colour.
    add(one("one cycle, P = memory: target kept", kShade, blenderBits(1, 0, 0, 0)));
    add(one("one cycle, P = blend colour", kShade, blenderBits(2, 0, 0, 0)));
    {
        ShaderDescription d = combiner(kShade, kShade);
        d.omH = cycleType(1);
        d.omL = blenderBits(3, 2, 0, 0, 0, 0, 1, 0) | kForceBlend;
        add(baseCell("two-cycle fog then memory", d));
    }
    {
        ShaderDescription d = combiner(kShade, kShade);
        d.omH = cycleType(1);
        d.omL = blenderBits(2, 3, 0, 0, 0, 0, 1, 0) | kForceBlend; // cycle 0 trivial: passes blend colour on
        add(baseCell("two-cycle trivial first cycle passes on", d));
    }
    {
        Cell c = one("primitive depth rescues z 0.999", kShade, 1u << 2);
        c.z = 0.999f;
        add(c);
    }
    {
        Cell c = one("z 0.999 beyond the depth range", kShade);
        c.z = 0.999f;
        c.expectDiscard = true;
        add(c);
    }
    {
        Cell c = one("decal on the background depth", kShade, 3u << 10);
        add(c);
    }
    {
        Cell c = one("decal away from the background depth", kShade, 3u << 10);
        c.z = 0.52f;
        c.expectDiscard = true;
        add(c);
    }
    {
        // Passes since 0.5 is nearer than the cleared depth of 1.0, and then writes its own depth;
        // this is why repeated passes clear the depth again.
        Cell c = one("depth compare and update", kShade, (1u << 4) | (1u << 5));
        add(c);
    }
    {
        Cell c = one("flat shading takes the first vertex", kShade);
        c.d.flags &= ~kSmooth;
        // Both triangles start at corner 0, so the whole quad takes this colour and the other
        // three must not appear.
        c.colors[0] = {0.9f, 0.1f, 0.2f, 0.7f};
        c.colors[1] = {0.1f, 0.9f, 0.2f, 0.7f};
        c.colors[2] = {0.1f, 0.1f, 0.9f, 0.7f};
        c.colors[3] = {0.5f, 0.5f, 0.5f, 0.7f};
        add(c);
    }
    return cells;
}

// Texel (x, y) of the decoded test texture, as bytes.
inline std::array<u8, 4> texelBytes(u32 x, u32 y) {
    // Red and green alone identify the column and the row. Texel (1, 2) is 39, 67, 3 * 16 + 5 = 53
    // and 255 - 8 - 2 = 245. Coordinates must stay below 8, as x = 8 would already overflow red.
    return {u8(x * 32 + 7), u8(y * 32 + 3), u8(((x ^ y) * 16 + 5) & 255), u8(255 - x * 8 - y)};
}

// The scene's TMEM: 4 KB of bytes from a fixed seed.
inline std::vector<u8> sceneTMEM() {
    std::vector<u8> tmem(4096);
    // The output of mt19937 is fixed by the C++ standard, so the bytes agree across platforms,
    // which a distribution would not ensure.
    std::mt19937 random(1234);
    for (u8& b : tmem) b = u8(random());
    return tmem;
}

} // namespace Prismo::test
