// The lighting path's composition of its buffers into one colour.
#include "fullscreen.hlsli"

SamplerState gSampler : register(s0);
Texture2D<float4> gDiffuse : register(t2);
Texture2D<float4> gDirectLight : register(t3);
Texture2D<float4> gIndirectLight : register(t4);
Texture2D<float4> gReflection : register(t5);
Texture2D<float4> gRefraction : register(t6);
Texture2D<float4> gTransparent : register(t7);

float4 PSMain(FullScreenVertex input) : SV_Target {
    float2 uv = input.uv;
    float4 diffuse = gDiffuse.SampleLevel(gSampler, uv, 0);
    float3 light = gDirectLight.SampleLevel(gSampler, uv, 0).rgb + gIndirectLight.SampleLevel(gSampler, uv, 0).rgb;
    float3 color = diffuse.rgb * light + gReflection.SampleLevel(gSampler, uv, 0).rgb +
                   gRefraction.SampleLevel(gSampler, uv, 0).rgb;
    float4 transparent = gTransparent.SampleLevel(gSampler, uv, 0);
    color = lerp(color, transparent.rgb, transparent.a);
    return float4(color, diffuse.a);
}
