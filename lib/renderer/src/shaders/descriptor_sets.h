#pragma once
// The descriptor-set layouts of the fixed shaders, one class per binding layout.
// Built without a device a class only describes its layout (for pipeline layouts);
// built with one it also creates the set, which its owner fills through the
// descriptor indices below (each the number of descriptors added before that
// binding). Classes with immutable samplers take them from the shader library,
// which must outlive every set made with them.
#include <grael/render_builders.h>

#include "prismo/types.h"

namespace Prismo {

class ShaderLibrary;

// The bicubic and Gaussian filters.
class FilterDescriptorSet : public grael::DescriptorSetBuilder {
public:
    FilterDescriptorSet(const ShaderLibrary& library, grael::RenderDevice* device = nullptr);

    u32 gInputIndex = 0;
    u32 gOutputIndex = 0;
    u32 gSamplerIndex = 0;
};

// The lighting path's composition; binding 1 is not read.
class ComposeDescriptorSet : public grael::DescriptorSetBuilder {
public:
    ComposeDescriptorSet(const ShaderLibrary& library, grael::RenderDevice* device = nullptr);

    u32 gSamplerIndex = 0;
    u32 unusedIndex = 0;
    u32 gDiffuseIndex = 0;
    u32 gDirectLightIndex = 0;
    u32 gIndirectLightIndex = 0;
    u32 gReflectionIndex = 0;
    u32 gRefractionIndex = 0;
    u32 gTransparentIndex = 0;
};

// The changed-pixel counter.
class FbChangesClearDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit FbChangesClearDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 gOutputCountIndex = 0;
};

// Set 0 of the RAM uploads: the new and previous RAM words and the counter.
class FbReadAnyDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit FbReadAnyDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 gNewInputIndex = 0;
    u32 gCurInputIndex = 0;
    u32 gOutputCountIndex = 0;
};

// Set 1 of the RAM uploads: the change textures.
class FbChangesDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit FbChangesDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 gOutputChangeColorIndex = 0;
    u32 gOutputChangeDepthIndex = 0;
    u32 gOutputChangeBooleanIndex = 0;
};

// A framebuffer read under another format, with the TMEM palette.
class FbReinterpretDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit FbReinterpretDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 gInputColorIndex = 0;
    u32 gInputTLUTIndex = 0;
    u32 gOutputIndex = 0;
};

// Set 0 of the write-back: the RAM words written.
class FbWriteBufferDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit FbWriteBufferDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 gOutputIndex = 0;
};

// Set 1 of the write-back: the render target read.
class FbWriteTextureDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit FbWriteTextureDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 gInputIndex = 0;
};

class HistogramAverageDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit HistogramAverageDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 LuminanceHistogramIndex = 0;
    u32 LuminanceOutputIndex = 0;
};

class HistogramClearDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit HistogramClearDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 LuminanceHistogramIndex = 0;
};

class HistogramSetDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit HistogramSetDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 LuminanceOutputIndex = 0;
};

class LuminanceHistogramDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit LuminanceHistogramDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 HDRTextureIndex = 0;
    u32 LuminanceHistogramIndex = 0;
};

// The modify-vertex pass.
class RSPModifyDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit RSPModifyDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 srcModifyPosIndex = 0;
    u32 screenPosIndex = 0;
};

// The RSP vertex pass.
class RSPProcessDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit RSPProcessDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 srcPosIndex = 0;
    u32 srcVelIndex = 0;
    u32 srcTcIndex = 0;
    u32 srcTcVelIndex = 0;
    u32 srcColIndex = 0;
    u32 srcNormIndex = 0;
    u32 srcViewProjIndicesIndex = 0;
    u32 srcWorldIndicesIndex = 0;
    u32 srcFogIndicesIndex = 0;
    u32 srcLightIndicesIndex = 0;
    u32 srcLightCountsIndex = 0;
    u32 srcLookAtIndicesIndex = 0;
    u32 rspViewportVectorIndex = 0;
    u32 rspFogVectorIndex = 0;
    u32 rspLightVectorIndex = 0;
    u32 rspLookAtVectorIndex = 0;
    u32 viewProjTransformsIndex = 0;
    u32 worldTransformsIndex = 0;
    u32 dstPosIndex = 0;
    u32 dstTcIndex = 0;
    u32 dstColIndex = 0;
    u32 curWorldTransformsIndex = 0;
};

class RSPSmoothNormalDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit RSPSmoothNormalDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 srcWorldPosIndex = 0;
    u32 srcColIndex = 0;
    u32 srcFaceIndicesIndex = 0;
    u32 dstWorldNormIndex = 0;
};

// World-space vertices.
class RSPWorldDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit RSPWorldDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 srcPosIndex = 0;
    u32 srcVelIndex = 0;
    u32 srcNormIndex = 0;
    u32 srcIndicesIndex = 0;
    u32 worldMatsIndex = 0;
    u32 invTWorldMatsIndex = 0;
    u32 prevWorldMatsIndex = 0;
    u32 dstPosIndex = 0;
    u32 dstNormIndex = 0;
    u32 dstVelIndex = 0;
};

// Set 0 of the vertex-test-Z passes.
class RSPVertexTestZDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit RSPVertexTestZDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 screenPosIndex = 0;
    u32 srcFaceIndicesIndex = 0;
    u32 dstFaceIndicesIndex = 0;
};

// Render-target copies and resolves.
class TextureCopyDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit TextureCopyDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 gInputIndex = 0;
};

// Changed RAM pixels drawn into a render target.
class FbChangesDrawDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit FbChangesDrawDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 gColorIndex = 0;
    u32 gDepthIndex = 0;
    u32 gBooleanIndex = 0;
};

class PostProcessDescriptorSet : public grael::DescriptorSetBuilder {
public:
    PostProcessDescriptorSet(const ShaderLibrary& library, grael::RenderDevice* device = nullptr);

    u32 RtParamsIndex = 0;
    u32 gInputIndex = 0;
    u32 gFlowIndex = 0;
    u32 gLumaAvgIndex = 0;
    u32 gSamplerIndex = 0;
};

// Set 3 of the raster pipelines; set 1 of the vertex-test-Z passes. Binding 1 is not read.
class FramebufferParamsDescriptorSet : public grael::DescriptorSetBuilder {
public:
    explicit FramebufferParamsDescriptorSet(grael::RenderDevice* device = nullptr);

    u32 FbParamsIndex = 0;
    u32 unusedIndex = 0;
    u32 gBackgroundDepthIndex = 0;
};
// Raster set 0 (and set 0 of the debug pipeline). Binding 26, the acceleration
// structure, exists only with ray tracing; its index is then 0.
class FramebufferRendererDescriptorSet : public grael::DescriptorSetBuilder {
public:
    FramebufferRendererDescriptorSet(const ShaderLibrary& library, bool rayTracing,
                                     grael::RenderDevice* device = nullptr);

    static constexpr u32 kSamplerCount = 9;
    static constexpr u32 kByteAddressBufferCount = 9;
    static constexpr u32 kStructuredBufferCount = 5;
    static constexpr u32 kReadWriteFormattedBufferCount = 4;
    static constexpr u32 kReadWriteTextureCount = 22;

    u32 FrParamsIndex = 0;
    u32 instanceRDPParamsIndex = 0;
    u32 RDPTilesIndex = 0;
    u32 GPUTilesIndex = 0;
    u32 instanceRenderIndicesIndex = 0;
    u32 DynamicRenderParamsIndex = 0;
    u32 linearSamplerIndices[kSamplerCount] = {};  // bindings 7-15, SamplerSet order
    u32 nearestSamplerIndices[kSamplerCount] = {}; // bindings 16-24
    u32 RtParamsIndex = 0;
    u32 accelerationStructureIndex = 0;
    u32 byteAddressBufferIndices[kByteAddressBufferCount] = {};               // bindings 27-35
    u32 structuredBufferIndices[kStructuredBufferCount] = {};                 // bindings 36-40
    u32 readWriteFormattedBufferIndices[kReadWriteFormattedBufferCount] = {}; // bindings 41-44
    u32 readWriteTextureIndices[kReadWriteTextureCount] = {};                 // bindings 45-66
    u32 textureIndex = 0;                                                     // binding 67
};

// Raster sets 1 and 2: the bindless texture array.
class TextureArrayDescriptorSet : public grael::DescriptorSetBuilder {
public:
    static constexpr u32 kTextureSlots = 8192;

    explicit TextureArrayDescriptorSet(grael::RenderDevice* device = nullptr, u32 textureCount = 0);

    u32 texturesIndex = 0;
    u32 textureCount = 0;
};

} // namespace Prismo
