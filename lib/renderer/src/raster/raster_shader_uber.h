#pragma once
// The ubershader: pipelines that read each draw's raster state from a buffer at run
// time, so that a draw is drawable before its own shader is built. One pipeline per
// combination of depth test, depth write and coverage accumulation, created on
// pipeline threads at set-up; the object also owns the raster pipeline layout and
// the three post-blend noise pipelines.
//
// Threads: the constructor starts the pipeline threads and returns; thread 0 creates
// pipeline 0 first and the others wait for it to be done (built, failed or thrown)
// before creating theirs. The pipelines are read only after waitForPipelineCreation,
// which joins the threads, has run on the owning thread; pipelinesFinished may be
// asked from any thread at any time. Destroying the object before that drops the
// pipelines not begun and waits only for those being created.
#include <grael/render_interface.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "raster/raster_shader.h"

namespace Prismo {

class ShaderLibrary;

class RasterShaderUber {
public:
    static constexpr u32 kPipelineCount = 8;
    using PipelineFactory = std::function<std::unique_ptr<grael::RenderPipeline>(const RasterPipelineSetup&)>;

    RasterShaderUber(grael::RenderDevice* device, grael::RenderShaderFormat shaderFormat,
                     const grael::RenderMultisampling& multisampling, const ShaderLibrary& library, u32 threadCount);
    // Only the pipeline threads, with a given factory and setups: what the device
    // constructor runs after making the shaders and layout.
    RasterShaderUber(const std::array<RasterPipelineSetup, kPipelineCount>& setups, u32 threadCount,
                     PipelineFactory factory);
    ~RasterShaderUber();
    RasterShaderUber(const RasterShaderUber&) = delete;
    RasterShaderUber& operator=(const RasterShaderUber&) = delete;

    // The first call joins the pipeline threads and reports failed pipelines; later
    // calls return at once.
    void waitForPipelineCreation();
    // Every pipeline thread has finished its list (built, failed or thrown), so
    // that waitForPipelineCreation would not block. Never blocks itself.
    bool pipelinesFinished() const { return finishedCount.load(std::memory_order_acquire) == kPipelineCount; }
    // Null when that pipeline is missing or not valid.
    grael::RenderPipeline* getPipeline(bool depthTest, bool depthWrite, bool coverageAccumulate) const;
    // Pipelines missing or invalid, counted by waitForPipelineCreation.
    u32 failedPipelineCount() const { return failedCount; }
    // All eight failed: the GPU lacks something the renderer needs.
    bool ubershadersFailed() const { return failedCount == kPipelineCount; }

    std::unique_ptr<grael::RenderPipelineLayout> pipelineLayout;
    std::unique_ptr<grael::RenderPipeline> noiseAddPipeline;
    std::unique_ptr<grael::RenderPipeline> noiseSubtractPipeline;
    std::unique_ptr<grael::RenderPipeline> negativeNoisePipeline;

private:
    void startThreads(u32 threadCount);
    void createPipelinesOnThread(u32 list);

    PipelineFactory factory;
    std::array<RasterPipelineSetup, kPipelineCount> setups;
    std::array<std::unique_ptr<grael::RenderPipeline>, kPipelineCount> pipelines;
    std::vector<std::vector<u32>> jobLists;
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable firstPipelineCondition;
    bool firstPipelineDone = false;
    bool stopping = false; // the destructor runs: no further pipeline is begun
    // Pipelines done with, counted by the pipeline threads; all of them when no thread runs.
    std::atomic<u32> finishedCount{0};
    bool pipelinesCreated = false;
    u32 failedCount = 0;
    std::unique_ptr<grael::RenderShader> vertexShader;
    std::unique_ptr<grael::RenderShader> pixelShader;
};

} // namespace Prismo
