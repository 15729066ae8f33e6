// The raster vertex program: positions in native pixels (or, for rectangles, already
// normalised) to clip space; texture coordinate and colour pass through, the colour
// also as the flat colour.
#ifndef PRISMO_RASTER_VERTEX_HLSLI
#define PRISMO_RASTER_VERTEX_HLSLI
#include "raster/raster_resources.hlsli"

void RasterVS(const RenderParams rp, in float4 iPosition, in float2 iUV, in float4 iColor, out float4 oPosition,
              out float2 oUV, out float4 oSmoothColor, out float4 oFlatColor) {
    RenderIndices r = instanceRenderIndices[gConstants.renderIndex];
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
    oPosition = p;
    oUV = iUV;
    oSmoothColor = iColor;
    oFlatColor = iColor;
}

#endif
