// The VI pass's bloom: extraction of bright saturated colours (mode 0), a 2x2
// reduction (1), and a 13-tap Gaussian horizontally (2) or vertically (3).
#include "formats.hlsli"

[[vk::push_constant]] ConstantBuffer<BloomCB> gConstants;
Texture2D<float4> gInput : register(t1);
RWTexture2D<float4> gOutput : register(u2);

float3 fetch(int2 q) { return gInput.Load(int3(clamp(q, int2(0, 0), gConstants.InputSize - 1), 0)).rgb; }

float3 brightSaturated(float3 c) {
    float M = max(c.r, max(c.g, c.b)), m = min(c.r, min(c.g, c.b));
    float safe = max(M, 0.001);
    return c / safe * smoothstep(0.84, 0.94, (M - m) / safe) * smoothstep(0.2, 0.5, M);
}

[numthreads(8, 8, 1)]
void CSMain(uint2 id : SV_DispatchThreadID) {
    int2 p = int2(id);
    if (any(p >= gConstants.OutputSize)) return;
    float3 result = 0.0;
    uint mode = gConstants.Mode;
    if (mode == 0) {
        float2 r = float2(gConstants.InputSize) / float2(gConstants.OutputSize);
        int2 n = clamp(int2(ceil(r)), int2(1, 1), int2(6, 6));
        for (int j = 0; j < n.y; j++) {
            for (int i = 0; i < n.x; i++) {
                int2 q = int2(trunc((float2(p) + (float2(i, j) + 0.5) / float2(n)) * r));
                result += brightSaturated(fetch(q));
            }
        }
        result /= float(n.x * n.y);
    } else if (mode == 1) {
        result = (fetch(2 * p) + fetch(2 * p + int2(1, 0)) + fetch(2 * p + int2(0, 1)) + fetch(2 * p + int2(1, 1))) * 0.25;
    } else {
        int2 axis = mode == 2 ? int2(1, 0) : int2(0, 1);
        for (int x = -6; x <= 6; x++) result += fetch(p + axis * x) * exp(-float(x * x) / 18.0);
        result *= 0.1370228;
    }
    gOutput[id] = float4(result, 1.0);
}
