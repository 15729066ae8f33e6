// Copies between a render target's colour and its depth in the console's 16-bit
// forms. DEPTH_TO_COLOR reads depth and writes its RGBA5551 reading; otherwise the
// colour's RGBA16 encoding becomes depth. SAMPLE_COUNT selects the multisampled input.
#include "common.hlsli"
#include "formats.hlsli"
#include "fullscreen.hlsli"

// The fragment's own pixel: the input has the target's size, and the viewport
// may cover only the region copied, so the coordinate over the viewport would
// stretch the whole input over it.
// (uv, always within 0..1 here, is tested only so that the vertex shader's
// output stays consumed and the pipeline interface matches.)
int2 fragmentPixel(FullScreenVertex input) {
    if (any(input.uv < 0.0)) discard;
    return int2(input.position.xy);
}

#ifdef DEPTH_TO_COLOR
#ifdef SAMPLE_COUNT
Texture2DMS<float> gInput : register(t1);
#else
Texture2D<float> gInput : register(t1);
#endif

float4 PSMain(FullScreenVertex input) : SV_Target {
    int2 p = fragmentPixel(input);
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
    int2 p = fragmentPixel(input);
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
