// A 3x3 Gaussian blur of the colour, from bilinear taps between texel pairs and one
// point fetch, renormalised where the kernel leaves the image.
#include "formats.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureCB> gConstants;
Texture2D<float4> gInput : register(t1);
RWTexture2D<float4> gOutput : register(u2);
SamplerState gSampler : register(s3);

[numthreads(8, 8, 1)]
void CSMain(uint2 p : SV_DispatchThreadID) {
    if (any(p >= gConstants.TextureSize)) return;
    // Weights 1 2 1 per axis: a bilinear tap at +-0.5 texel weighs two texels at once.
    float2 center = (float2(p) + 0.5) * gConstants.TexelSize;
    float3 sum = 0.0;
    float weight = 0.0;
    for (int j = -1; j <= 1; j++) {
        for (int i = -1; i <= 1; i++) {
            int2 q = int2(p) + int2(i, j);
            if (any(q < 0) || any(q >= int2(gConstants.TextureSize))) continue;
            float w = (i == 0 ? 2.0 : 1.0) * (j == 0 ? 2.0 : 1.0);
            sum += w * (i == 0 && j == 0 ? gInput.Load(int3(q, 0)).rgb
                                         : gInput.SampleLevel(gSampler, center + float2(i, j) * gConstants.TexelSize, 0).rgb);
            weight += w;
        }
    }
    gOutput[p] = float4(sum / weight, 1.0);
}
