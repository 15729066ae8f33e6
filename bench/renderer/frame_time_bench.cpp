// Frame time on the device (lavapipe here) of the raster matrix scene and of the
// 5,000-triangle frame, drawn with specialised pipelines against the ubershader, at 1
// and 4 samples. Each iteration draws the frame both ways, alternately, so that both
// see the same load: the benchmark's time is the specialised frame's, and the
// counters give both frames' mean times and the ubershader's time over the
// specialised one; for the triangle frame also the device time of its passes alone
// (timestamps around them), without the depth upload and the write-back into RDRAM.
// Mesa's shader cache is off and lavapipe's thread count fixed before the device
// comes up.
//
// In a sanitizer build (where CI runs every benchmark once) both run at one sample
// only, the raster matrix with its first cells and the triangle frame with its first
// 600 triangles, which keeps the pipelines they make few; the figures are meaningful
// from an optimised build only.
#include <benchmark/benchmark.h>

#include <grael/vulkan_interface.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>

#include "raster/raster_shader_uber.h"
#include "shaders/multisampling.h"
#include "shaders/shader_library.h"
#include "scenes/raster_scene.h"
#include "scenes/triangle_frame.h"

namespace {

using namespace Prismo;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kSceneCells = 4;
constexpr u32 kFrameTriangles = 600, kSampleCounts[] = {1};
#else
constexpr size_t kSceneCells = 64;
constexpr u32 kFrameTriangles = 5000, kSampleCounts[] = {1, 4};
#endif

// Before the loader or the driver reads them.
[[maybe_unused]] const bool environmentSet = [] {
    setenv("LP_NUM_THREADS", "2", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    return true;
}();

struct Gpu {
    std::unique_ptr<grael::RenderInterface> renderInterface;
    std::unique_ptr<grael::RenderDevice> device;
    // One library per sample count: its multisampled programs follow the count.
    std::map<u32, std::unique_ptr<ShaderLibrary>> libraries;

    static Gpu& get() {
        static Gpu gpu = [] {
            Gpu g;
            g.renderInterface = grael::CreateVulkanInterface(grael::VulkanInterfaceOptions{});
            if (g.renderInterface) g.device = g.renderInterface->createDevice("");
            return g;
        }();
        return gpu;
    }
    grael::RenderMultisampling multisampling(u32 samples) const {
        return multisamplingFor(*device, samples, grael::RenderFormat::R8G8B8A8_UNORM);
    }
    const ShaderLibrary& library(u32 samples) {
        std::unique_ptr<ShaderLibrary>& l = libraries[samples];
        if (!l) {
            l = std::make_unique<ShaderLibrary>(false, true);
            l->setupCommonShaders(renderInterface.get(), device.get());
            l->setupMultisamplingShaders(renderInterface.get(), device.get(), multisampling(samples));
        }
        return *l;
    }
};

// Times `specialised` as the iteration's time and `uber` beside it, alternately.
template <typename Specialised, typename Uber>
void timeBothWays(benchmark::State& state, Specialised&& specialised, Uber&& uber) {
    double uberSeconds = 0, specialisedSeconds = 0;
    for (auto _ : state) {
        const auto a = Clock::now();
        uber();
        const auto b = Clock::now();
        specialised();
        const auto c = Clock::now();
        const double s = std::chrono::duration<double>(c - b).count();
        uberSeconds += std::chrono::duration<double>(b - a).count();
        specialisedSeconds += s;
        state.SetIterationTime(s);
    }
    const double n = double(state.iterations());
    if (n == 0 || specialisedSeconds <= 0) return;
    state.counters["uber_ms"] = uberSeconds / n * 1e3;
    state.counters["specialised_ms"] = specialisedSeconds / n * 1e3;
    state.counters["speedup"] = uberSeconds / specialisedSeconds;
}

// The raster matrix scene (arg: sample count).
void BM_RasterMatrixFrame(benchmark::State& state) {
    Gpu& gpu = Gpu::get();
    if (!gpu.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const u32 samples = u32(state.range(0));
    const grael::RenderMultisampling ms = gpu.multisampling(samples);
    if (ms.sampleCount != samples) {
        state.SkipWithError("the device has no target of this sample count");
        return;
    }
    const ShaderLibrary& library = gpu.library(samples);
    RasterShaderUber uber(gpu.device.get(), grael::RenderShaderFormat::SPIRV, ms, library, 4);
    uber.waitForPipelineCreation();
    std::vector<test::Cell> cells = test::sceneCells();
    cells.resize(std::min(cells.size(), kSceneCells));
    test::RasterMatrixScene uberScene(gpu.device.get(), library, uber, cells, test::sceneTMEM(), ms);
    test::RasterMatrixScene specialisedScene(gpu.device.get(), library, uber, cells, test::sceneTMEM(), ms);
    if (!uberScene.usePipelines(test::RasterRoute::Uber) ||
        !specialisedScene.usePipelines(test::RasterRoute::Specialised)) {
        state.SkipWithError("a raster pipeline failed");
        return;
    }
    uberScene.draw();
    specialisedScene.draw();
    timeBothWays(
        state, [&] { specialisedScene.draw(); }, [&] { uberScene.draw(); });
    state.counters["cells"] = double(cells.size());
}
[[maybe_unused]] const auto* rasterMatrix = [] {
    auto* b = benchmark::RegisterBenchmark("BM_RasterMatrixFrame", BM_RasterMatrixFrame);
    for (u32 samples : kSampleCounts) b->Arg(samples);
    return b->Unit(benchmark::kMillisecond)->UseManualTime();
}();

// The 5,000-triangle frame through render-to-RAM (arg: sample count).
void BM_TriangleFrame(benchmark::State& state) {
    Gpu& gpu = Gpu::get();
    if (!gpu.device) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const u32 samples = u32(state.range(0));
    const grael::RenderMultisampling ms = gpu.multisampling(samples);
    if (ms.sampleCount != samples) {
        state.SkipWithError("the device has no target of this sample count");
        return;
    }
    test::TriangleFrameScene scene(gpu.device.get(), gpu.library(samples), ms, kFrameTriangles);
    if (!scene.waitForShaders(120)) {
        state.SkipWithError(scene.error.c_str());
        return;
    }
    scene.setDrawTiming(true);
    scene.draw(true);
    scene.draw(false);
    double uberDraw = 0.0, specialisedDraw = 0.0;
    timeBothWays(
        state,
        [&] {
            scene.draw(false);
            specialisedDraw += scene.lastDrawSeconds();
        },
        [&] {
            scene.draw(true);
            uberDraw += scene.lastDrawSeconds();
        });
    // The passes alone, from the device's timestamps: the frame time above also
    // holds the depth upload and the write-back into RDRAM, the same both ways.
    const double n = std::max(1.0, double(state.iterations()));
    state.counters["uber_draw_ms"] = uberDraw / n * 1e3;
    state.counters["specialised_draw_ms"] = specialisedDraw / n * 1e3;
    state.counters["draw_speedup"] = specialisedDraw > 0.0 ? uberDraw / specialisedDraw : 0.0;
    // Pixels the frame draws, so that a frame that draws nothing shows.
    state.counters["drawn_pixels"] = scene.drawnPixels(false);
    state.counters["states"] = scene.stateCount();
    state.counters["drawcalls"] = scene.drawCallCount();
}
[[maybe_unused]] const auto* triangleFrame = [] {
    auto* b = benchmark::RegisterBenchmark("BM_TriangleFrame", BM_TriangleFrame);
    for (u32 samples : kSampleCounts) b->Arg(samples);
    return b->Unit(benchmark::kMillisecond)->UseManualTime();
}();

} // namespace
