// Texture sampling: the level of detail that picks the tiles, the coordinate of each
// texel, hardware samplers where they can express the tile, and otherwise the
// console's own addressing, TMEM decoding and three-point filter.
#ifndef PRISMO_RASTER_TEXTURE_HLSLI
#define PRISMO_RASTER_TEXTURE_HLSLI
#include "common.hlsli"
#include "raster/raster_resources.hlsli"

float2 roundHalfEven(float2 x) { return float2(roundHalfEven(x.x), roundHalfEven(x.y)); }

// What every texel of a pixel shares.
struct PixelTexturing {
    float2 uv;        // interpolated
    float2 snappedUV; // the first screen pixel's coordinate within its console pixel
    float2 du;        // d(uv)/dx
    float2 dv;        // d(uv)/dy
    uint tile0;       // relative to the draw's first tile
    uint tile1;
    float lodFraction;
};

// Samplers 1 to 8 address U and V as wrap/wrap ... clamp/mirror; 9 and beyond clamp/clamp.
float4 sampleLinear(uint k, uint textureIndex, float2 c, float2 gx, float2 gy) {
    Texture2D<float4> t = gTextures[textureIndex];
    switch (k) {
    case 1: return t.SampleGrad(gLinearWrapWrapSampler, c, gx, gy);
    case 2: return t.SampleGrad(gLinearWrapMirrorSampler, c, gx, gy);
    case 3: return t.SampleGrad(gLinearWrapClampSampler, c, gx, gy);
    case 4: return t.SampleGrad(gLinearMirrorWrapSampler, c, gx, gy);
    case 5: return t.SampleGrad(gLinearMirrorMirrorSampler, c, gx, gy);
    case 6: return t.SampleGrad(gLinearMirrorClampSampler, c, gx, gy);
    case 7: return t.SampleGrad(gLinearClampWrapSampler, c, gx, gy);
    case 8: return t.SampleGrad(gLinearClampMirrorSampler, c, gx, gy);
    default: return t.SampleGrad(gLinearClampClampSampler, c, gx, gy);
    }
}

float4 sampleNearest(uint k, uint textureIndex, float2 c) {
    Texture2D<float4> t = gTextures[textureIndex];
    switch (k) {
    case 1: return t.SampleLevel(gNearestWrapWrapSampler, c, 0.0);
    case 2: return t.SampleLevel(gNearestWrapMirrorSampler, c, 0.0);
    case 3: return t.SampleLevel(gNearestWrapClampSampler, c, 0.0);
    case 4: return t.SampleLevel(gNearestMirrorWrapSampler, c, 0.0);
    case 5: return t.SampleLevel(gNearestMirrorMirrorSampler, c, 0.0);
    case 6: return t.SampleLevel(gNearestMirrorClampSampler, c, 0.0);
    case 7: return t.SampleLevel(gNearestClampWrapSampler, c, 0.0);
    case 8: return t.SampleLevel(gNearestClampMirrorSampler, c, 0.0);
    default: return t.SampleLevel(gNearestClampClampSampler, c, 0.0);
    }
}

// Which tiles the two texels read and the fraction the combiner sees.
void levelOfDetail(RenderParams rp, RenderIndices r, RDPParams p, inout PixelTexturing px) {
    int n = max(int(r.rdpTileCount) - 1, 0);
    if (!bit(rp.omH, 16)) {
        px.lodFraction = 1.0;
        px.tile0 = 0;
        px.tile1 = 1;
    } else {
        bool sharpen = bit(rp.omH, 17), detail = bit(rp.omH, 18);
        float s = bit(rp.flags, 28) ? 1.0 : FbParams.resolutionScale.y;
        float lod = max(max(abs(px.du.x), abs(px.du.y)), max(abs(px.dv.x), abs(px.dv.y))) * s;
        if (detail || sharpen) lod = max(lod, p.primLOD[1]);
        // A coordinate that does not change across the pixel has no logarithm; take
        // it as far below tile 0, which the clamps below bring back to tile 0.
        int tile = lod > 0.0 ? int(floor(log2(lod))) : -1024;
        float fraction = lod / exp2(float(max(tile, 0))) - 1.0;
        if (sharpen && lod < 1.0) fraction = lod - 1.0;
        if (!detail) {
            if (tile >= n) fraction = 1.0;
        } else {
            if (fraction < 0.0) fraction = lod;
            tile = tile + 1;
        }
        if (detail || sharpen) tile = max(tile, 0);
        else fraction = max(fraction, 0.0);
        px.lodFraction = fraction;
        px.tile0 = uint(clamp(tile, 0, n));
        px.tile1 = uint(clamp(tile + 1, 0, n));
    }
    if (cycleType(rp) == kCycleOne) px.tile1 = px.tile0;
}

// A tile's clamp/mirror modes and sampler index.
struct TileModes {
    uint cms;
    uint cmt;
    uint samplerIndex;
};

TileModes tileModes(RenderParams rp, RDPTile t, bool secondTexel) {
    TileModes m;
    if (bit(rp.flags, 7)) {
        m.cms = uint(t.cms);
        m.cmt = uint(t.cmt);
        m.samplerIndex = t.nativeSampler;
    } else if (!secondTexel || cycleType(rp) == kCycleOne) {
        m.cms = bits(rp.flags, 9, 2);
        m.cmt = bits(rp.flags, 11, 2);
        m.samplerIndex = bits(rp.flags, 19, 4);
    } else {
        m.cms = bits(rp.flags, 13, 2);
        m.cmt = bits(rp.flags, 15, 2);
        m.samplerIndex = bits(rp.flags, 23, 4);
    }
    return m;
}

int floorMod(int a, int b) {
    int m = a % b;
    return (m != 0 && ((m < 0) != (b < 0))) ? m + b : m;
}

// One axis of the console's addressing: clamp to the tile, then mirror or wrap.
int addressAxis(int s, uint mode, float scale, int mask, float ul, float lr) {
    if ((mode & 2) != 0) {
        float hi = roundHalfEven(scale * lr) * 0.25 - roundHalfEven(scale * ul) * 0.25 + roundHalfEven(scale - 1.0);
        s = int(floor(clamp(float(s), 0.0, max(hi, 0.0))));
    }
    int w = int(roundHalfEven(float(mask) * scale));
    if ((mode & 1) != 0 && w > 0 && floorMod(s, 2 * w) >= w) {
        s = (w - 1) - floorMod(s, w);
    } else if (w != 0) {
        s = floorMod(s, w);
    }
    return s;
}

uint tmemByte(uint slot, uint a) { return gTMEM[slot].Load(int2(a & 4095, 0)); }

// The byte at offset o of a tile's texture; odd lines have the two 32-bit words of
// each 64-bit word swapped.
uint tmemTexelByte(uint slot, RDPTile tile, uint o, uint y, uint base, uint mask) {
    uint stride = uint(tile.stride);
    uint a;
    if ((y & 1) == 0) {
        a = uint(tile.address) + o;
    } else {
        // A stride of 0 keeps every line at the same place.
        uint r = stride == 0 ? 0 : (o / stride) * stride;
        a = uint(tile.address) + r + (((o - r) / 4) ^ 1) * 4 + (o & 3);
    }
    return tmemByte(slot, ((a & mask) | base) & 4095);
}

// A texel of a tile decoded from the raw texture memory.
float4 decodeTMEM(uint slot, RDPTile tile, uint tlut, uint2 c) {
    uint fmt = uint(tile.fmt), siz = uint(tile.siz), palette = uint(tile.palette);
    if (siz > 3) return float4(0.0, 0.0, 0.0, 1.0);
    bool rgba32 = fmt == 0 && siz == 3;
    uint s = rgba32 ? 2 : siz;
    uint mask = (rgba32 || tlut > 0) ? 2047 : 4095;
    uint b = c.y * uint(tile.stride) + ((c.x << s) >> 1);
    uint b0 = tmemTexelByte(slot, tile, b, c.y, 0, mask), b1 = tmemTexelByte(slot, tile, b + 1, c.y, 0, mask);
    uint nibble = (c.x & 1) == 0 ? (b0 >> 4) : (b0 & 15);
    if (tlut > 0) {
        uint e = siz == 0 ? 2048 + (palette << 7) + (nibble << 3) : 2048 + (b0 << 3);
        uint v = (tmemByte(slot, e) << 8) | tmemByte(slot, e + 1);
        if (tlut == 0x8000) return RGBA16ToFloat4(v);
        if (tlut == 0xC000) return IA16ToFloat4(v);
        return float4(0.0, 0.0, 0.0, 1.0);
    }
    uint o = rgba32 ? b : b + 2, base = rgba32 ? 2048 : 0;
    uint b2 = tmemTexelByte(slot, tile, o, c.y, base, mask), b3 = tmemTexelByte(slot, tile, o + 1, c.y, base, mask);
    if (siz == 0) {
        if (fmt == 0 || fmt == 4) return float4(nibble, nibble, nibble, nibble) * 17.0 / 255.0;
        if (fmt == 2) {
            float v = float((palette << 4) | nibble) / 255.0;
            return float4(v, v, v, v);
        }
        if (fmt == 3) {
            uint k = nibble & 14;
            float i = float((k << 4) | (k << 1) | (k >> 2)) / 255.0;
            return float4(i, i, i, float(nibble & 1));
        }
        return float4(0.0, 0.0, 0.0, 1.0);
    }
    if (siz == 1) {
        if (fmt == 0 || fmt == 2 || fmt == 4) return float4(b0, b0, b0, b0) / 255.0;
        if (fmt == 3) {
            float i = float((b0 >> 4) * 17), a = float((b0 & 15) * 17);
            return float4(i, i, i, a) / 255.0;
        }
        return float4(0.0, 0.0, 0.0, 1.0);
    }
    if (siz == 2) {
        if (fmt == 0) return RGBA16ToFloat4((b0 << 8) | b1);
        if (fmt == 2 || fmt == 4) return float4(b0, b1, b0, b1) / 255.0;
        if (fmt == 3) return float4(b0, b0, b0, b1) / 255.0;
        return float4(0.0, 0.0, 0.0, 1.0);
    }
    if (fmt == 0) return float4(b0, b1, b2, b3) / 255.0;
    if (fmt == 2 || fmt == 3 || fmt == 4)
        return (c.x & 1) != 0 ? float4(b0, b1, b0, b1) / 255.0 : float4(b2, b3, b2, b3) / 255.0;
    return float4(0.0, 0.0, 0.0, 1.0);
}

// One tap at integer texel b of level `level`.
float4 fetchTap(RenderParams rp, RDPTile t, GPUTile g, TileModes m, bool tmem, int2 b, float2 scale, uint level) {
    float2 dims = float2(g.textureDimensions[0], g.textureDimensions[1]);
    if (m.samplerIndex != 0 && !tmem) return sampleNearest(m.samplerIndex, g.textureIndex, (float2(b) + 0.5) / dims);
    int s = addressAxis(b.x, m.cms, scale.x, t.masks, t.uls, t.lrs);
    int u = addressAxis(b.y, m.cmt, scale.y, t.maskt, t.ult, t.lrt);
    uint2 st = (uint2(s, u) & uint2(g.texelMask[0], g.texelMask[1])) + uint2(g.texelShift[0], g.texelShift[1]);
    if (tmem) return decodeTMEM(g.textureIndex, t, rp.omH & 0xC000, st);
    return gTextures[g.textureIndex].Load(int3(st, level));
}

// The taps of one pass are fetched in a loop and the passes of the two mip levels
// in another: the front end inlines every call, and unrolled fetches would repeat the
// whole addressing and decoding sequence for each.
float4 filterTaps(RenderParams rp, float4 taps[4], float2 f) {
    if (bit(rp.flags, 4)) return lerp(lerp(taps[0], taps[2], f.x), lerp(taps[1], taps[3], f.x), f.y);
    if (bits(rp.omH, 12, 2) == 3 && abs(f.x - 0.5) <= 1.0 / 128.0 && abs(f.y - 0.5) <= 1.0 / 128.0)
        return (taps[0] + taps[1] + taps[2] + taps[3]) * 0.25;
    if (f.x + f.y >= 1.0) return taps[3] + (taps[1] - taps[3]) * (1.0 - f.x) + (taps[2] - taps[3]) * (1.0 - f.y);
    return taps[0] + (taps[2] - taps[0]) * f.x + (taps[1] - taps[0]) * f.y;
}

// Texel 0 (secondTexel false) or texel 1 of a pixel.
float4 sampleTexel(RenderParams rp, RenderIndices r, PixelTexturing px, bool secondTexel) {
    uint tileIndex = r.rdpTileIndex + (secondTexel ? px.tile1 : px.tile0);
    RDPTile t = RDPTiles[tileIndex];
    GPUTile g = GPUTiles[tileIndex];
    TileModes m = tileModes(rp, t, secondTexel);
    uint cycle = cycleType(rp);
    bool exact = bit(g.flags, 1);
    float2 tcScale = float2(g.tcScale[0], g.tcScale[1]);
    float3 dims = float3(g.textureDimensions[0], g.textureDimensions[1], g.textureDimensions[2]);

    float2 c = exact ? px.uv : px.snappedUV;
    if (!bit(rp.omH, 19) && !bit(rp.flags, 0)) c *= 0.5;
    c *= float2(t.shifts, t.shiftt);
    if (!exact) c = roundHalfEven(c * 128.0) / 128.0;
    if (secondTexel && cycle == kCycleOne && bit(rp.flags, 0)) c.x += 1.0;
    if (bit(g.flags, 5)) c += 0.5;
    c = c * tcScale - float2(t.uls, t.ult) * float2(g.ulScale[0], g.ulScale[1]) * 0.25;
    bool filtering = (bits(rp.omH, 12, 2) != 0 && cycle != kCycleCopy) || bit(rp.flags, 4);
    if (!filtering && exact) c = roundHalfEven(c * 8.0) / 8.0;

    // Replacement textures with mip levels and a sampler take one hardware sample.
    if (bit(g.flags, 4) && m.samplerIndex != 0)
        return sampleLinear(m.samplerIndex, g.textureIndex, c / dims.xy, px.du * tcScale / dims.xy,
                            px.dv * tcScale / dims.xy);

    bool tmem = bit(rp.flags, 8) && bit(g.flags, 3);
    uint levels[2] = {0, 0};
    uint passCount = 1;
    float levelMix = 0.0;
    if (bit(g.flags, 4)) {
        float2 gx = px.du * tcScale, gy = px.dv * tcScale;
        float longest = max(dot(gx, gx), dot(gy, gy));
        // No change across the pixel: level 0, as a vanishing footprint would give.
        float l = longest > 0.0 ? 0.5 * log2(longest) - 0.25 : 0.0;
        float top = max(dims.z - 1.0, 0.0);
        levels[0] = uint(clamp(floor(l), 0.0, top));
        levels[1] = uint(clamp(floor(l) + 1.0, 0.0, top));
        levelMix = frac(l);
        passCount = 2;
    }
    float4 passes[2] = {float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0)};
    [loop] for (uint pass = 0; pass < passCount; pass++) {
        uint level = levels[pass];
        float levelScale = exp2(-float(level));
        float2 cL = c * levelScale;
        float2 scale = tcScale * levelScale;
        float2 fb = floor(cL);
        float2 f = cL - fb;
        float4 taps[4] = {float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0), float4(0.0, 0.0, 0.0, 0.0),
                          float4(0.0, 0.0, 0.0, 0.0)};
        uint tapCount = filtering ? 4 : 1;
        [loop] for (uint k = 0; k < tapCount; k++)
            taps[k] = fetchTap(rp, t, g, m, tmem, int2(fb) + int2(k >> 1, k & 1), scale, level);
        passes[pass] = filtering ? filterTaps(rp, taps, f) : taps[0];
    }
    float4 color = passCount == 2 ? lerp(passes[0], passes[1], levelMix) : passes[0];
    if (bit(g.flags, 0)) {
        // A framebuffer copy: its alpha holds coverage; the texel is opaque when the
        // coverage's top bit is set.
        float mscale = bit(rp.flags, 29) ? 65535.0 : 255.0;
        color.a = ((uint(roundHalfEven(color.a * mscale)) % 8) & 4) != 0 ? 1.0 : 0.0;
    }
    return color;
}

#endif
