// The lighting path's tone mapping with a motion blur along the flow.
#include "formats.hlsli"
#include "fullscreen.hlsli"

ConstantBuffer<RaytracingParams> RtParams : register(b0);
Texture2D<float4> gInput : register(t1);
Texture2D<float2> gFlow : register(t2);
Texture2D<float> gLumaAvg : register(t3);
SamplerState gSampler : register(s4);

float4 PSMain(FullScreenVertex input) : SV_Target {
    float2 uv = input.uv;
    float2 flow = gFlow.SampleLevel(gSampler, uv, 0) * RtParams.farStrengths.w;
    float4 color = 0.0;
    for (int i = 0; i < 4; i++) color += gInput.SampleLevel(gSampler, uv + flow * (float(i) / 4.0), 0);
    color /= 4.0;
    float luminance = max(gLumaAvg.Load(int3(0, 0, 0)), 1e-4);
    float exposure = RtParams.toneMapping.x / luminance;
    float3 mapped = color.rgb * exposure;
    float white = max(RtParams.toneMapping.y, 1e-4);
    mapped = mapped * (1.0 + mapped / (white * white)) / (1.0 + mapped);
    mapped = max(mapped - RtParams.toneMapping.z, 0.0);
    return float4(mapped, color.a);
}
