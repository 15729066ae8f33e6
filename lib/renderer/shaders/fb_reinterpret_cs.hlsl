// A colour image that the console wrote in one pixel format, read back as another.
#include "common.hlsli"
#include "formats.hlsli"

[[vk::push_constant]] ConstantBuffer<FbReinterpretCB> gConstants;
Texture2D<float4> gInputColor : register(t1);
Texture1D<uint> gInputTLUT : register(t2);
RWTexture2D<float4> gOutput : register(u3);

uint tlutByte(uint address) { return gInputTLUT.Load(int2(address & 4095, 0)); }

[numthreads(8, 8, 1)]
void CSMain(uint2 c : SV_DispatchThreadID) {
    if (any(c >= gConstants.resolution)) return;
    uint2 s = uint2(uint(floor(float(c.x) * gConstants.sampleScale)), c.y);
    float4 color = gInputColor.Load(int3(s, 0));
    float4 result = color;
    uint srcFmt = gConstants.srcFmt, srcSiz = gConstants.srcSiz;
    uint dstFmt = gConstants.dstFmt, dstSiz = gConstants.dstSiz;
    if (srcFmt == 0 && srcSiz == 2 && dstSiz == 1 && gConstants.tlutFormat > 0) {
        // 16-bit RGBA read as 8-bit colour indices into the palette.
        uint2 p = s + gConstants.ditherOffset;
        uint i = p.y * gConstants.resolution.x + p.x;
        uint d = ditherValue(gConstants.ditherPattern, gConstants.ditherRandomSeed, p, i);
        uint z = Float4ToRGBA16(color, d, gConstants.usesHDR != 0);
        uint index = (c.x & 1) == 0 ? (z >> 8) : (z & 255);
        uint e = 2048 + index * 8;
        uint v = (tlutByte(e) << 8) | tlutByte(e + 1);
        uint type = gConstants.tlutFormat - 1;
        if (type == 0x8000) result = RGBA16ToFloat4(v);
        else if (type == 0xC000) result = IA16ToFloat4(v);
        else result = float4(0.0, 0.0, 0.0, 1.0);
    } else if (srcSiz == 1 && (dstFmt == 2 || dstFmt == 4) && dstSiz == 1) {
        float v = clampToByte((s.x & 1) != 0 ? color.g : color.r);
        result = float4(v, v, v, v) / 255.0;
    } else if (srcSiz == 1 && dstFmt == 3 && dstSiz == 1) {
        uint v = uint(clampToByte((s.x & 1) != 0 ? color.g : color.r));
        float intensity = float((v >> 4) * 17), alpha = float((v & 15) * 17);
        result = float4(intensity, intensity, intensity, alpha) / 255.0;
    } else if (srcFmt == 0 && srcSiz == 2 && dstFmt == 3 && dstSiz == 2) {
        uint4 q = uint4(roundHalfEven(clamp(color * 1023.0, 0.0, 1023.0)));
        uint w = (q.r << 22) | (q.g << 12) | (q.b << 2) | (q.a > 0 ? 3 : 0);
        float intensity = float(w >> 16) / 65535.0, alpha = float(w & 65535) / 65535.0;
        result = float4(intensity, intensity, intensity, alpha);
    }
    gOutput[c] = result;
}
