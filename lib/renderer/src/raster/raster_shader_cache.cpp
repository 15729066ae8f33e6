#include "raster/raster_shader_cache.h"

#include <algorithm>

#include "shaders/shader_library.h"

namespace Prismo {

RasterShaderCache::ThreadCounts RasterShaderCache::threadCountsFor(u32 threadsAvailable) {
    const u32 n = std::max(threadsAvailable, 1u);
    ThreadCounts counts;
    counts.compile = n >= 2 ? n / 2 : 1;
    counts.ubershader = n >= 4 ? n - 2 : 1;
    return counts;
}

RasterShaderCache::RasterShaderCache(u32 threadCount, u32 ubershaderThreads, const RasterSpecializer* given,
                                     std::unique_ptr<DxcApi> dxc)
    : ubershaderThreadCount(std::max(ubershaderThreads, 1u)), specializer(given != nullptr ? given : &folding),
      modules(RasterModules::embedded()), dxcCompiler(std::make_unique<DxcShaderCompiler>(std::move(dxc))) {
    queue = std::make_unique<ShaderBuildQueue<ShaderDescription, RasterShader>>(
        std::max(threadCount, 1u), [this](const ShaderDescription& d) { return build(d); },
        [](const ShaderDescription& d) { return hashShaderDescription(d); });
}

RasterShaderCache::~RasterShaderCache() {
    // The compile threads drop what is queued, finish the builds in progress and
    // stop before the ubershader (whose layout they use) goes; the ubershader then
    // waits only for the pipelines it is creating.
    queue.reset();
    dxcCompiler.reset();
    uber.reset();
}

void RasterShaderCache::setup(grael::RenderDevice* d, grael::RenderShaderFormat format, const ShaderLibrary& library,
                              const grael::RenderMultisampling& ms) {
    device = d;
    shaderFormat = format;
    multisampling = ms;
    highColor.store(library.usesHDR, std::memory_order_release);
    // The previous ubershader waits for the pipelines its threads are creating when it goes.
    std::unique_ptr<RasterShaderUber> replacement =
        std::make_unique<RasterShaderUber>(device, format, multisampling, library, ubershaderThreadCount);
    uber = std::move(replacement);
    configured.store(true, std::memory_order_release);
}

void RasterShaderCache::submit(const ShaderDescription& description) {
    if (!configured.load(std::memory_order_acquire)) return;
    queue->submit(description);
}

void RasterShaderCache::waitForPipelineCreation() {
    if (uber) uber->waitForPipelineCreation();
}

const RasterShader* RasterShaderCache::getGPUShader(const ShaderDescription& description) const {
    return queue->find(description);
}

std::unique_ptr<RasterShader> RasterShaderCache::build(const ShaderDescription& description) const {
    return std::make_unique<RasterShader>(device, description, uber->pipelineLayout.get(), shaderFormat, multisampling,
                                          specializer, modules, true, dxcCompiler.get());
}

} // namespace Prismo
