#pragma once
// The raster shader cache: the raster states the game draws become specialised
// pipelines in the background. The interpreter submits every draw's description at
// full sync; each distinct one is queued once and built on low-priority compile
// threads, and the framebuffer renderer takes the built shader when it is there and
// the ubershader's pipeline until then (or for good when the build failed).
//
// Threads: submit, getGPUShader, ubershader and shaderCount from any thread; the
// constructor, setup, clearQueueAndWait, destroyShaders and the destructor on the
// owning (gfx) thread. setup runs only while no compile thread builds: after
// construction, or after clearQueueAndWait.
#include <grael/render_interface.h>

#include <atomic>
#include <memory>

#include "framebuffer_renderer/framebuffer_renderer.h"
#include "raster/raster_shader.h"
#include "raster/raster_shader_uber.h"
#include "raster/raster_specializer.h"
#include "prismo/services.h"
#include "shaders/dxc_shader_compiler.h"
#include "shaders/shader_build_queue.h"

namespace Prismo {

class ShaderLibrary;

class RasterShaderCache final : public ShaderService, public RasterShaderLookup {
public:
    struct ThreadCounts {
        u32 compile = 1;
        u32 ubershader = 1;
    };
    // Half the hardware threads compile (at least one); the ubershader's pipeline
    // threads are all but two of them (at least one, and it uses eight at most).
    static ThreadCounts threadCountsFor(u32 threadsAvailable);

    // `specializer` replaces the SPIR-V specialiser (tests force failures with it);
    // it must outlive the cache. The DXC compiler is made on either graphics API, from
    // the platform's DXC unless one is given.
    RasterShaderCache(u32 threadCount, u32 ubershaderThreadCount, const RasterSpecializer* specializer = nullptr,
                      std::unique_ptr<DxcApi> dxc = loadPlatformDxc());
    ~RasterShaderCache() override;
    RasterShaderCache(const RasterShaderCache&) = delete;
    RasterShaderCache& operator=(const RasterShaderCache&) = delete;

    // Binds the device and multisampling every build uses and builds a new
    // ubershader. Called once after construction and after every multisampling
    // change (after clearQueueAndWait and destroyShaders).
    void setup(grael::RenderDevice* device, grael::RenderShaderFormat shaderFormat, const ShaderLibrary& library,
               const grael::RenderMultisampling& multisampling);

    // Queues the description unless it was submitted before. Ignored before setup.
    void submit(const ShaderDescription& description) override;
    // Waits for the ubershader's pipelines.
    void waitForPipelineCreation() override;
    // Whether the ubershader's pipeline threads are done, so that the wait would
    // not block (true before setup). Never blocks.
    bool pipelineCreationFinished() const override { return !uber || uber->pipelinesFinished(); }

    // The built shader, or null until its build has finished (or when it threw).
    // A shader whose specialisation failed is returned but not valid. Valid until
    // destroyShaders or the destructor.
    const RasterShader* getGPUShader(const ShaderDescription& description) const override;
    const RasterShaderUber* ubershader() const override { return uber.get(); }
    // The render targets' colour format is the shader library's: descriptions
    // say so, and the specialised pipelines are built for it.
    bool highPrecisionColor() const override { return highColor.load(std::memory_order_acquire); }
    RasterShaderUber* getUber() const { return uber.get(); }
    // Built shaders, valid or not.
    size_t shaderCount() const { return queue->shaderCount(); }

    // Drops the queued descriptions (they stay submitted) and sleeps until no compile
    // thread is building.
    void clearQueueAndWait() { queue->clearQueueAndWait(); }
    // Destroys every built shader and forgets what was submitted.
    void destroyShaders() { queue->destroyShaders(); }

private:
    std::unique_ptr<RasterShader> build(const ShaderDescription& description) const;

    const u32 ubershaderThreadCount;
    const FoldingSpecializer folding;
    const RasterSpecializer* specializer;
    const RasterModules modules;
    // Shared by the compile threads; it keeps no state of its own between calls.
    std::unique_ptr<DxcShaderCompiler> dxcCompiler;
    grael::RenderDevice* device = nullptr;
    grael::RenderShaderFormat shaderFormat = grael::RenderShaderFormat::SPIRV;
    grael::RenderMultisampling multisampling;
    std::atomic<bool> configured{false};
    std::atomic<bool> highColor{false};
    std::unique_ptr<RasterShaderUber> uber;
    // Last, so that its threads stop before anything they read goes.
    std::unique_ptr<ShaderBuildQueue<ShaderDescription, RasterShader>> queue;
};

} // namespace Prismo
