// Post-blend noise: a per-pixel random colour that the noise pipelines add to or
// subtract from what was drawn. NOISE_MODE 0 adds, 1 subtracts (both centred on
// zero over the pair), 2 only darkens.
#include "common.hlsli"
#include "raster/raster_resources.hlsli"

float4 PSMain(float4 position : SV_Position, float2 uv : TEXCOORD0, float4 smoothColor : COLOR0,
              nointerpolation float4 flatColor : COLOR1) : SV_Target0 {
    uint2 p = uint2(floor(position.xy));
    uint seed = initRand(FrParams.frameCount, gConstants.renderIndex * (p.y * 65536u + p.x), 16);
    float s = FrParams.ditherNoiseStrength * 0.027450982;
    float h = FrParams.ditherNoiseStrength * 0.013725491;
    float3 value;
    for (uint i = 0; i < 3; i++) {
        seed = 1664525u * seed + 1013904223u;
        value[i] = float(seed & 0xFFFFFFu) * (1.0 / 16777216.0) * s;
    }
    // The ubershader's vertex stage feeds these pipelines: keep its outputs consumed
    // (glslang drops unread inputs) with a test no real coordinate passes.
    if (uv.x < -3.0e38) value += smoothColor.rgb + flatColor.rgb;
#if NOISE_MODE == 0
    return float4(max(value - h, 0.0), 0.0);
#elif NOISE_MODE == 1
    return float4(max(h - value, 0.0), 0.0);
#else
    return float4(max(s - value, 0.0), 0.0);
#endif
}
