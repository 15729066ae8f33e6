// A colour storage image (declared Rgba32f by the compiler), a uint one that an
// atomic reaches (its format must stay) and a texel buffer (left alone).
RWTexture2D<float4> gColor : register(u0);
RWTexture2D<uint> gCounter : register(u1);
RWBuffer<uint> gWords : register(u2);

[numthreads(8, 8, 1)]
void CSMain(uint2 c : SV_DispatchThreadID) {
    gColor[c] = float4(1.0, 0.0, 0.0, 1.0);
    uint previous;
    InterlockedAdd(gCounter[c], 1u, previous);
    gWords[c.x] = previous;
}
