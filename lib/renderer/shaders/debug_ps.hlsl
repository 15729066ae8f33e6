// Shows one of the frame's buffers, chosen by the visualisation mode: the lighting
// path's buffers, or the records of the draw that the inspector highlights.
#include "formats.hlsli"
#include "fullscreen.hlsli"

ConstantBuffer<FrameParams> FrParams : register(b1);
StructuredBuffer<RDPParams> instanceRDPParams : register(t2);
StructuredBuffer<RDPTile> RDPTiles : register(t3);
StructuredBuffer<GPUTile> GPUTiles : register(t4);
StructuredBuffer<RenderIndices> instanceRenderIndices : register(t5);
ConstantBuffer<RaytracingParams> RtParams : register(b25);
RWTexture2D<float4> gShadingPosition : register(u46);
RWTexture2D<float4> gShadingNormal : register(u47);
RWTexture2D<float4> gDiffuse : register(u49);
RWTexture2D<float4> gDirectLightAccum : register(u51);
RWTexture2D<float4> gIndirectLightAccum : register(u52);
RWTexture2D<float4> gReflection : register(u53);
RWTexture2D<float4> gFlow : register(u56);
RWTexture2D<float> gDepth : register(u60);
ConstantBuffer<FramebufferParams> FbParams : register(b0, space3);

float4 PSMain(FullScreenVertex input) : SV_Target {
    uint2 p = uint2(input.position.xy);
    switch (RtParams.counts.w) {
    case 1: return gShadingPosition[p];
    case 2: return float4(gShadingNormal[p].xyz * 0.5 + 0.5, 1.0);
    case 3: return gDiffuse[p];
    case 4: return gDirectLightAccum[p];
    case 5: return gIndirectLightAccum[p];
    case 6: return gReflection[p];
    case 7: return float4(abs(gFlow[p].xy) * 10.0, 0.0, 1.0);
    case 8: return float4(gDepth[p].xxx, 1.0);
    default: {
        // The first draw's records: its primitive colour, and its first tile's texture size.
        RenderIndices r = instanceRenderIndices[0];
        RDPParams params = instanceRDPParams[r.instanceIndex];
        RDPTile tile = RDPTiles[r.rdpTileIndex];
        GPUTile gpuTile = GPUTiles[r.rdpTileIndex];
        float2 uv = input.uv * FbParams.resolutionScale;
        float2 texels = float2(gpuTile.textureDimensions[0], gpuTile.textureDimensions[1]) / max(float(tile.stride), 1.0);
        float pulse = float(FrParams.frameCount & 63) / 63.0 * FrParams.ditherNoiseStrength;
        return float4(params.primColor[0], params.primColor[1] * uv.x, params.primColor[2] * uv.y,
                      saturate(texels.x * pulse + float(FrParams.viewUbershaders)));
    }
    }
}
