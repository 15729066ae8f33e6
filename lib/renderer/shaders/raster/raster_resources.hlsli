// The resources of every raster pipeline (ubershader and specialised), in the raster
// pipeline layout: set 0 the frame's records and samplers, sets 1 and 2 the bindless
// texture and texture-memory images, set 3 the framebuffer's parameters.
#ifndef PRISMO_RASTER_RESOURCES_HLSLI
#define PRISMO_RASTER_RESOURCES_HLSLI
#include "formats.hlsli"

// The five words of a draw's raster state, in the order of the C++ ShaderDescription.
// A specialised shader's text declares the same struct before it includes this.
#ifndef PRISMO_RENDER_PARAMS_DECLARED
struct RenderParams {
    uint ccL;
    uint ccH;
    uint omL;
    uint omH;
    uint flags;
};
#endif

struct RasterParams {
    uint renderIndex;
    uint padding[3];
    float screenScale[2];
    float screenOffset[2];
};

[[vk::push_constant]] ConstantBuffer<RasterParams> gConstants;

ConstantBuffer<FrameParams> FrParams : register(b1);
StructuredBuffer<RDPParams> instanceRDPParams : register(t2);
StructuredBuffer<RDPTile> RDPTiles : register(t3);
StructuredBuffer<GPUTile> GPUTiles : register(t4);
StructuredBuffer<RenderIndices> instanceRenderIndices : register(t5);
StructuredBuffer<RenderParams> DynamicRenderParams : register(t6);

SamplerState gLinearWrapWrapSampler : register(s7);
SamplerState gLinearWrapMirrorSampler : register(s8);
SamplerState gLinearWrapClampSampler : register(s9);
SamplerState gLinearMirrorWrapSampler : register(s10);
SamplerState gLinearMirrorMirrorSampler : register(s11);
SamplerState gLinearMirrorClampSampler : register(s12);
SamplerState gLinearClampWrapSampler : register(s13);
SamplerState gLinearClampMirrorSampler : register(s14);
SamplerState gLinearClampClampSampler : register(s15);
SamplerState gNearestWrapWrapSampler : register(s16);
SamplerState gNearestWrapMirrorSampler : register(s17);
SamplerState gNearestWrapClampSampler : register(s18);
SamplerState gNearestMirrorWrapSampler : register(s19);
SamplerState gNearestMirrorMirrorSampler : register(s20);
SamplerState gNearestMirrorClampSampler : register(s21);
SamplerState gNearestClampWrapSampler : register(s22);
SamplerState gNearestClampMirrorSampler : register(s23);
SamplerState gNearestClampClampSampler : register(s24);

// The array sizes are the descriptor set's: glslang would otherwise make them 1.
Texture2D<float4> gTextures[8192] : register(t0, space1);
Texture1D<uint> gTMEM[8192] : register(t0, space2);

ConstantBuffer<FramebufferParams> FbParams : register(b0, space3);
#ifdef MULTISAMPLE
Texture2DMS<float> gBackgroundDepth : register(t2, space3);
#else
Texture2D<float> gBackgroundDepth : register(t2, space3);
#endif

#ifndef UBERSHADER
// A specialised module's raster state; the SpecIds are shared with the C++ specialiser.
[[vk::constant_id(0)]] const uint rpOtherModeL = 0;
[[vk::constant_id(1)]] const uint rpOtherModeH = 0;
[[vk::constant_id(2)]] const uint rpColorCombinerL = 0;
[[vk::constant_id(3)]] const uint rpColorCombinerH = 0;
[[vk::constant_id(4)]] const uint rpFlagsValue = 0;

RenderParams specializedRenderParams() {
    RenderParams rp;
    rp.ccL = rpColorCombinerL;
    rp.ccH = rpColorCombinerH;
    rp.omL = rpOtherModeL;
    rp.omH = rpOtherModeH;
    rp.flags = rpFlagsValue;
    return rp;
}
#endif

uint bits(uint v, uint first, uint count) { return (v >> first) & ((1u << count) - 1u); }
bool bit(uint v, uint b) { return ((v >> b) & 1u) != 0; }
uint cycleType(RenderParams rp) { return bits(rp.omH, 20, 2); }

static const uint kCycleOne = 0;
static const uint kCycleTwo = 1;
static const uint kCycleCopy = 2;
static const uint kCycleFill = 3;

#endif
