/*
 * shadePixel is the entry point: it tests depth, derives noise and level of detail, fetches up to
 * two texels, runs the colour combiner, applies the alpha and coverage discards, then blends.
 * sampleTexel does the fetching and reads either decoded images or, through decodeTMEM, raw bytes.
 * The combiner's selectors come from fields and its arithmetic from evaluate, run once or twice by
 * cycle type. Nothing here keeps state: all inputs arrive in PixelInputs, whose pointers are
 * borrowed and must stay valid during the call.
 */
#pragma once
// What the console's RDP makes of one pixel, worked out on the CPU for the raster
// scene: combiner, texture sampling (point, bilinear, three-point, average; clamp,
// mirror, wrap; decoded textures and raw TMEM with palettes), alpha compare,
// coverage and the blender, then the pipeline's blend with the target.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "prismo/records/draw_call.h"
#include "prismo/records/workload.h"

namespace Prismo::reference {

// Serves for colours and for combiner inputs alike, so components may leave 0..1 until shadePixel
// wraps and clamps them.
struct V4 {
    float r = 0, g = 0, b = 0, a = 0;
};
inline V4 operator+(V4 x, V4 y) { return {x.r + y.r, x.g + y.g, x.b + y.b, x.a + y.a}; }
inline V4 operator-(V4 x, V4 y) { return {x.r - y.r, x.g - y.g, x.b - y.b, x.a - y.a}; }
inline V4 operator*(V4 x, float s) { return {x.r * s, x.g * s, x.b * s, x.a * s}; }
inline V4 lerp(V4 x, V4 y, float t) { return x + (y - x) * t; }

// count must stay below 32, since a shift by the full width is undefined. field(v, 20, 2) reads
// bits 20 and 21.
inline u32 field(u32 v, u32 first, u32 count) { return (v >> first) & ((1u << count) - 1u); }
inline bool flag(u32 v, u32 b) { return ((v >> b) & 1u) != 0; }
inline float roundEven(float x) { return std::nearbyint(x); } // default rounding: to nearest, ties to even

// Everything one pixel of one draw sees.
struct PixelInputs {
    ShaderDescription rp;
    RDPParams params;
    // Without level of detail, the second texel of a two-cycle draw reads entry 1 whatever
    // tileCount says, so two entries are needed then.
    const RDPTile* tiles = nullptr; // the draw's tiles
    const GPUTile* gpuTiles = nullptr;
    u32 tileCount = 0;
    V4 shade;
    float z = 0.5f;
    float uv[2] = {};
    float du[2] = {}; // d(uv)/dx
    float dv[2] = {}; // d(uv)/dy
    // Texture slot -> (width, height, RGBA texels as floats); TMEM bytes.
    const std::vector<std::vector<V4>>* textures = nullptr;
    // Runs parallel to textures: both are indexed by a GPU tile's textureIndex, and texels are
    // stored row by row.
    const std::vector<std::array<u32, 2>>* textureSizes = nullptr;
    // Needs at least 4096 bytes, because addresses are wrapped to that size and not checked
    // against the vector.
    const std::vector<u8>* tmem = nullptr;
    u32 x = 0, y = 0;
    // Used with x, y and frameCount to seed the noise and nothing else.
    u32 instance = 0;
    u32 frameCount = 0;
};

inline V4 rgba5551(u32 v) {
    // Repeats the top bits in the low ones so that 31 reaches full scale: 31 gives 248 | 7 = 255,
    // and 16 gives 128 | 4 = 132.
    auto e = [](u32 c) { return float((c << 3) | (c >> 2)) / 255.0f; };
    return {e((v >> 11) & 31), e((v >> 6) & 31), e((v >> 1) & 31), (v & 1) ? 1.0f : 0.0f};
}
inline V4 ia16(u32 v) {
    const float i = float(v >> 8) / 255.0f;
    return {i, i, i, float(v & 255) / 255.0f};
}

// A texel of a tile read from the raw texture memory.
inline V4 decodeTMEM(const std::vector<u8>& tmem, const RDPTile& tile, u32 tlut, u32 s, u32 t) {
    const u32 fmt = u32(tile.fmt), siz = u32(tile.siz), stride = u32(tile.stride);
    const bool rgba32 = fmt == 0 && siz == 3;
    // Palettes and the blue/alpha halves of 32-bit texels live in the upper 2 KB, so texel
    // addresses then wrap within the lower half.
    const u32 mask = (rgba32 || tlut != 0) ? 2047 : 4095;
    // Byte o of line t (odd lines swap the 32-bit halves of every 64-bit word).
    auto byteAt = [&](u32 o, u32 base) {
        u32 a;
        if ((t & 1) == 0) {
            a = u32(tile.address) + o;
        } else {
            // The swap is relative to the start of the row, so r is taken off first. With stride 8
            // on an odd line, o = 9 gives r = 8 and then 8 + 4 + 1 = 13. A stride of 0 must not
            // reach the division.
            const u32 r = stride == 0 ? 0 : (o / stride) * stride;
            a = u32(tile.address) + r + (((o - r) / 4) ^ 1) * 4 + (o & 3);
        }
        // base is added after the mask, which lets a 32-bit texel reach the upper half although
        // its address wraps in the lower one.
        return u32(tmem[((a & mask) | base) & 4095]);
    };
    // Each half of a 32-bit texel takes two bytes, so it is addressed like a 16-bit one. For s = 5
    // the byte offset in the line is 2 at 4 bits, 5 at 8 bits and 10 at 16 bits.
    const u32 texelBits = rgba32 ? 2 : siz;
    const u32 o = t * stride + ((s << texelBits) >> 1);
    const u32 b0 = byteAt(o, 0), b1 = byteAt(o + 1, 0);
    const u32 nibble = (s & 1) == 0 ? b0 >> 4 : b0 & 15;
    if (tlut != 0) {
        // Each palette entry takes 8 bytes, and a 4-bit tile's palettes are 16 entries, or 128
        // bytes, apart. Palette 2 with nibble 3 reads at 2048 + 256 + 24 = 2328.
        const u32 e = siz == 0 ? 2048 + u32(tile.palette) * 128 + nibble * 8 : 2048 + b0 * 8;
        const u32 v = (u32(tmem[e & 4095]) << 8) | tmem[(e + 1) & 4095];
        if (tlut == 0x8000) return rgba5551(v);
        if (tlut == 0xC000) return ia16(v);
        return {0, 0, 0, 1};
    }
    // Red and green come from the lower half, blue and alpha from the same offset 2048 bytes
    // higher.
    if (rgba32) return {b0 / 255.0f, b1 / 255.0f, byteAt(o, 2048) / 255.0f, byteAt(o + 1, 2048) / 255.0f};
    if (siz == 1 && fmt == 2) return {b0 / 255.0f, b0 / 255.0f, b0 / 255.0f, b0 / 255.0f};
    if (siz == 2 && fmt == 0) return rgba5551((b0 << 8) | b1);
    return {0, 0, 0, 1}; // formats the scene does not use
}

inline int floorMod(int a, int b) {
    // C++'s % keeps the sign of a, so -1 % 4 is -1; adding b turns it into 3. b must not be 0.
    const int m = a % b;
    return (m != 0 && ((m < 0) != (b < 0))) ? m + b : m;
}

// Gives the texel index along one axis, clamping first and then mirroring or wrapping. mask is a
// width in texels before scaling, and ul and lr are in quarter texels.
inline int address(int s, u32 mode, float scale, int mask, float ul, float lr) {
    if (mode & 2) {
        // The last texel index of the scaled tile. With ul = 0 and lr = 124, scale 1 gives 31 and
        // scale 2 gives 62 + 1 = 63. The floor of 0 below keeps std::clamp's bounds in order.
        const float hi = roundEven(scale * lr) * 0.25f - roundEven(scale * ul) * 0.25f + roundEven(scale - 1.0f);
        s = int(std::floor(std::clamp(float(s), 0.0f, std::max(hi, 0.0f))));
    }
    const int w = int(roundEven(float(mask) * scale));
    // With w = 4, s = 5 lies in the mirrored half of the period of 8 and gives 3 - 1 = 2. A width
    // of 0 means no mask, and s passes through as it is.
    if ((mode & 1) && w > 0 && floorMod(s, 2 * w) >= w) return (w - 1) - floorMod(s, w);
    if (w != 0) return floorMod(s, w);
    return s;
}

// Hardware samplers 1-8: U and V as wrap/mirror/clamp; the index into the texture.
inline int samplerAxis(int s, int size, u32 mode) {
    if (mode == 0) return floorMod(s, size);
    if (mode == 1) {
        // With size 4, s = 4 folds back to 3, and s = -1 becomes 7 and then 0.
        const int m = floorMod(s, 2 * size);
        return m < size ? m : 2 * size - 1 - m;
    }
    return std::clamp(s, 0, size - 1);
}

inline V4 sampleTexel(const PixelInputs& in, u32 tileIndex, bool second) {
    const ShaderDescription& rp = in.rp;
    const RDPTile& t = in.tiles[tileIndex];
    const GPUTile& g = in.gpuTiles[tileIndex];
    const u32 cycle = field(rp.omH, 20, 2);
    u32 cms, cmt, k;
    // Address modes come either from the tile itself or from the shader's flags. The second texel
    // has its own set of flag bits, which applies outside cycle type 0.
    if (flag(rp.flags, 7)) {
        cms = u32(t.cms), cmt = u32(t.cmt), k = t.nativeSampler;
    } else if (!second || cycle == 0) {
        cms = field(rp.flags, 9, 2), cmt = field(rp.flags, 11, 2), k = field(rp.flags, 19, 4);
    } else {
        cms = field(rp.flags, 13, 2), cmt = field(rp.flags, 15, 2), k = field(rp.flags, 23, 4);
    }
    const bool exact = flag(g.flags, 1);
    float c[2] = {in.uv[0], in.uv[1]}; // the scene draws at scale 1: the snapped coordinate is uv
    for (int i = 0; i < 2; i++) {
        if (!flag(rp.omH, 19) && !flag(rp.flags, 0)) c[i] *= 0.5f;
        c[i] *= i == 0 ? t.shifts : t.shiftt;
        if (!exact) c[i] = roundEven(c[i] * 128.0f) / 128.0f;
    }
    // The shift comes before tcScale is applied, so it is one unscaled texel and grows with a
    // scaled texture.
    if (second && cycle == 0 && flag(rp.flags, 0)) c[0] += 1.0f;
    for (int i = 0; i < 2; i++) {
        if (flag(g.flags, 5)) c[i] += 0.5f;
        // The tile origin is in quarter texels: uls = 8 at ulScale 1 takes off 2 texels.
        c[i] = c[i] * g.tcScale[i] - (i == 0 ? t.uls : t.ult) * g.ulScale[i] * 0.25f;
    }
    const bool filtering = (field(rp.omH, 12, 2) != 0 && cycle != 2) || flag(rp.flags, 4);
    // Snapping to eighths stops a coordinate that rounding left just under a texel edge from
    // flooring to the neighbour: 3.96 becomes 4.
    if (!filtering && exact)
        for (float& v : c) v = roundEven(v * 8.0f) / 8.0f;
    const bool tmem = flag(rp.flags, 8) && flag(g.flags, 3);
    const u32 slot = g.textureIndex;
    const int w = int((*in.textureSizes)[slot][0]), h = int((*in.textureSizes)[slot][1]);
    auto tap = [&](int bx, int by) -> V4 {
        if (k != 0 && !tmem) {
            // k counts from 1, since 0 means no hardware sampler. k = 6 gives kk = 5: U mode 1
            // (mirror) and V mode 2 (clamp). Values above 9 act as 9, which clamps both.
            const u32 kk = std::min(k, 9u) - 1; // 0..8 = 3U + V
            const int sx = samplerAxis(bx, w, kk / 3), sy = samplerAxis(by, h, kk % 3);
            return (*in.textures)[slot][size_t(sy) * w + sx];
        }
        const int s = address(bx, cms, g.tcScale[0], t.masks, t.uls, t.lrs);
        const int u = address(by, cmt, g.tcScale[1], t.maskt, t.ult, t.lrt);
        // The decoded lookup below has no bounds check, so the address modes together with
        // texelMask and texelShift must land inside the w by h image.
        const u32 ss = (u32(s) & g.texelMask[0]) + g.texelShift[0], tt = (u32(u) & g.texelMask[1]) + g.texelShift[1];
        if (tmem) return decodeTMEM(*in.tmem, t, rp.omH & 0xC000, ss, tt);
        return (*in.textures)[slot][size_t(tt) * w + ss];
    };
    // Floor rather than a cast keeps fractions in 0..1 for negative coordinates: -0.25 is texel -1
    // with fraction 0.75.
    const int bx = int(std::floor(c[0])), by = int(std::floor(c[1]));
    const float fx = c[0] - float(bx), fy = c[1] - float(by);
    V4 out;
    if (!filtering) {
        out = tap(bx, by);
    } else {
        const V4 t0 = tap(bx, by), t1 = tap(bx, by + 1), t2 = tap(bx + 1, by), t3 = tap(bx + 1, by + 1);
        if (flag(rp.flags, 4)) {
            out = lerp(lerp(t0, t2, fx), lerp(t1, t3, fx), fy);
        } else if (field(rp.omH, 12, 2) == 3 && std::fabs(fx - 0.5f) <= 1.0f / 128 && std::fabs(fy - 0.5f) <= 1.0f / 128) {
            out = (t0 + t1 + t2 + t3) * 0.25f;
        } else if (fx + fy >= 1.0f) {
            // The half of the texel square nearest t3. With fx = 0.75 and fy = 0.5 the weights are
            // 0.25 for t3, 0.25 for t1 and 0.5 for t2. On the diagonal both formulas give the same
            // colour.
            out = t3 + (t1 - t3) * (1.0f - fx) + (t2 - t3) * (1.0f - fy);
        } else {
            out = t0 + (t2 - t0) * fx + (t1 - t0) * fy;
        }
    }
    if (flag(g.flags, 0)) {
        // Only the low three bits of the 8-bit alpha count, and bit 2 decides: 255 leaves 7 and
        // becomes 1, while 8 leaves 0 and becomes 0.
        const u32 cov = u32(roundEven(out.a * 255.0f)) % 8;
        out.a = (cov & 4) ? 1.0f : 0.0f;
    }
    return out;
}

// Folds a value by one period of 512/255 into about -0.5..1.5, so 1.6 becomes about -0.41. It
// corrects once only, so inputs further out stay out of range.
inline float wrapA(float x) {
    if (x <= -128.5f / 255) x += 512.0f / 255;
    if (x >= 383.5f / 255) x -= 512.0f / 255;
    return x;
}
// Same period as wrapA, but centred on 0: 1.2 becomes about -0.81.
inline float wrapB(float x) {
    if (x <= -256.0f / 255) x += 512.0f / 255;
    if (x >= 256.0f / 255) x -= 512.0f / 255;
    return x;
}

struct CombinerSources {
    V4 tex0, tex1, shade, prim, env, keyCenter, keyScale;
    float k4 = 0, k5 = 0, lod = 1, primLod = 0, noise = 0;
};

// One evaluation; sel = {cA, cB, cC, cD, aA, aB, aC, aD}.
inline V4 evaluate(const u32 sel[8], V4 comb, const CombinerSources& s) {
    auto common = [&](u32 v) -> V4 {
        switch (v) {
        case 0: return comb;
        case 1: return s.tex0;
        case 2: return s.tex1;
        case 3: return s.prim;
        case 4: return s.shade;
        default: return s.env;
        }
    };
    auto splat = [](float v) { return V4{v, v, v, v}; };
    auto ca = [&](u32 v) { return v <= 5 ? common(v) : v == 6 ? splat(1) : v == 7 ? splat(s.noise) : splat(0); };
    auto cb = [&](u32 v) { return v <= 5 ? common(v) : v == 6 ? s.keyCenter : v == 7 ? splat(s.k4) : splat(0); };
    auto cc = [&](u32 v) -> V4 {
        if (v <= 5) return common(v);
        // Entry 0 is a filler, as selector 6 returns keyScale instead. Selector 7 picks the
        // combined alpha and 15 picks k5.
        const float a[] = {0, comb.a, s.tex0.a, s.tex1.a, s.prim.a, s.shade.a, s.env.a, s.lod, s.primLod, s.k5};
        if (v == 6) return s.keyScale;
        return v <= 15 ? splat(a[v - 6]) : splat(0);
    };
    auto cd = [&](u32 v) { return v <= 5 ? common(v) : v == 6 ? splat(1) : splat(0); };
    // No range check is needed: the alpha selectors are 3-bit fields, so v is at most 7.
    auto aabd = [&](u32 v) {
        const float a[] = {comb.a, s.tex0.a, s.tex1.a, s.prim.a, s.shade.a, s.env.a, 1, 0};
        return a[v];
    };
    // Differs from the other alpha inputs at both ends: 0 is the level-of-detail fraction, not the
    // combined alpha, and 6 is primLod, not 1.
    auto ac = [&](u32 v) {
        const float a[] = {s.lod, s.tex0.a, s.tex1.a, s.prim.a, s.shade.a, s.env.a, s.primLod, 0};
        return a[v];
    };
    const V4 A = ca(sel[0]), B = cb(sel[1]), C = cc(sel[2]), D = cd(sel[3]);
    V4 r;
    r.r = std::fma(A.r - B.r, C.r, D.r);
    r.g = std::fma(A.g - B.g, C.g, D.g);
    r.b = std::fma(A.b - B.b, C.b, D.b);
    r.a = std::fma(aabd(sel[4]) - aabd(sel[5]), ac(sel[6]), aabd(sel[7]));
    return r;
}

// Unpacks one cycle's selectors in the order evaluate expects. Single-cycle draws use the second
// set, so they pass first = false.
inline void fields(const ShaderDescription& d, bool first, u32 sel[8]) {
    if (first) {
        const u32 f[8] = {field(d.ccL, 20, 4), field(d.ccH, 28, 4), field(d.ccL, 15, 5), field(d.ccH, 15, 3),
                          field(d.ccL, 12, 3), field(d.ccH, 12, 3), field(d.ccL, 9, 3),  field(d.ccH, 9, 3)};
        std::copy(f, f + 8, sel);
    } else {
        const u32 f[8] = {field(d.ccL, 5, 4),  field(d.ccH, 24, 4), field(d.ccL, 0, 5),  field(d.ccH, 6, 3),
                          field(d.ccH, 21, 3), field(d.ccH, 3, 3),  field(d.ccH, 18, 3), field(d.ccH, 0, 3)};
        std::copy(f, f + 8, sel);
    }
}

// f is the weight of c against the colour already in the target: 1 replaces it and 0 keeps it.
struct Blend {
    float c[3];
    float f;
};

// The pixel's colour in the target, from the target's colour before; nullopt when
// the pixel is discarded. `blends` is whether the pipeline blends with the factor.
inline std::optional<V4> shadePixel(const PixelInputs& in, V4 memory, bool pipelineBlends) {
    const ShaderDescription& rp = in.rp;
    const RDPParams& p = in.params;
    const u32 cycle = field(rp.omH, 20, 2);
    const float top = (!flag(rp.flags, 0) && !flag(rp.omL, 2)) ? 511.0f / 512 : 1.0f;
    if (in.z < 0 || in.z > top) return std::nullopt;

    // Noise: only its second value matters here (alpha compare 3).
    auto initRand = [](u32 a, u32 b) {
        u32 s = 0;
        for (int i = 0; i < 16; i++) {
            s += 0x9E3779B9u;
            a += ((b << 4) + 0xA341316Cu) ^ (b + s) ^ ((b >> 5) + 0xC8013EA4u);
            b += ((a << 4) + 0xAD90777Du) ^ (a + s) ^ ((a >> 5) + 0x7E95761Eu);
        }
        return a;
    };
    // The seed uses a product, so instance 0, row 0 and column 0 all share one value per frame.
    const u32 seed = initRand(in.frameCount, in.instance * in.y * in.x);
    const u32 s1 = 1664525u * seed + 1013904223u, s2 = 1664525u * s1 + 1013904223u;
    // The low 24 bits give a value in [0, 1). w1 becomes the combiner's noise input and w2 the
    // alpha compare threshold.
    const float w1 = float(s1 & 0xFFFFFF) / 16777216.0f, w2 = float(s2 & 0xFFFFFF) / 16777216.0f;

    // Level of detail (the scene draws at scale 1, without detail or sharpen).
    u32 tile0 = 0, tile1 = 1;
    float lodFraction = 1.0f;
    if (flag(rp.omH, 16)) {
        const int n = std::max(int(in.tileCount) - 1, 0);
        const float lod = std::max({std::fabs(in.du[0]), std::fabs(in.du[1]), std::fabs(in.dv[0]), std::fabs(in.dv[1])});
        // No logarithm of 0: both texels on tile 0, fraction 0.
        int tile = lod > 0 ? int(std::floor(std::log2(lod))) : -1000;
        // For lod = 3, tile is 1 and the fraction 3 / 2 - 1 = 0.5, blending tiles 1 and 2 if both
        // exist. Below 1 the fraction turns negative and is raised to 0; from the last tile on it
        // is held at 1.
        float fraction = lod / std::exp2(float(std::max(tile, 0))) - 1.0f;
        if (tile >= n) fraction = 1.0f;
        fraction = std::max(fraction, 0.0f);
        lodFraction = fraction;
        tile0 = u32(std::clamp(tile, 0, n));
        tile1 = u32(std::clamp(tile + 1, 0, n));
    }
    // Both texels share a tile here, though sampleTexel may still move the second one a texel to
    // the right.
    if (cycle == 0) tile1 = tile0;
    CombinerSources s;
    s.tex0 = flag(rp.flags, 17) ? sampleTexel(in, tile0, false) : V4{0, 0, 0, 1};
    s.tex1 = flag(rp.flags, 18) ? sampleTexel(in, tile1, true) : V4{0, 0, 0, 1};
    s.shade = in.shade;
    s.prim = {p.primColor[0], p.primColor[1], p.primColor[2], p.primColor[3]};
    s.env = {p.envColor[0], p.envColor[1], p.envColor[2], p.envColor[3]};
    s.keyCenter = {p.keyCenter[0], p.keyCenter[1], p.keyCenter[2], 0};
    s.keyScale = {p.keyScale[0], p.keyScale[1], p.keyScale[2], 0};
    s.k4 = float(p.convertK[4]) / 255.0f;
    s.k5 = float(p.convertK[5]) / 255.0f;
    s.lod = lodFraction;
    s.primLod = p.primLOD[0];
    s.noise = w1;

    V4 out;
    float firstAlpha;
    u32 sel[8];
    if (cycle == 2) {
        out = s.tex0;
        firstAlpha = out.a;
    } else if (cycle == 1) {
        fields(rp, true, sel);
        const V4 r0 = evaluate(sel, {}, s);
        firstAlpha = r0.a;
        fields(rp, false, sel);
        V4 comb;
        // The second cycle's selectors must already be loaded: when its C input is the combined
        // colour (0), the first result wraps to the signed range instead.
        comb.r = sel[2] == 0 ? wrapB(r0.r) : wrapA(r0.r);
        comb.g = sel[2] == 0 ? wrapB(r0.g) : wrapA(r0.g);
        comb.b = sel[2] == 0 ? wrapB(r0.b) : wrapA(r0.b);
        comb.a = wrapA(r0.a);
        CombinerSources swapped = s;
        // In the second cycle the texel inputs trade places, so selector 1 reads the second texel.
        std::swap(swapped.tex0, swapped.tex1);
        out = evaluate(sel, comb, swapped);
    } else {
        fields(rp, false, sel);
        out = evaluate(sel, {}, s);
        firstAlpha = out.a;
    }
    // Wrapping comes before clamping, so a large overflow turns black: 1.2 ends as 1, but 1.6
    // wraps negative and ends as 0.
    auto finish = [](float v) { return std::clamp(wrapA(v), 0.0f, 1.0f); };
    out = {finish(out.r), finish(out.g), finish(out.b), finish(out.a)};
    // In two-cycle draws the alpha compare sees the first cycle's alpha, not the final one.
    const float acv = finish(firstAlpha);
    const u32 compare = field(rp.omL, 0, 2);
    if (compare == 1 && acv < p.blendColor[3]) return std::nullopt;
    if (compare == 3 && acv < w2) return std::nullopt;
    const float m = 255.0f;
    // Full coverage is 8 steps of 1/255. When scaled by alpha, anything under one step is dropped,
    // so an alpha of 0.1 (0.8 steps) discards the pixel.
    const float cvg = (8.0f / m) * (flag(rp.omL, 12) ? out.a : 1.0f);
    if (cvg < 1.0f / m) return std::nullopt;

    // Blender.
    const bool force = flag(rp.omL, 14);
    u32 P0 = field(rp.omL, 30, 2), A0 = field(rp.omL, 26, 2), M0 = field(rp.omL, 22, 2), B0 = field(rp.omL, 18, 2);
    u32 P1 = field(rp.omL, 28, 2), A1 = field(rp.omL, 24, 2), M1 = field(rp.omL, 20, 2), B1 = field(rp.omL, 16, 2);
    auto selColor = [&](u32 v, const float pixel[3], int i) {
        // Choice 1 is the target's colour, which is not read here; 1.0 only holds its place, and
        // the pipeline blend supplies the real value through Blend::f.
        const float choices[4] = {pixel[i], 1.0f, p.blendColor[i], p.fogColor[i]};
        return choices[v];
    };
    auto selA = [&](u32 v) {
        const float a[4] = {out.a, p.fogColor[3], in.shade.a, 0.0f};
        return a[v];
    };
    auto selB = [](u32 v, float a) { return v == 0 ? 1.0f - a : v == 3 ? 0.0f : 1.0f; };
    // True when one side has no weight, or when both sides are the same colour with weights adding
    // up to 1. The blend then reduces to a plain choice.
    auto trivial = [](u32 P, u32 A, u32 M, u32 B) { return A == 3 || B == 3 || (P == M && B == 0); };
    auto formula = [&](u32 P, u32 A, u32 M, u32 B, const float pixel[3]) {
        Blend r;
        const float a = selA(A), b = selB(B, a);
        for (int i = 0; i < 3; i++) {
            // If one side is memory, the other side's colour goes out unweighted and the weight
            // goes into f. Otherwise the sum wraps at 263/255 before the division: 0.8 + 0.6 with
            // both weights 1 leaves about 0.37, then 0.18. The minimum divisor covers weights that
            // are both 0.
            if (P == 1) r.c[i] = selColor(M, pixel, i);
            else if (M == 1) r.c[i] = selColor(P, pixel, i);
            else r.c[i] = std::fmod(selColor(P, pixel, i) * a + selColor(M, pixel, i) * b, 263.0f / 255) /
                          std::max(a + b, 1.0f / 255);
        }
        r.f = P == 1 ? 1.0f - a : M == 1 ? a : 1.0f;
        return r;
    };
    auto constant = [](float c, float f) { return Blend{{c, c, c}, f}; };
    const float pixel0[3] = {out.r, out.g, out.b};
    Blend result;
    const u32 shortcut = field(rp.flags, 5, 2);
    if (cycle == 2) {
        result = {{out.r, out.g, out.b}, out.a};
    } else if (shortcut == 3) {
        result = constant(0, 0);
    } else if (cycle == 3) {
        result = {{out.r, out.g, out.b}, 1.0f};
    } else if (cycle == 0 && !force) {
        result = P0 == 1 ? constant(0, 0) : Blend{{selColor(P0, pixel0, 0), selColor(P0, pixel0, 1), selColor(P0, pixel0, 2)}, 1};
    } else {
        // Set when the first of two cycles is a plain choice: the second cycle then sees the
        // combiner's colour, and d remembers which source was chosen.
        bool passes = false;
        u32 d = 0;
        const bool memory0 = P0 == 1 || M0 == 1;
        if (!trivial(P0, A0, M0, B0)) {
            result = formula(P0, A0, M0, B0, pixel0);
        } else if (cycle == 0) {
            const u32 v = A0 == 3 ? M0 : P0;
            result = memory0 ? constant(0, 0)
                             : Blend{{selColor(v, pixel0, 0), selColor(v, pixel0, 1), selColor(v, pixel0, 2)}, 1};
        } else {
            result = constant(0, 0);
            passes = true;
            d = A0 == 3 ? M0 : P0;
        }
        if (cycle == 1) {
            const Blend c0 = result;
            float pixel1[3];
            for (int i = 0; i < 3; i++) pixel1[i] = passes ? pixel0[i] : c0.c[i];
            if (!force) {
                result = P1 == 1 ? Blend{{c0.c[0], c0.c[1], c0.c[2]}, 0}
                                 : Blend{{selColor(P1, pixel1, 0), selColor(P1, pixel1, 1), selColor(P1, pixel1, 2)}, 1};
            } else {
                // Must be worked out before P1 or M1 is replaced by d, since the replacement could
                // change whether P and M match.
                const bool triv = trivial(P1, A1, M1, B1);
                if (passes) {
                    if (P1 == 0) P1 = d;
                    else if (M1 == 0) M1 = d;
                }
                // Tested after the replacement because d may itself be 1, when the first cycle
                // passed memory on.
                const bool memory1 = P1 == 1 || M1 == 1;
                if (!triv) {
                    result = formula(P1, A1, M1, B1, pixel1);
                } else if (memory1) {
                    result = {{c0.c[0], c0.c[1], c0.c[2]}, 0};
                } else {
                    const u32 v = A1 == 3 ? M1 : P1;
                    result = {{selColor(v, pixel1, 0), selColor(v, pixel1, 1), selColor(v, pixel1, 2)}, 1};
                }
            }
        }
    }
    (void)shortcut;
    // Pipeline blending: colour x factor + memory x (1 - factor) when the draw reads memory.
    bool readsMemory = false;
    if (cycle == 0) readsMemory = force ? ((P0 == 1 && A0 != 3) || (M0 == 1 && B0 != 3)) : P0 == 1;
    if (cycle == 1) {
        // Read afresh from omL, because P1 and M1 may have been overwritten by d above.
        const u32 p1 = field(rp.omL, 28, 2), a1 = field(rp.omL, 24, 2), m1 = field(rp.omL, 20, 2), b1 = field(rp.omL, 16, 2);
        readsMemory = (force ? ((p1 == 1 && a1 != 3) || (m1 == 1 && b1 != 3)) : p1 == 1) ||
                      (P0 == 1 && A0 != 3) || (M0 == 1 && B0 != 3);
    }
    // Cycle types 2 and 3 never set readsMemory, so their colour replaces the target whatever f
    // holds.
    const float factor = readsMemory ? result.f : 1.0f;
    V4 target;
    if (pipelineBlends) {
        target.r = result.c[0] * factor + memory.r * (1 - factor);
        target.g = result.c[1] * factor + memory.g * (1 - factor);
        target.b = result.c[2] * factor + memory.b * (1 - factor);
    } else {
        target.r = result.c[0], target.g = result.c[1], target.b = result.c[2];
    }
    const u32 dest = field(rp.omL, 8, 2);
    // Wrap adds the coverage modulo 8 (a whole pixel adds nothing).
    const float wrapped = float(u32(std::nearbyint(cvg * m)) & 7u) / m;
    const float cov = dest == 0 ? std::min(cvg, 7.0f / m) : dest == 1 ? wrapped : dest == 2 ? 7.0f / m : 0.0f;
    // Bit 8 is also the low bit of dest, so modes 1 and 3 add to the stored coverage and modes 0
    // and 2 replace it. Mode 3 adds 0 and so keeps the target's alpha.
    target.a = flag(rp.omL, 8) ? cov + memory.a : cov;
    return target;
}

} // namespace Prismo::reference
