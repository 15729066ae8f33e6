// The lighting path's 64-bin luminance histogram: LUMINANCE builds it, CLEAR empties
// it, SET writes a fixed output luminance, AVERAGE adapts the output towards the
// histogram's mean.
#include "formats.hlsli"

#define HISTOGRAM_BINS 64

#if defined(LUMINANCE)
[[vk::push_constant]] ConstantBuffer<LuminanceHistogramCB> gConstants;
Texture2D<float4> HDRTexture : register(t1);
RWByteAddressBuffer LuminanceHistogram : register(u2);

[numthreads(8, 8, 1)]
void CSMain(uint2 p : SV_DispatchThreadID) {
    if (p.x >= gConstants.inputWidth || p.y >= gConstants.inputHeight) return;
    float3 c = HDRTexture.Load(int3(p, 0)).rgb;
    float luminance = dot(c, float3(0.2126, 0.7152, 0.0722));
    // Black pixels go to bin 0 without a logarithm of zero.
    uint bin = 0;
    if (luminance > 0.0) {
        float t = saturate((log2(luminance) - gConstants.minLuminance) * gConstants.oneOverLuminanceRange);
        bin = uint(t * (HISTOGRAM_BINS - 2) + 1.0);
    }
    uint previous;
    LuminanceHistogram.InterlockedAdd(bin * 4, 1u, previous);
}
#elif defined(CLEAR)
RWByteAddressBuffer LuminanceHistogram : register(u0);

[numthreads(8, 8, 1)]
void CSMain(uint index : SV_GroupIndex) {
    LuminanceHistogram.Store(index * 4, 0);
}
#elif defined(SET)
[[vk::push_constant]] ConstantBuffer<HistogramSetCB> gConstants;
RWTexture2D<float> LuminanceOutput : register(u1);

[numthreads(1, 1, 1)]
void CSMain() {
    LuminanceOutput[uint2(0, 0)] = gConstants.luminanceValue;
}
#else
[[vk::push_constant]] ConstantBuffer<HistogramAverageCB> gConstants;
ByteAddressBuffer LuminanceHistogram : register(t1);
RWTexture2D<float> LuminanceOutput : register(u2);

groupshared float gWeighted[HISTOGRAM_BINS];

[numthreads(8, 8, 1)]
void CSMain(uint index : SV_GroupIndex) {
    float count = float(LuminanceHistogram.Load(index * 4));
    gWeighted[index] = count * float(index);
    GroupMemoryBarrierWithGroupSync();
    for (uint step = HISTOGRAM_BINS / 2; step > 0; step >>= 1) {
        if (index < step) gWeighted[index] += gWeighted[index + step];
        GroupMemoryBarrierWithGroupSync();
    }
    if (index == 0) {
        float black = float(LuminanceHistogram.Load(0));
        float lit = max(float(gConstants.pixelCount) - black, 1.0);
        float meanBin = gWeighted[0] / lit - 1.0;
        float logLuminance = meanBin / (HISTOGRAM_BINS - 2) * gConstants.luminanceRange + gConstants.minLuminance;
        float target = exp2(logLuminance);
        float previous = LuminanceOutput[uint2(0, 0)];
        float adapted = previous + (target - previous) * (1.0 - exp(-gConstants.timeDelta * gConstants.tau));
        LuminanceOutput[uint2(0, 0)] = adapted;
    }
}
#endif
