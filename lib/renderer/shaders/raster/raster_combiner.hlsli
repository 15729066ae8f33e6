// The colour combiner: one or two evaluations of (a - b) * c + d for colour and for
// alpha, each operand picked by a selector field of the two combiner words.
#ifndef PRISMO_RASTER_COMBINER_HLSLI
#define PRISMO_RASTER_COMBINER_HLSLI
#include "raster/raster_resources.hlsli"

struct CombinerInputs {
    float4 texel0;
    float4 texel1;
    float4 shade;
    float4 prim;
    float4 env;
    float3 keyCenter;
    float3 keyScale;
    float k4;
    float k5;
    float lodFraction;
    float primLodFraction;
    float noise;
};

// The selectors of one evaluation.
struct CombinerFields {
    uint colorA, colorB, colorC, colorD;
    uint alphaA, alphaB, alphaC, alphaD;
};

CombinerFields firstCycleFields(RenderParams rp) {
    CombinerFields f;
    f.colorA = bits(rp.ccL, 20, 4);
    f.colorB = bits(rp.ccH, 28, 4);
    f.colorC = bits(rp.ccL, 15, 5);
    f.colorD = bits(rp.ccH, 15, 3);
    f.alphaA = bits(rp.ccL, 12, 3);
    f.alphaB = bits(rp.ccH, 12, 3);
    f.alphaC = bits(rp.ccL, 9, 3);
    f.alphaD = bits(rp.ccH, 9, 3);
    return f;
}

CombinerFields secondCycleFields(RenderParams rp) {
    CombinerFields f;
    f.colorA = bits(rp.ccL, 5, 4);
    f.colorB = bits(rp.ccH, 24, 4);
    f.colorC = bits(rp.ccL, 0, 5);
    f.colorD = bits(rp.ccH, 6, 3);
    f.alphaA = bits(rp.ccH, 21, 3);
    f.alphaB = bits(rp.ccH, 3, 3);
    f.alphaC = bits(rp.ccH, 18, 3);
    f.alphaD = bits(rp.ccH, 0, 3);
    return f;
}

// The console's 9-bit combiner range, in units of 1/255. Range A keeps values in
// [-128.5, 383.5); range B, for a combined colour that is multiplied again, [-256, 256).
float wrapRangeA(float x) {
    if (x <= -128.5 / 255.0) x += 512.0 / 255.0;
    if (x >= 383.5 / 255.0) x -= 512.0 / 255.0;
    return x;
}
float wrapRangeB(float x) {
    if (x <= -256.0 / 255.0) x += 512.0 / 255.0;
    if (x >= 256.0 / 255.0) x -= 512.0 / 255.0;
    return x;
}
float3 wrapRangeA(float3 x) { return float3(wrapRangeA(x.x), wrapRangeA(x.y), wrapRangeA(x.z)); }
float3 wrapRangeB(float3 x) { return float3(wrapRangeB(x.x), wrapRangeB(x.y), wrapRangeB(x.z)); }

// Sources 0 to 5, shared by every colour operand.
float3 commonColor(uint s, float4 combined, CombinerInputs i) {
    switch (s) {
    case 0: return combined.rgb;
    case 1: return i.texel0.rgb;
    case 2: return i.texel1.rgb;
    case 3: return i.prim.rgb;
    case 4: return i.shade.rgb;
    default: return i.env.rgb;
    }
}

float3 colorA(uint s, float4 combined, CombinerInputs i) {
    if (s <= 5) return commonColor(s, combined, i);
    if (s == 6) return float3(1.0, 1.0, 1.0);
    if (s == 7) return float3(i.noise, i.noise, i.noise);
    return float3(0.0, 0.0, 0.0);
}

float3 colorB(uint s, float4 combined, CombinerInputs i) {
    if (s <= 5) return commonColor(s, combined, i);
    if (s == 6) return i.keyCenter;
    if (s == 7) return float3(i.k4, i.k4, i.k4);
    return float3(0.0, 0.0, 0.0);
}

float3 colorC(uint s, float4 combined, CombinerInputs i) {
    if (s <= 5) return commonColor(s, combined, i);
    float v;
    switch (s) {
    case 6: return i.keyScale;
    case 7: v = combined.a; break;
    case 8: v = i.texel0.a; break;
    case 9: v = i.texel1.a; break;
    case 10: v = i.prim.a; break;
    case 11: v = i.shade.a; break;
    case 12: v = i.env.a; break;
    case 13: v = i.lodFraction; break;
    case 14: v = i.primLodFraction; break;
    case 15: v = i.k5; break;
    default: v = 0.0; break;
    }
    return float3(v, v, v);
}

float3 colorD(uint s, float4 combined, CombinerInputs i) {
    if (s <= 5) return commonColor(s, combined, i);
    if (s == 6) return float3(1.0, 1.0, 1.0);
    return float3(0.0, 0.0, 0.0);
}

float alphaABD(uint s, float4 combined, CombinerInputs i) {
    switch (s) {
    case 0: return combined.a;
    case 1: return i.texel0.a;
    case 2: return i.texel1.a;
    case 3: return i.prim.a;
    case 4: return i.shade.a;
    case 5: return i.env.a;
    case 6: return 1.0;
    default: return 0.0;
    }
}

float alphaC(uint s, float4 combined, CombinerInputs i) {
    switch (s) {
    case 0: return i.lodFraction;
    case 1: return i.texel0.a;
    case 2: return i.texel1.a;
    case 3: return i.prim.a;
    case 4: return i.shade.a;
    case 5: return i.env.a;
    case 6: return i.primLodFraction;
    default: return 0.0;
    }
}

float4 evaluateCombiner(CombinerFields f, float4 combined, CombinerInputs i) {
    float4 r;
    r.rgb = mad(colorA(f.colorA, combined, i) - colorB(f.colorB, combined, i), colorC(f.colorC, combined, i),
                colorD(f.colorD, combined, i));
    r.a = mad(alphaABD(f.alphaA, combined, i) - alphaABD(f.alphaB, combined, i), alphaC(f.alphaC, combined, i),
              alphaABD(f.alphaD, combined, i));
    return r;
}

// The combiner's output (wrapped and clamped) and, in alphaCompare, the alpha of the
// first evaluation that alpha compare tests.
float4 combine(RenderParams rp, CombinerInputs i, out float alphaCompare) {
    uint cycle = cycleType(rp);
    float4 r;
    float firstAlpha;
    if (cycle == kCycleCopy) {
        r = i.texel0;
        firstAlpha = r.a;
    } else if (cycle == kCycleTwo) {
        float4 r0 = evaluateCombiner(firstCycleFields(rp), float4(0.0, 0.0, 0.0, 0.0), i);
        firstAlpha = r0.a;
        CombinerFields second = secondCycleFields(rp);
        float4 combined;
        combined.rgb = second.colorC == 0 ? wrapRangeB(r0.rgb) : wrapRangeA(r0.rgb);
        combined.a = wrapRangeA(r0.a);
        // The second cycle sees the texels the other way round.
        CombinerInputs swapped = i;
        swapped.texel0 = i.texel1;
        swapped.texel1 = i.texel0;
        r = evaluateCombiner(second, combined, swapped);
    } else {
        r = evaluateCombiner(secondCycleFields(rp), float4(0.0, 0.0, 0.0, 0.0), i);
        firstAlpha = r.a;
    }
    alphaCompare = saturate(wrapRangeA(firstAlpha));
    return saturate(float4(wrapRangeA(r.rgb), wrapRangeA(r.a)));
}

#endif
