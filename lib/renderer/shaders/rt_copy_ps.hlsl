// Copies between a render target's colour and its depth in the console's 16-bit
// forms. DEPTH_TO_COLOR reads depth and writes its RGBA5551 reading; otherwise the
// colour's RGBA16 encoding becomes depth. SAMPLE_COUNT selects the multisampled input.
#include "common.hlsli"
#include "formats.hlsli"
#include "fullscreen.hlsli"

#ifdef DEPTH_TO_COLOR
#ifdef SAMPLE_COUNT
Texture2DMS<float> gInput : register(t1);
#else
Texture2D<float> gInput : register(t1);
#endif

float4 PSMain(FullScreenVertex input) : SV_Target {
    int2 p = int2(input.position.xy);
#ifdef SAMPLE_COUNT
    float depth = 1.0;
    for (int s = 0; s < SAMPLE_COUNT; s++) depth = min(depth, gInput.Load(p, s));
#else
    float depth = gInput.Load(int3(p, 0));
#endif
    return RGBA16ToFloat4(FloatToDepth16(depth));
}
#else
[[vk::push_constant]] ConstantBuffer<RenderTargetCopyCB> gConstants;
#ifdef SAMPLE_COUNT
Texture2DMS<float4> gInput : register(t1);
#else
Texture2D<float4> gInput : register(t1);
#endif

struct DepthOutput {
    float4 color : SV_Target;
    float depth : SV_Depth;
};

DepthOutput PSMain(FullScreenVertex input) {
    int2 p = int2(input.position.xy);
    bool usesHDR = gConstants.usesHDR != 0;
#ifdef SAMPLE_COUNT
    float depth = 1.0;
    for (int s = 0; s < SAMPLE_COUNT; s++) depth = min(depth, Depth16ToFloat(Float4ToRGBA16(gInput.Load(p, s), 0, usesHDR)));
#else
    float depth = Depth16ToFloat(Float4ToRGBA16(gInput.Load(int3(p, 0)), 0, usesHDR));
#endif
    DepthOutput o;
    o.color = 0.0;
    o.depth = depth;
    return o;
}
#endif
