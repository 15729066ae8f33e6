// The raster vertex programs. UBERSHADER reads the raster state from the draw's
// buffer entry instead of the specialisation constants; SMOOTH hands on no flat colour.
#include "raster/raster_vertex.hlsli"

struct RasterVertexOut {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    float4 smoothColor : COLOR0;
#ifndef SMOOTH
    nointerpolation float4 flatColor : COLOR1;
#endif
};

RasterVertexOut VSMain(float4 iPosition : POSITION, float2 iUV : TEXCOORD, float4 iColor : COLOR) {
#ifdef UBERSHADER
    RenderParams rp = DynamicRenderParams[instanceRenderIndices[gConstants.renderIndex].instanceIndex];
#else
    RenderParams rp = specializedRenderParams();
#endif
    RasterVertexOut o;
    float4 flatColor;
    RasterVS(rp, iPosition, iUV, iColor, o.position, o.uv, o.smoothColor, flatColor);
#ifndef SMOOTH
    o.flatColor = flatColor;
#endif
    return o;
}
