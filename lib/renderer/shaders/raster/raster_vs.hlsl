// The raster vertex program: positions in native pixels (or, for rectangles, already
// normalised) to clip space; texture coordinate and colour pass through. The flat
// variants also hand the colour on uninterpolated. UBERSHADER reads the raster state
// from the draw's buffer entry instead of the specialisation constants.
#include "raster/raster_resources.hlsli"

struct RasterVertexOut {
    float4 position : SV_Position;
    float2 uv : TEXCOORD0;
    float4 smoothColor : COLOR0;
#ifndef SMOOTH
    nointerpolation float4 flatColor : COLOR1;
#endif
};

RasterVertexOut VSMain(float4 iPosition : POSITION, float2 iUV : TEXCOORD, float4 iColor : COLOR) {
    RenderIndices r = instanceRenderIndices[gConstants.renderIndex];
#ifdef UBERSHADER
    RenderParams rp = DynamicRenderParams[r.instanceIndex];
#else
    RenderParams rp = specializedRenderParams();
#endif
    float4 p = iPosition;
    if (!bit(rp.flags, 0)) {
        float2 resolution = FbParams.resolution;
        p.xy = (p.xy - resolution * 0.5) / float2(resolution.x * 0.5, -resolution.y * 0.5);
        p.xyz *= p.w;
    }
    p.xy = p.xy * float2(gConstants.screenScale[0], gConstants.screenScale[1]) +
           float2(gConstants.screenOffset[0], gConstants.screenOffset[1]) * p.w;
    // The primitive depth replaces the vertex depth; copies draw without depth.
    if (cycleType(rp) != kCycleCopy && bit(rp.omL, 2)) p.z = instanceRDPParams[r.instanceIndex].primDepth[0] * p.w;
    p.y = -p.y;

    RasterVertexOut o;
    o.position = p;
    o.uv = iUV;
    o.smoothColor = iColor;
#ifndef SMOOTH
    o.flatColor = iColor;
#endif
    return o;
}
