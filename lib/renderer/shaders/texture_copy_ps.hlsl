// textureCopy: a point copy with a scale and scroll of the coordinate.
// textureResolve (RESOLVE, SAMPLE_COUNT): the average of the samples there.
#include "formats.hlsli"
#include "fullscreen.hlsli"

[[vk::push_constant]] ConstantBuffer<TextureCopyCB> gConstants;
#ifdef RESOLVE
Texture2DMS<float4> gInput : register(t1);
#else
Texture2D<float4> gInput : register(t1);
#endif

float4 PSMain(FullScreenVertex input) : SV_Target {
    int2 p = int2(uint2(input.uv * gConstants.uvScale + gConstants.uvScroll));
#ifdef RESOLVE
    float4 sum = 0.0;
    for (int s = 0; s < SAMPLE_COUNT; s++) sum += gInput.Load(p, s);
    return sum / float(SAMPLE_COUNT);
#else
    return gInput.Load(int3(p, 0));
#endif
}
