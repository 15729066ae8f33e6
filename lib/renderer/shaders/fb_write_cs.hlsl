// Render-target pixels back into console words in RAM order. DEPTH writes the
// compressed 16-bit depth (MS: sample 0 of a multisampled depth).
//
// With keepUntouched, gOutput holds the words RAM holds for the target's texels
// (uploaded from, or written back earlier): a pixel whose texel is still the one
// its word widens to was not drawn and keeps that word. (The dithered 16-bit conversion does
// not give back the word that was widened into the texel.) A pixel drawn with
// exactly that colour cannot be told from an untouched one and keeps it too.
#include "common.hlsli"
#include "formats.hlsli"

[[vk::push_constant]] ConstantBuffer<FbCommonCB> gConstants;
RWBuffer<uint> gOutput : register(u1);
#if defined(DEPTH) && defined(MS)
Texture2DMS<float> gInput : register(t0, space1);
#elif defined(DEPTH)
Texture2D<float> gInput : register(t0, space1);
#else
Texture2D<float4> gInput : register(t0, space1);
#endif

#ifndef DEPTH
// Two colours the same at the target's precision: 8-bit channels, and alpha
// (which holds coverage) at 1/255 or, for 16-bit channels, 1/65535.
bool sameTexel(float4 a, float4 b, bool usesHDR) {
    float alphaScale = usesHDR ? 65535.0 : 255.0;
    return all(roundHalfEven(saturate(a.rgb) * 255.0) == roundHalfEven(saturate(b.rgb) * 255.0)) &&
           roundHalfEven(saturate(a.a) * alphaScale) == roundHalfEven(saturate(b.a) * alphaScale);
}
#endif

[numthreads(8, 8, 1)]
void CSMain(uint2 c : SV_DispatchThreadID) {
    if (any(c >= gConstants.resolution)) return;
    uint2 p = gConstants.offset + c;
    uint i = p.y * gConstants.resolution.x + p.x;
#ifdef DEPTH
#ifdef MS
    float depth = gInput.Load(int2(p), 0);
#else
    float depth = gInput.Load(int3(p, 0));
#endif
    uint z16 = FloatToDepth16(depth);
    gOutput[i] = ((z16 << 8) & 0xFF00) | ((z16 >> 8) & 0xFF);
#else
    float4 color = gInput.Load(int3(p, 0));
    uint d = ditherValue(gConstants.ditherPattern, gConstants.ditherRandomSeed, p, i);
    uint word = 0;
    if (gConstants.siz == 1) {
        if (gConstants.fmt == 2 || gConstants.fmt == 4) word = uint(clampToByte((p.x & 1) == 0 ? color.r : color.g));
    } else if (gConstants.siz == 2) {
        if (gConstants.fmt == 0) word = Float4ToRGBA16(color, d, gConstants.usesHDR != 0);
    } else if (gConstants.siz == 3) {
        if (gConstants.fmt == 0) {
            word = (uint(clampToByte(color.r)) << 24) | (uint(clampToByte(color.g)) << 16) |
                   (uint(clampToByte(color.b)) << 8) | byteFromCoverageAlpha(color.a, gConstants.usesHDR != 0);
        }
    }
    if (gConstants.keepUntouched != 0 && (gConstants.siz == 1 || (gConstants.siz >= 2 && gConstants.fmt == 0))) {
        uint before = EndianSwapUINT(gOutput[i], gConstants.siz);
        if (sameTexel(color, UINTToFloat4(before, gConstants.siz, gConstants.fmt, gConstants.usesHDR != 0),
                      gConstants.usesHDR != 0))
            word = before;
    }
    gOutput[i] = EndianSwapUINT(word, gConstants.siz);
#endif
}
