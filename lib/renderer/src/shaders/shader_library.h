#pragma once
// The fixed pipelines of every pass and the two immutable-sampler sets that the
// raster shaders and several fixed shaders share. The shaders are prebuilt and
// embedded; nothing is compiled at run time. Set up on the thread that owns the
// application; the passes only read the members afterwards.
#include <grael/render_interface.h>

#include <memory>

#include "prismo/types.h"

namespace Prismo {

struct FixedPipeline {
    std::unique_ptr<grael::RenderPipeline> pipeline;
    std::unique_ptr<grael::RenderPipelineLayout> pipelineLayout;

    bool isValid() const { return pipeline != nullptr && pipeline->isValid(); }
};

// Ten samplers, one per addressing combination: U mode first, then V; index
// 3 * U + V for wrap 0, mirror 1, clamp 2, and the border sampler last.
struct SamplerSet {
    static constexpr u32 kCount = 10;

    std::unique_ptr<grael::RenderSampler> wrapWrap;
    std::unique_ptr<grael::RenderSampler> wrapMirror;
    std::unique_ptr<grael::RenderSampler> wrapClamp;
    std::unique_ptr<grael::RenderSampler> mirrorWrap;
    std::unique_ptr<grael::RenderSampler> mirrorMirror;
    std::unique_ptr<grael::RenderSampler> mirrorClamp;
    std::unique_ptr<grael::RenderSampler> clampWrap;
    std::unique_ptr<grael::RenderSampler> clampMirror;
    std::unique_ptr<grael::RenderSampler> clampClamp;
    std::unique_ptr<grael::RenderSampler> borderBorder;

    std::unique_ptr<grael::RenderSampler>& operator[](u32 index);
    const std::unique_ptr<grael::RenderSampler>& operator[](u32 index) const;
};

void createSamplerSet(grael::RenderDevice* device, SamplerSet& set, grael::RenderFilter filter, bool anisotropy);

class ShaderLibrary {
public:
    ShaderLibrary(bool usesHDR, bool usesHardwareResolve);
    ~ShaderLibrary();
    ShaderLibrary(const ShaderLibrary&) = delete;
    ShaderLibrary& operator=(const ShaderLibrary&) = delete;

    // The samplers and every pipeline that does not depend on the sample count. Once.
    void setupCommonShaders(grael::RenderInterface* renderInterface, grael::RenderDevice* device);
    // Creates or replaces the pipelines that depend on the sample count. The caller
    // makes sure no command list using the old ones is still executing.
    void setupMultisamplingShaders(grael::RenderInterface* renderInterface, grael::RenderDevice* device,
                                   const grael::RenderMultisampling& multisampling);

    SamplerSet linearSamplers;
    SamplerSet nearestSamplers;
    bool usesHDR = false;
    bool usesHardwareResolve = false;
    FixedPipeline bicubicScaling;
    FixedPipeline bloom;
    FixedPipeline boxFilter;
    FixedPipeline compose;
    FixedPipeline debug;
    FixedPipeline fbChangesClear;
    FixedPipeline fbChangesDrawColor;
    FixedPipeline fbChangesDrawDepth;
    FixedPipeline fbReadAnyChanges;
    FixedPipeline fbReadAnyFull;
    FixedPipeline fbReinterpret;
    FixedPipeline fbWriteColor;
    FixedPipeline fbWriteDepth;
    FixedPipeline fbWriteDepthMS;
    FixedPipeline gaussianFilterRGB3x3;
    FixedPipeline histogramAverage;
    FixedPipeline histogramClear;
    FixedPipeline histogramSet;
    FixedPipeline idle;
    FixedPipeline luminanceHistogram;
    FixedPipeline postProcess;
    FixedPipeline rspModify;
    FixedPipeline rspProcess;
    FixedPipeline rspSmoothNormal;
    FixedPipeline rspVertexTestZ;
    FixedPipeline rspVertexTestZMS;
    FixedPipeline rspWorld;
    FixedPipeline rtCopyColorToDepth;
    FixedPipeline rtCopyDepthToColor;
    FixedPipeline rtCopyColorToDepthMS;
    FixedPipeline rtCopyDepthToColorMS;
    FixedPipeline textureDecode;
    FixedPipeline textureCopy;
    FixedPipeline textureResolve;
    FixedPipeline videoInterfaceLinear;
    FixedPipeline videoInterfaceNearest;
    FixedPipeline videoInterfacePixel;
    // The same three with the unfiltered path alone (no screen filter, no bloom,
    // a gamma of 1), which is most of a present's device time on a CPU device.
    FixedPipeline videoInterfaceLinearPlain;
    FixedPipeline videoInterfaceNearestPlain;
    FixedPipeline videoInterfacePixelPlain;

    // The sample count the multisampling pipelines were last built for (0 before).
    u32 multisamplingSampleCount = 0;
    // Pipelines that failed, counted since construction (their failure line was printed).
    u32 failedPipelineCount = 0;

private:
    struct Context;
    grael::RenderFormat targetFormat() const;
};

// The storage-format fallback: when `pipeline` is missing or invalid on a SPIR-V
// device, rebuilds it from the module with its R32ui storage images undeclared.
void recreateWithoutStorageFormat(grael::RenderDevice* device, grael::RenderShaderFormat shaderFormat,
                                  const char* name, FixedPipeline& pipeline, const u32* spirvModule, u64 size);

} // namespace Prismo
