// The raster pixel programs. UBERSHADER reads each draw's raster state from its buffer
// entry and culls front faces itself; otherwise the state is the specialisation
// constants. SMOOTH has no flat colour input; MULTISAMPLE reads a multisampled
// background depth.
#include "raster/raster_pixel.hlsli"

struct RasterPixelOut {
    float4 color : SV_Target0;
    float4 alpha : SV_Target1; // the dual-source blend factor, in alpha
};

RasterPixelOut PSMain(float4 vertexPosition : SV_Position, float2 vertexUV : TEXCOORD0,
                      float4 vertexSmoothColor : COLOR0
#ifndef SMOOTH
                      , nointerpolation float4 vertexFlatColor : COLOR1
#endif
#ifdef UBERSHADER
                      , bool frontFacing : SV_IsFrontFace
#endif
) {
#ifdef SMOOTH
    float4 vertexFlatColor = vertexSmoothColor;
#endif
#ifdef UBERSHADER
    RenderParams rp = DynamicRenderParams[instanceRenderIndices[gConstants.renderIndex].instanceIndex];
#else
    RenderParams rp = specializedRenderParams();
    bool frontFacing = false;
#endif
    RasterPixelOut o;
    if (!RasterPS(rp, vertexPosition, vertexUV, vertexSmoothColor, vertexFlatColor, frontFacing, o.color, o.alpha))
        discard;
    return o;
}
