// Conversions between the console's pixel formats and shader colours, its dither
// patterns and its compressed depth, shared by the fixed shaders.
#ifndef PRISMO_COMMON_HLSLI
#define PRISMO_COMMON_HLSLI

// Round half to even, as the console's conversions do; HLSL's round leaves the
// halfway case to the implementation.
float roundHalfEven(float x) {
    float f = floor(x);
    float d = x - f;
    if (d > 0.5) return f + 1.0;
    if (d < 0.5) return f;
    return fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}
float3 roundHalfEven(float3 x) { return float3(roundHalfEven(x.x), roundHalfEven(x.y), roundHalfEven(x.z)); }
float4 roundHalfEven(float4 x) { return float4(roundHalfEven(x.xyz), roundHalfEven(x.w)); }

float4 RGBA16ToFloat4(uint v) {
    uint r = (v >> 11) & 31, g = (v >> 6) & 31, b = (v >> 1) & 31;
    float3 rgb = float3(float((r << 3) | (r >> 2)), float((g << 3) | (g >> 2)), float((b << 3) | (b >> 2))) / 255.0;
    return float4(rgb, (v & 1) != 0 ? 1.0 : 0.0);
}

// One byte to a channel value: an integer divided by 255.
float byteToFloat(uint v) { return float(v) / 255.0; }
float clampToByte(float x) { return roundHalfEven(clamp(x, 0.0, 1.0) * 255.0); }

float4 IA16ToFloat4(uint v) {
    float i = float((v >> 8) & 255) / 255.0;
    return float4(i, i, i, float(v & 255) / 255.0);
}

// 16-bit colour with dither d (0..7); the coverage bit comes from alpha at the
// target's precision (65535 for 16-bit channels, 255 for 8-bit ones).
uint Float4ToRGBA16(float4 c, uint d, bool usesHDR) {
    uint3 c8 = uint3(roundHalfEven(clamp(c.rgb * 255.0, 0.0, 255.0)));
    float alphaScale = usesHDR ? 65535.0 : 255.0;
    uint coverage = ((uint(roundHalfEven(c.a * alphaScale)) % 8) & 4) != 0 ? 1 : 0;
    uint3 dithered = min(c8 + d, 255) >> 3;
    return (dithered.r << 11) | (dithered.g << 6) | (dithered.b << 1) | coverage;
}

// The alpha byte of a 32-bit console pixel holds the coverage in its top three bits.
// A target holds the coverage in the alpha's three lowest steps (of 1/255, or of
// 1/65535 for 16-bit channels), so the byte's other five bits travel above them and
// every byte comes back unchanged.
float coverageAlphaFromByte(uint b, bool usesHDR) {
    return float((b >> 5) | ((b & 31) << 3)) / (usesHDR ? 65535.0 : 255.0);
}
uint byteFromCoverageAlpha(float a, bool usesHDR) {
    uint n = uint(roundHalfEven(clamp(a, 0.0, 1.0) * (usesHDR ? 65535.0 : 255.0)));
    return ((n & 7) << 5) | min(n >> 3, 31u);
}

// A console colour word as the upload puts it into a target; 0 for the formats
// it does not decode.
float4 UINTToFloat4(uint v, uint siz, uint fmt, bool usesHDR) {
    if (siz == 1) return float4(v, v, v, v) / 255.0;
    if (siz == 2 && fmt == 0) return RGBA16ToFloat4(v);
    if (siz == 3 && fmt == 0)
        return float4(float3(v >> 24, (v >> 16) & 255, (v >> 8) & 255) / 255.0, coverageAlphaFromByte(v & 255, usesHDR));
    return 0.0;
}

uint EndianSwapUINT(uint v, uint siz) {
    if (siz <= 1) return v;
    if (siz == 2) return ((v << 8) & 0xFF00) | ((v >> 8) & 0xFF);
    if (siz == 3) return ((v & 0xFF) << 24) | ((v & 0xFF00) << 8) | ((v >> 8) & 0xFF00) | (v >> 24);
    return 0;
}

float Depth16ToFloat(uint z16) {
    uint e = (z16 & 0xE000) >> 13;
    uint m = (z16 & 0x1FFC) >> 2;
    uint z18 = (m << (6 - min(6, e))) + (262144 - (262144 >> e));
    return float(z18) / 262143.0;
}

uint FloatToDepth16(float depth) {
    uint z18 = uint(roundHalfEven(clamp(depth, 0.0, 1.0) * 262143.0));
    // The exponent counts the leading one bits of the 18-bit value, at most 7.
    int e = clamp(31 - firstbithigh(~(z18 << 14)), 0, 7);
    uint m = z18 >> (6 - min(6, uint(e)));
    return (uint(e) << 13) | ((m << 2) & 0x1FFC);
}

static const uint DitherPatternMagicSquare[16] = {0, 6, 1, 7, 4, 2, 5, 3, 3, 5, 2, 4, 7, 1, 6, 0};
static const uint DitherPatternBayer[16] = {0, 4, 1, 5, 4, 0, 5, 1, 3, 7, 2, 6, 7, 3, 6, 2};

// The tiny-encryption-algorithm hash.
uint initRand(uint a, uint b, uint n) {
    uint s = 0;
    for (uint i = 0; i < n; i++) {
        s += 0x9E3779B9;
        a += ((b << 4) + 0xA341316C) ^ (b + s) ^ ((b >> 5) + 0xC8013EA4);
        b += ((a << 4) + 0xAD90777D) ^ (a + s) ^ ((a >> 5) + 0x7E95761E);
    }
    return a;
}

uint ditherValue(uint pattern, uint seed, uint2 p, uint pixelIndex) {
    uint cell = (p.y & 3) * 4 + (p.x & 3);
    if (pattern == 0) return DitherPatternMagicSquare[cell];
    if (pattern == 1) return DitherPatternBayer[cell];
    if (pattern == 2) return initRand(seed, pixelIndex, 16) & 7;
    return 0;
}

#endif
