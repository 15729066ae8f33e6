#pragma once
// Push-constant blocks and constant-buffer records of the fixed shaders, byte for
// byte as the shaders declare them (little-endian, 4-byte fields, no gaps). The
// records that the workload uploads (RDPParams, RDPTile, GPUTile, the RSP records)
// live with the workload.
#include "prismo/types.h"

namespace Prismo {

struct TextureCopyCB {
    float uvScroll[2] = {};
    float uvScale[2] = {};
};
static_assert(sizeof(TextureCopyCB) == 16);

struct RenderTargetCopyCB {
    u32 usesHDR = 0;
};
static_assert(sizeof(RenderTargetCopyCB) == 4);

struct FbChangesDrawCommonCB {
    u32 Resolution[2] = {};
};
static_assert(sizeof(FbChangesDrawCommonCB) == 8);

struct FbCommonCB {
    u32 offset[2] = {};
    u32 resolution[2] = {};
    u32 fmt = 0;
    u32 siz = 0;
    u32 ditherPattern = 0;
    u32 ditherRandomSeed = 0;
    u32 usesHDR = 0;
    // The write-back: the output buffer holds the words RAM holds for the target's
    // texels, and a pixel whose texel is still the one its word widens to keeps it.
    u32 keepUntouched = 0;
};
static_assert(sizeof(FbCommonCB) == 40);

struct FbReinterpretCB {
    u32 resolution[2] = {};
    float sampleScale = 0;
    u32 srcSiz = 0;
    u32 srcFmt = 0;
    u32 dstSiz = 0;
    u32 dstFmt = 0;
    u32 tlutFormat = 0;
    u32 ditherPattern = 0;
    u32 ditherRandomSeed = 0;
    u32 ditherOffset[2] = {};
    u32 usesHDR = 0;
};
static_assert(sizeof(FbReinterpretCB) == 52);

struct RSPSmoothNormalCB {
    u32 indexStart = 0;
    u32 indexCount = 0;
};
static_assert(sizeof(RSPSmoothNormalCB) == 8);

struct TextureDecodeCB {
    u32 Resolution[2] = {};
    u32 fmt = 0;
    u32 siz = 0;
    u32 address = 0;
    u32 stride = 0;
    u32 tlut = 0;
    u32 palette = 0;
};
static_assert(sizeof(TextureDecodeCB) == 32);

struct BoxFilterCB {
    s32 Resolution[2] = {};
    s32 ResolutionScale[2] = {};
    s32 Misalignment[2] = {};
};
static_assert(sizeof(BoxFilterCB) == 24);

struct BicubicCB {
    u32 InputResolution[2] = {};
    u32 OutputResolution[2] = {};
};
static_assert(sizeof(BicubicCB) == 16);

struct TextureCB {
    u32 TextureSize[2] = {};
    float TexelSize[2] = {};
};
static_assert(sizeof(TextureCB) == 16);

struct HistogramAverageCB {
    u32 pixelCount = 0;
    float minLuminance = 0;
    float luminanceRange = 0;
    float timeDelta = 0;
    float tau = 0;
};
static_assert(sizeof(HistogramAverageCB) == 20);

struct HistogramSetCB {
    float luminanceValue = 0;
};
static_assert(sizeof(HistogramSetCB) == 4);

struct LuminanceHistogramCB {
    u32 inputWidth = 0;
    u32 inputHeight = 0;
    float minLuminance = 0;
    float oneOverLuminanceRange = 0;
};
static_assert(sizeof(LuminanceHistogramCB) == 16);

struct RSPProcessCB {
    u32 vertexStart = 0;
    u32 vertexCount = 0;
    float prevFrameWeight = 0;
    float curFrameWeight = 0;
};
static_assert(sizeof(RSPProcessCB) == 16);

struct RSPModifyCB {
    u32 modifyCount = 0;
};
static_assert(sizeof(RSPModifyCB) == 4);

struct RSPVertexTestZCB {
    float resolutionScale[2] = {};
    u32 vertexIndex = 0;
    u32 srcIndexStart = 0;
    u32 dstIndexStart = 0;
    u32 indexCount = 0;
};
static_assert(sizeof(RSPVertexTestZCB) == 24);

struct RSPWorldCB {
    u32 vertexStart = 0;
    u32 vertexCount = 0;
    float prevFrameWeight = 0;
    float curFrameWeight = 0;
};
static_assert(sizeof(RSPWorldCB) == 16);

struct BloomCB {
    s32 InputSize[2] = {};
    s32 OutputSize[2] = {};
    u32 Mode = 0;
};
static_assert(sizeof(BloomCB) == 20);

struct VideoInterfaceCB {
    float videoResolution[2] = {};
    float textureResolution[2] = {};
    float gamma = 1.0f;
    u32 screenFilter = 0;
    float sourceResolution[2] = {};
    float bloomStrength = 0;
};
static_assert(sizeof(VideoInterfaceCB) == 36);

// Raster set 0, binding 1.
struct FrameParams {
    u32 frameCount = 0;
    u32 viewUbershaders = 0;
    float ditherNoiseStrength = 1.0f;
};
static_assert(sizeof(FrameParams) == 12);

// Raster set 3, binding 0.
struct FramebufferParams {
    float resolution[2] = {};
    float resolutionScale[2] = {};
    float horizontalMisalignment = 0;
};
static_assert(sizeof(FramebufferParams) == 20);

// Raster set 0, binding 5: one per draw instruction.
struct RenderIndices {
    u32 instanceIndex = 0;
    u32 faceIndicesStart = 0;
    u32 rdpTileIndex = 0;
    u32 rdpTileCount = 0;
    u32 highlightColor = 0;
};
static_assert(sizeof(RenderIndices) == 20);

// The raster pipelines' push constants (vertex and pixel stages).
struct RasterParams {
    u32 renderIndex = 0;
    u32 padding[3] = {};
    float screenScale[2] = {};
    float screenOffset[2] = {};
};
static_assert(sizeof(RasterParams) == 32);

} // namespace Prismo
