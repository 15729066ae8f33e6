// Downsampling of a scaled render target: the average of each block of
// ResolutionScale pixels, shifted by the target's misalignment.
#include "formats.hlsli"

[[vk::push_constant]] ConstantBuffer<BoxFilterCB> gConstants;
Texture2D<float4> gInput : register(t1);
RWTexture2D<float4> gOutput : register(u2);

[numthreads(8, 8, 1)]
void CSMain(uint2 p : SV_DispatchThreadID) {
    int2 scale = max(gConstants.ResolutionScale, int2(1, 1));
    float4 sum = 0.0;
    for (int j = 0; j < scale.y; j++) {
        for (int i = 0; i < scale.x; i++) {
            int2 q = clamp(int2(p) * scale + int2(i, j) + gConstants.Misalignment, int2(0, 0), gConstants.Resolution - 1);
            sum += gInput.Load(int3(q, 0));
        }
    }
    gOutput[p] = sum / float(scale.x * scale.y);
}
