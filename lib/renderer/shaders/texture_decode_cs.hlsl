// A texture loaded into the console's texture memory, decoded into RGBA.
#include "common.hlsli"
#include "formats.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureDecodeCB> gConstants;
Texture1D<uint> TMEM : register(t1);
RWTexture2D<float4> RGBA32 : register(u2);

uint tmem(uint a) { return TMEM.Load(int2(a & 4095, 0)); }

// The byte at offset o of the texture; odd lines have the two 32-bit words of each
// 64-bit word swapped.
uint texelByte(uint o, uint y, uint base, uint mask) {
    uint stride = gConstants.stride;
    uint a;
    if ((y & 1) == 0) {
        a = gConstants.address + o;
    } else {
        // A stride of 0 puts every line at the same place: one line, no row offset.
        uint r = stride == 0 ? 0 : (o / stride) * stride;
        a = gConstants.address + r + (((o - r) / 4) ^ 1) * 4 + (o & 3);
    }
    return tmem(((a & mask) | base) & 4095);
}

float4 decode(uint2 c) {
    uint fmt = gConstants.fmt, siz = gConstants.siz, tlut = gConstants.tlut, palette = gConstants.palette;
    if (siz > 3) return float4(0.0, 0.0, 0.0, 1.0);
    bool rgba32 = fmt == 0 && siz == 3;
    uint s = rgba32 ? 2 : siz;
    uint mask = (rgba32 || tlut > 0) ? 2047 : 4095;
    uint b = c.y * gConstants.stride + ((c.x << s) >> 1);
    uint b0 = texelByte(b, c.y, 0, mask), b1 = texelByte(b + 1, c.y, 0, mask);
    uint nibble = (c.x & 1) == 0 ? (b0 >> 4) : (b0 & 15);
    if (tlut > 0) {
        uint e = siz == 0 ? 2048 + (palette << 7) + (nibble << 3) : 2048 + (b0 << 3);
        uint v = (tmem(e) << 8) | tmem(e + 1);
        if (tlut == 0x8000) return RGBA16ToFloat4(v);
        if (tlut == 0xC000) return IA16ToFloat4(v);
        return float4(0.0, 0.0, 0.0, 1.0);
    }
    uint o = rgba32 ? b : b + 2, base = rgba32 ? 2048 : 0;
    uint b2 = texelByte(o, c.y, base, mask), b3 = texelByte(o + 1, c.y, base, mask);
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
    // 32-bit: red and green from the lower half of texture memory, blue and alpha from the upper.
    if (fmt == 0) return float4(b0, b1, b2, b3) / 255.0;
    if (fmt == 2 || fmt == 3 || fmt == 4) return (c.x & 1) != 0 ? float4(b0, b1, b0, b1) / 255.0 : float4(b2, b3, b2, b3) / 255.0;
    return float4(0.0, 0.0, 0.0, 1.0);
}

[numthreads(8, 8, 1)]
void CSMain(uint2 c : SV_DispatchThreadID) {
    if (any(c >= gConstants.Resolution)) return;
    RGBA32[c] = decode(c);
}
