// Raster pipelines on the device (lavapipe here): one raster state's pipeline from its
// specialised modules, and all of the ubershader's pipelines, in one run. Mesa's shader
// cache is off and lavapipe's thread count fixed before the device comes up, so every
// creation compiles and runs alike from run to run.
#include <benchmark/benchmark.h>

#include <grael/vulkan_interface.h>

#include <cstdlib>
#include <memory>
#include <random>

#include "raster/raster_shader.h"
#include "raster/raster_shader_uber.h"
#include "raster/raster_specializer.h"
#include "shaders/multisampling.h"
#include "shaders/shader_library.h"

namespace {

using namespace Prismo;

// Before the loader or the driver reads them.
[[maybe_unused]] const bool environmentSet = [] {
    setenv("LP_NUM_THREADS", "2", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    return true;
}();

struct Gpu {
    std::unique_ptr<grael::RenderInterface> renderInterface;
    std::unique_ptr<grael::RenderDevice> device;
    std::unique_ptr<ShaderLibrary> library;

    static Gpu& get() {
        static Gpu gpu = [] {
            Gpu g;
            g.renderInterface = grael::CreateVulkanInterface(grael::VulkanInterfaceOptions{});
            if (g.renderInterface) g.device = g.renderInterface->createDevice("");
            if (g.device) {
                g.library = std::make_unique<ShaderLibrary>(false, true);
                g.library->setupCommonShaders(g.renderInterface.get(), g.device.get());
            }
            return g;
        }();
        return gpu;
    }
};

ShaderDescription randomDescription(std::mt19937& random) {
    ShaderDescription d;
    d.ccL = u32(random());
    d.ccH = u32(random());
    d.omL = u32(random());
    d.omH = u32(random()) & ~(3u << 20); // one or two cycles: the states that draw shaded
    d.flags = u32(random());
    return d;
}

// Specialising and creating the pipeline of one random state (arg: sample count).
void BM_SpecialisedRasterPipeline(benchmark::State& state) {
    Gpu& gpu = Gpu::get();
    if (!gpu.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    // The device's record: one without sample locations would be one sample.
    const grael::RenderMultisampling multisampling =
        multisamplingFor(*gpu.device, u32(state.range(0)), grael::RenderFormat::R8G8B8A8_UNORM);
    if (multisampling.sampleCount != u32(state.range(0))) {
        state.SkipWithError("the device has no target of this sample count");
        return;
    }
    RasterShaderUber uber(gpu.device.get(), grael::RenderShaderFormat::SPIRV, multisampling, *gpu.library, 1);
    uber.waitForPipelineCreation();
    const FoldingSpecializer specializer;
    const RasterModules modules = RasterModules::embedded();
    std::mt19937 random(11);
    for (auto _ : state) {
        RasterShader shader(gpu.device.get(), randomDescription(random), uber.pipelineLayout.get(),
                            grael::RenderShaderFormat::SPIRV, multisampling, &specializer, modules);
        if (!shader.isValid()) {
            state.SkipWithError("a raster shader failed");
            return;
        }
    }
}
BENCHMARK(BM_SpecialisedRasterPipeline)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(3)
    ->ReportAggregatesOnly(true);

// All of the ubershader's pipelines, on its pipeline threads (arg: thread count).
void BM_UbershaderPipelines(benchmark::State& state) {
    Gpu& gpu = Gpu::get();
    if (!gpu.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const grael::RenderMultisampling multisampling(1, false);
    for (auto _ : state) {
        RasterShaderUber uber(gpu.device.get(), grael::RenderShaderFormat::SPIRV, multisampling, *gpu.library,
                              u32(state.range(0)));
        uber.waitForPipelineCreation();
        if (uber.failedPipelineCount() != 0) {
            state.SkipWithError("an ubershader pipeline failed");
            return;
        }
    }
}
BENCHMARK(BM_UbershaderPipelines)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace
