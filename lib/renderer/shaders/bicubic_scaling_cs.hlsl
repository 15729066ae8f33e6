// Bicubic upscaling from four bilinear taps.
#include "formats.hlsli"

[[vk::push_constant]] ConstantBuffer<BicubicCB> gConstants;
Texture2D<float4> gInput : register(t1);
RWTexture2D<float4> gOutput : register(u2);
SamplerState gSampler : register(s3);

[numthreads(8, 8, 1)]
void CSMain(uint2 p : SV_DispatchThreadID) {
    if (any(p >= gConstants.OutputResolution)) return;
    float2 resolution = float2(gConstants.OutputResolution);
    float2 first = (float2(p) - 0.5 + 0.3863637) / resolution;
    float2 second = (float2(p) + 1.5 - 0.25) / resolution;
    float4 s00 = gInput.SampleLevel(gSampler, float2(first.x, first.y), 0);
    float4 s10 = gInput.SampleLevel(gSampler, float2(second.x, first.y), 0);
    float4 s01 = gInput.SampleLevel(gSampler, float2(first.x, second.y), 0);
    float4 s11 = gInput.SampleLevel(gSampler, float2(second.x, second.y), 0);
    gOutput[p] = lerp(lerp(s11, s10, 0.9166667), lerp(s01, s00, 0.9166667), 0.9166667);
}
