// Draws the changed pixels of a RAM upload into a render target: colour, or with
// DEPTH the fragment's depth.
#include "formats.hlsli"
#include "fullscreen.hlsli"

[[vk::push_constant]] ConstantBuffer<FbChangesDrawCommonCB> gConstants;
Texture2D<float4> gColor : register(t1);
Texture2D<float> gDepth : register(t2);
Texture2D<uint> gBoolean : register(t3);

#ifdef DEPTH
struct DepthOutput {
    float4 color : SV_Target;
    float depth : SV_Depth;
};

DepthOutput PSMain(FullScreenVertex input) {
    int3 q = int3(uint2(input.uv * float2(gConstants.Resolution)), 0);
    if (gBoolean.Load(q) == 0) discard;
    DepthOutput o;
    o.color = 0.0;
    o.depth = gDepth.Load(q).r;
    return o;
}
#else
float4 PSMain(FullScreenVertex input) : SV_Target {
    int3 q = int3(uint2(input.uv * float2(gConstants.Resolution)), 0);
    if (gBoolean.Load(q) == 0) discard;
    return gColor.Load(q);
}
#endif
