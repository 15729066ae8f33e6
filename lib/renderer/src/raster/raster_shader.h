#pragma once
// A raster shader: the graphics pipeline of one raster state, built on a compile
// thread from the prebuilt modules with the state's five words as constants. The
// ubershader builds its pipelines through the same createPipeline.
#include <grael/render_interface.h>

#include <memory>
#include <span>
#include <string>
#include <utility>

#include "raster/raster_specializer.h"
#include "prismo/records/draw_call.h"

namespace Prismo {

// Cycle types of the other mode's high word (bits 20 and 21) that bypass the combiner.
constexpr u32 kCycleCopy = 2;
constexpr u32 kCycleFill = 3;

class DxcShaderCompiler;

// The fixed-function switches of a raster pipeline and what it is made of.
struct RasterPipelineSetup {
    grael::RenderDevice* device = nullptr;
    const grael::RenderPipelineLayout* pipelineLayout = nullptr;
    const grael::RenderShader* vertexShader = nullptr;
    const grael::RenderShader* pixelShader = nullptr;
    bool blendsWithMemory = false;
    bool cullFront = false;
    bool noDepthClip = false;
    bool depthTest = false;
    bool depthWrite = false;
    bool coverageAccumulate = false;
    bool highColor = false;
    grael::RenderMultisampling multisampling;
    // Left to the driver to apply when the modules were not specialised beforehand.
    std::span<const grael::RenderSpecConstant> specConstants;
};

// Whether the blender formula of the other-mode words reads the framebuffer colour.
bool readsMemoryColor(u32 omL, u32 omH);

// The switches of a description's pipeline (device, layout and shaders left empty).
RasterPipelineSetup rasterPipelineSwitches(const ShaderDescription& description,
                                           const grael::RenderMultisampling& multisampling);

// The prebuilt SPIR-V modules a raster shader is made from.
struct RasterModules {
    std::span<const u32> vertexSmooth, vertexFlat;
    std::span<const u32> pixelSmooth, pixelSmoothMS, pixelFlat, pixelFlatMS;

    // The modules embedded in the program.
    static RasterModules embedded();
    // The pair for a description: smooth modules for smooth shading (flags bit 3),
    // the multisample pixel module from 2 samples up.
    std::pair<std::span<const u32>, std::span<const u32>> choose(const ShaderDescription& description,
                                                                 u32 sampleCount) const;
};

class RasterShader {
public:
    // Builds the shaders of the description and its pipeline. With a specialiser the
    // modules are specialised (optimised when `optimise`); without one the driver
    // applies the constants. A failed specialisation leaves the shader without a
    // pipeline (isValid false), said once per process; its draws keep the ubershader.
    // A DXIL device's shader is compiled from its text with dxcCompiler and linked with
    // the prebuilt raster libraries; a compile or link error throws.
    RasterShader(grael::RenderDevice* device, const ShaderDescription& description,
                 const grael::RenderPipelineLayout* pipelineLayout, grael::RenderShaderFormat shaderFormat,
                 const grael::RenderMultisampling& multisampling, const RasterSpecializer* specializer,
                 const RasterModules& modules, bool optimise = true, DxcShaderCompiler* dxcCompiler = nullptr);
    ~RasterShader();
    RasterShader(const RasterShader&) = delete;
    RasterShader& operator=(const RasterShader&) = delete;

    bool isValid() const { return pipeline != nullptr && pipeline->isValid(); }

    static std::unique_ptr<grael::RenderPipeline> createPipeline(const RasterPipelineSetup& setup);
    // The HLSL texts of a specialised vertex and pixel shader (for the DXIL route and
    // the inspector's dumps).
    static std::pair<std::string, std::string> generateShaderText(const ShaderDescription& description);

    ShaderDescription description;
    grael::RenderDevice* device = nullptr;
    std::unique_ptr<grael::RenderPipeline> pipeline;

private:
    void buildDxil(DxcShaderCompiler& dxc, const grael::RenderPipelineLayout* pipelineLayout,
                   const grael::RenderMultisampling& multisampling);
};

// The pipeline description createPipeline hands to the device, for tests.
grael::RenderGraphicsPipelineDesc rasterPipelineDesc(const RasterPipelineSetup& setup);

} // namespace Prismo
