// The raster pixel program: what the console's RDP does to one pixel, from culling
// and depth through texturing and the combiner to alpha compare, coverage and the
// blender. Returns false where the pixel is discarded.
#ifndef PRISMO_RASTER_PIXEL_HLSLI
#define PRISMO_RASTER_PIXEL_HLSLI
#include "common.hlsli"
#include "raster/raster_combiner.hlsli"
#include "raster/raster_resources.hlsli"
#include "raster/raster_texture.hlsli"

// What the blender reads besides its selectors.
struct BlenderInputs {
    float4 combined; // the combiner's output
    float shadeAlpha;
    float3 blendColor;
    float3 fogColor;
    float fogAlpha;
};

struct BlendResult {
    float3 color;
    float factor;
};

// A colour selector; the memory colour itself stays in the target, so picking it
// here gives (1, 1, 1).
float3 blenderColor(uint s, float3 pixel, BlenderInputs i) {
    if (s == 0) return pixel;
    if (s == 1) return float3(1.0, 1.0, 1.0);
    if (s == 2) return i.blendColor;
    return i.fogColor;
}

float blenderA(uint s, BlenderInputs i) {
    if (s == 0) return i.combined.a;
    if (s == 1) return i.fogAlpha;
    if (s == 2) return i.shadeAlpha;
    return 0.0;
}

float blenderB(uint s, float a) {
    if (s == 0) return 1.0 - a;
    if (s == 3) return 0.0;
    return 1.0;
}

// The full formula, or the memory formula that hardware blending finishes.
BlendResult blendFormula(uint p, uint a, uint m, uint b, float3 pixel, BlenderInputs i) {
    BlendResult r;
    float av = blenderA(a, i), bv = blenderB(b, av);
    if (p == 1) {
        r.color = blenderColor(m, pixel, i);
        r.factor = 1.0 - av;
    } else if (m == 1) {
        r.color = blenderColor(p, pixel, i);
        r.factor = av;
    } else {
        float3 sum = blenderColor(p, pixel, i) * av + blenderColor(m, pixel, i) * bv;
        r.color = fmod(sum, 263.0 / 255.0) / max(av + bv, 1.0 / 255.0);
        r.factor = 1.0;
    }
    return r;
}

bool blenderTrivial(uint p, uint a, uint m, uint b) { return a == 3 || b == 3 || (p == m && b == 0); }

BlendResult blender(RenderParams rp, BlenderInputs i) {
    BlendResult r;
    uint cycle = cycleType(rp);
    bool forceBlend = bit(rp.omL, 14);
    uint p0 = bits(rp.omL, 30, 2), a0 = bits(rp.omL, 26, 2), m0 = bits(rp.omL, 22, 2), b0 = bits(rp.omL, 18, 2);
    uint p1 = bits(rp.omL, 28, 2), a1 = bits(rp.omL, 24, 2), m1 = bits(rp.omL, 20, 2), b1 = bits(rp.omL, 16, 2);
    uint shortcut = bits(rp.flags, 5, 2);
    float3 pixel = i.combined.rgb;
    if (cycle == kCycleCopy) {
        r.color = i.combined.rgb;
        r.factor = i.combined.a;
        return r;
    }
    if (shortcut == 1) {
        r.color = i.combined.rgb;
        r.factor = i.combined.a * i.combined.a;
        return r;
    }
    if (shortcut == 2) {
        r.color = blenderColor(p0, pixel, i);
        r.factor = blenderA(a0, i) * blenderA(a1, i);
        return r;
    }
    if (shortcut == 3) {
        r.color = float3(0.0, 0.0, 0.0);
        r.factor = 0.0;
        return r;
    }
    if (cycle == kCycleFill) {
        r.color = i.combined.rgb;
        r.factor = 1.0;
        return r;
    }
    if (cycle == kCycleOne && !forceBlend) {
        r.color = p0 == 1 ? float3(0.0, 0.0, 0.0) : blenderColor(p0, pixel, i);
        r.factor = p0 == 1 ? 0.0 : 1.0;
        return r;
    }

    // Cycle 0.
    bool passes = false;
    uint d = 0;
    bool memory0 = p0 == 1 || m0 == 1;
    if (!blenderTrivial(p0, a0, m0, b0)) {
        r = blendFormula(p0, a0, m0, b0, pixel, i);
    } else if (cycle == kCycleOne) {
        r.color = memory0 ? float3(0.0, 0.0, 0.0) : blenderColor(a0 == 3 ? m0 : p0, pixel, i);
        r.factor = memory0 ? 0.0 : 1.0;
    } else {
        r.color = float3(0.0, 0.0, 0.0);
        r.factor = 0.0;
        passes = true;
        d = a0 == 3 ? m0 : p0;
    }
    if (cycle == kCycleOne) return r;

    // Cycle 1 of two-cycle mode.
    BlendResult c0 = r;
    float3 pixel1 = passes ? i.combined.rgb : c0.color;
    if (!forceBlend) {
        r.color = p1 == 1 ? c0.color : blenderColor(p1, pixel1, i);
        r.factor = p1 == 1 ? 0.0 : 1.0;
        return r;
    }
    bool trivial = blenderTrivial(p1, a1, m1, b1);
    if (passes) {
        if (p1 == 0) p1 = d;
        else if (m1 == 0) m1 = d;
    }
    bool memory1 = p1 == 1 || m1 == 1;
    if (!trivial) {
        r = blendFormula(p1, a1, m1, b1, pixel1, i);
    } else {
        r.color = memory1 ? c0.color : blenderColor(a1 == 3 ? m1 : p1, pixel1, i);
        r.factor = memory1 ? 0.0 : 1.0;
    }
    return r;
}

// Whether the blender reads the framebuffer colour, which the pipeline then blends with.
bool readsMemoryColor(uint omL, uint omH) {
    uint cycle = bits(omH, 20, 2);
    bool forceBlend = bit(omL, 14);
    uint p0 = bits(omL, 30, 2), a0 = bits(omL, 26, 2), m0 = bits(omL, 22, 2), b0 = bits(omL, 18, 2);
    uint p1 = bits(omL, 28, 2), a1 = bits(omL, 24, 2), m1 = bits(omL, 20, 2), b1 = bits(omL, 16, 2);
    bool full0 = (p0 == 1 && a0 != 3) || (m0 == 1 && b0 != 3);
    bool full1 = (p1 == 1 && a1 != 3) || (m1 == 1 && b1 != 3);
    if (cycle == kCycleOne) return forceBlend ? full0 : p0 == 1;
    if (cycle == kCycleTwo) return (forceBlend ? full1 : p1 == 1) || full0;
    return false;
}

// The number of leading one bits of v.
uint leadingOnes(uint v) { return v == 0xFFFFFFFFu ? 32u : 31u - firstbithigh(~v); }

bool RasterPS(const RenderParams rp, float4 position, float2 uv, float4 smoothColor, float4 flatColor, bool frontFacing,
              out float4 resultColor, out float4 resultAlpha) {
    resultColor = float4(0.0, 0.0, 0.0, 0.0);
    resultAlpha = float4(0.0, 0.0, 0.0, 0.0);
    // Derivatives first, while every pixel of the quad still runs.
    PixelTexturing px;
    px.uv = uv;
    px.du = ddx(uv);
    px.dv = ddy(uv);
    float depthSlope = abs(ddx(position.z)) + abs(ddy(position.z));

    RenderIndices r = instanceRenderIndices[gConstants.renderIndex];
    RDPParams p = instanceRDPParams[r.instanceIndex];
    uint cycle = cycleType(rp);
    uint flags = rp.flags;

    if (cycle != kCycleCopy && bit(flags, 2) && frontFacing) return false;

    float4 shade = bit(flags, 3) ? smoothColor : float4(flatColor.rgb, smoothColor.a);

    uint2 ip = uint2(floor(position.xy));
    uint seed = initRand(FrParams.frameCount, r.instanceIndex * ip.y * ip.x, 16);
    uint s1 = 1664525u * seed + 1013904223u;
    uint s2 = 1664525u * s1 + 1013904223u;
    float noise1 = float(s1 & 0xFFFFFFu) * (1.0 / 16777216.0);
    float noise2 = float(s2 & 0xFFFFFFu) * (1.0 / 16777216.0);

    float z = position.z;
    float top = (!bit(flags, 0) && !bit(rp.omL, 2)) ? 511.0 / 512.0 : 1.0;
    if (bit(flags, 1)) {
        if (z > top) return false;
    } else if (z < 0.0 || z > top) {
        return false;
    }

    if (bits(rp.omL, 10, 2) == 3) {
#ifdef MULTISAMPLE
        uint sampleCount = 1u << bits(flags, 30, 2);
        float bg = 0.0;
        for (uint i = 0; i < sampleCount; i++) bg += gBackgroundDepth.Load(int2(ip), int(i));
        bg /= float(sampleCount);
#else
        float bg = gBackgroundDepth.Load(int3(ip, 0));
#endif
        float slope = bit(rp.omL, 2) ? p.primDepth[1] : depthSlope * FbParams.resolutionScale.y;
        uint q = uint(roundHalfEven(bg * 262143.0));
        uint e = min(min(leadingOnes(q << 14), 7u), 3u);
        float tolerance = max(0.0005 / float(1u << e), slope);
        float zc = bit(flags, 1) ? max(z, 0.0) : z;
        if (abs(zc - bg) > tolerance) return false;
    }

    // Texture samples.
    if (!bit(flags, 27)) {
        float2 q = float2(floor(position.x) + FbParams.horizontalMisalignment, floor(position.y));
        float2 rem = fmod(q, FbParams.resolutionScale.y);
        px.snappedUV = uv - rem * float2(px.du.x, px.dv.y);
    } else {
        px.snappedUV = uv;
    }
    levelOfDetail(rp, r, p, px);
    CombinerInputs ci;
    // One loop for both texels keeps a single copy of the sampling code.
    float4 texels[2] = {float4(0.0, 0.0, 0.0, 1.0), float4(0.0, 0.0, 0.0, 1.0)};
    [loop] for (uint texel = 0; texel < 2; texel++)
        if (bit(flags, 17 + texel)) texels[texel] = sampleTexel(rp, r, px, texel == 1);
    ci.texel0 = texels[0];
    ci.texel1 = texels[1];
    ci.shade = shade;
    ci.prim = float4(p.primColor[0], p.primColor[1], p.primColor[2], p.primColor[3]);
    ci.env = float4(p.envColor[0], p.envColor[1], p.envColor[2], p.envColor[3]);
    ci.keyCenter = float3(p.keyCenter[0], p.keyCenter[1], p.keyCenter[2]);
    ci.keyScale = float3(p.keyScale[0], p.keyScale[1], p.keyScale[2]);
    ci.k4 = float(p.convertK[4]) / 255.0;
    ci.k5 = float(p.convertK[5]) / 255.0;
    ci.lodFraction = px.lodFraction;
    ci.primLodFraction = p.primLOD[0];
    ci.noise = noise1;

    float alphaCompareValue;
    float4 combined = combine(rp, ci, alphaCompareValue);

    uint alphaCompare = bits(rp.omL, 0, 2);
    if (cycle == kCycleCopy) {
        // Copy mode tests only the texel's alpha bit.
        if (alphaCompare != 0 && alphaCompareValue <= 0.0) return false;
    } else {
        if (alphaCompare == 1 && alphaCompareValue < p.blendColor[3]) return false;
        if (alphaCompare == 3 && alphaCompareValue < noise2) return false;
    }

    float m = bit(flags, 29) ? 65535.0 : 255.0;
    float cvg = (8.0 / m) * (bit(rp.omL, 12) ? combined.a : 1.0);
    if (cvg < 1.0 / m) return false;

    BlenderInputs bi;
    bi.combined = combined;
    bi.shadeAlpha = shade.a;
    bi.blendColor = float3(p.blendColor[0], p.blendColor[1], p.blendColor[2]);
    bi.fogColor = float3(p.fogColor[0], p.fogColor[1], p.fogColor[2]);
    bi.fogAlpha = p.fogColor[3];
    BlendResult blend = blender(rp, bi);

    bool readsMemory = cycle != kCycleCopy && readsMemoryColor(rp.omL, rp.omH);
    resultAlpha = float4(1.0, 1.0, 1.0, readsMemory ? blend.factor : 1.0);

    float coverageAlpha;
    switch (bits(rp.omL, 8, 2)) {
    case 0: coverageAlpha = min(cvg, 7.0 / m); break;
    // Wrap adds the pixel's coverage to the stored one modulo 8: a whole pixel's 8
    // adds nothing, where adding it would carry into the alpha's bits above the
    // coverage (the other five bits of a 32-bit pixel's alpha byte).
    case 1: coverageAlpha = float(uint(roundHalfEven(cvg * m)) & 7u) / m; break;
    case 2: coverageAlpha = 7.0 / m; break;
    default: coverageAlpha = 0.0; break;
    }
    // Copy mode writes the texel as it is, its alpha bit included.
    if (cycle == kCycleCopy) coverageAlpha = combined.a * (7.0 / m);
    resultColor = float4(blend.color, coverageAlpha);

    uint h = r.highlightColor;
    if (h != 0) {
        float4 hc = float4(h >> 24, (h >> 16) & 255, (h >> 8) & 255, h & 255) / 255.0;
        resultColor = lerp(resultColor, hc, hc.a);
    }
#ifdef UBERSHADER
    if (FrParams.viewUbershaders != 0) resultColor.rgb = lerp(resultColor.rgb, float3(1.0, 0.0, 0.0), 0.5);
#endif
    return true;
}

#endif
