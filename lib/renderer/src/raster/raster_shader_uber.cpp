/*
 * Compiles the eight ubershader pipelines on worker threads while the constructing thread makes
 * the three noise pipelines. The device constructor builds the shaders, the layout and one setup
 * per pipeline; startThreads deals the pipeline indices out to the workers, and
 * createPipelinesOnThread stores each result in its own slot. The mutex guards the stop flag and
 * the gate that holds other threads back until pipeline 0 is done. The slots are written for
 * indices above 0 and read by getPipeline without a lock, so the owner must call
 * waitForPipelineCreation before asking for a pipeline.
 */
#include "raster/raster_shader_uber.h"

#include "platform/log.h"
#include "prismo/app/application_setup.h"

#include <grael/render_builders.h>

#include <algorithm>
#include <exception>

#include "shaders/descriptor_sets.h"
#include "shaders/gpu_formats.h"
#include "shaders/shader_library.h"
#include "prismo/shader_blobs.h"
#include "gpu/thread_support.h"

namespace Prismo {

namespace {

std::unique_ptr<grael::RenderPipeline> makeNoisePipeline(grael::RenderDevice* device,
                                                         const grael::RenderPipelineLayout* layout,
                                                         const grael::RenderShader* vertexShader,
                                                         const grael::RenderShader* pixelShader,
                                                         const grael::RenderMultisampling& multisampling,
                                                         bool highColor, grael::RenderBlendOperation op) {
    // A shader that could not be made gives a null pipeline instead of an error, so the
    // constructor can pass its shaders on unchecked.
    if (vertexShader == nullptr || pixelShader == nullptr) return nullptr;
    RasterPipelineSetup setup;
    setup.pipelineLayout = layout;
    setup.vertexShader = vertexShader;
    setup.pixelShader = pixelShader;
    setup.noDepthClip = true;
    setup.highColor = highColor;
    setup.multisampling = multisampling;
    grael::RenderGraphicsPipelineDesc desc = rasterPipelineDesc(setup);
    // With the depth test disabled the comparison is not consulted, so NEVER rejects no pixel
    // here.
    desc.depthFunction = grael::RenderComparisonFunction::NEVER;
    desc.depthEnabled = false;
    desc.depthWriteEnabled = false;
    // Colour moves by the noise; destination alpha stays.
    grael::RenderBlendDesc& blend = desc.renderTargetBlend[0];
    blend.blendEnabled = true;
    blend.srcBlend = grael::RenderBlend::ONE;
    blend.dstBlend = grael::RenderBlend::ONE;
    // Both factors are ONE, so ADD gives destination + source and REV_SUBTRACT gives destination -
    // source: 0.5 with noise 0.1 becomes 0.6 or 0.4.
    blend.blendOp = op;
    blend.srcBlendAlpha = grael::RenderBlend::ZERO;
    blend.dstBlendAlpha = grael::RenderBlend::ONE;
    blend.blendOpAlpha = grael::RenderBlendOperation::ADD;
    return device->createGraphicsPipeline(desc);
}

} // namespace

RasterShaderUber::RasterShaderUber(grael::RenderDevice* device, grael::RenderShaderFormat shaderFormat,
                                   const grael::RenderMultisampling& multisampling, const ShaderLibrary& library,
                                   u32 threadCount) {
    // For other formats the layout and the noise pipelines stay null too. failedCount stays 0, so
    // ubershadersFailed answers false although no pipeline exists.
    if (shaderFormat != grael::RenderShaderFormat::SPIRV && shaderFormat != grael::RenderShaderFormat::DXIL) {
        pipelinesCreated = true; // nothing to wait for: every getPipeline is null
        finishedCount.store(kPipelineCount, std::memory_order_release);
        return;
    }
    const bool ms = multisampling.sampleCount >= 2;
    vertexShader = createBlobShader(device, shaderFormat, "rasterUberVS");
    pixelShader = createBlobShader(device, shaderFormat, ms ? "rasterUberPSMS" : "rasterUberPS");

    const FramebufferRendererDescriptorSet frameSet(library, false);
    const TextureArrayDescriptorSet textureSet;
    const FramebufferParamsDescriptorSet framebufferSet;
    grael::PipelineLayoutBuilder builder;
    builder.begin(false, true);
    builder.addPushConstant({0, 0, 0, u32(sizeof(RasterParams)),
                             grael::RenderShaderStageFlag::VERTEX | grael::RenderShaderStageFlag::PIXEL});
    builder.add_descriptor_set(frameSet.descriptorSetDesc);
    // The same description is added twice on purpose: the layout has two separate texture sets of
    // one shape.
    builder.add_descriptor_set(textureSet.descriptorSetDesc);
    builder.add_descriptor_set(textureSet.descriptorSetDesc);
    builder.add_descriptor_set(framebufferSet.descriptorSetDesc);
    builder.end();
    pipelineLayout = builder.create(device);

    // The bits of the index choose the state: 1 is depth test, 2 depth write, 4 coverage
    // accumulation. Index 5 tests depth and accumulates coverage without writing depth.
    // getPipeline rebuilds the index with the same weights, so the two must change together.
    for (u32 i = 0; i < kPipelineCount; i++) {
        RasterPipelineSetup& s = setups[i];
        s.device = device;
        // The setups borrow raw pointers; the layout and both shaders must outlive the worker
        // threads that read them.
        s.pipelineLayout = pipelineLayout.get();
        s.vertexShader = vertexShader.get();
        s.pixelShader = pixelShader.get();
        s.blendsWithMemory = true;
        s.cullFront = false;
        s.noDepthClip = true;
        s.depthTest = (i & 1) != 0;
        s.depthWrite = (i & 2) != 0;
        s.coverageAccumulate = (i & 4) != 0;
        s.highColor = library.usesHDR;
        s.multisampling = multisampling;
    }
    if (vertexShader && pixelShader) {
        factory = RasterShader::createPipeline;
        startThreads(threadCount);
    } else {
        // No thread runs, so the count is filled in by hand or pipelinesFinished would stay false
        // for good. The slots stay null, and waitForPipelineCreation then reports eight failures.
        finishedCount.store(kPipelineCount, std::memory_order_release);
    }

    // The noise pipelines, while the pipeline threads run.
    auto add = createBlobShader(device, shaderFormat, "rasterNoiseAddPS");
    // The three noise pixel shaders are locals, released when the constructor returns; the vertex
    // shader is shared with the running workers.
    auto subtract = createBlobShader(device, shaderFormat, "rasterNoiseSubtractPS");
    auto negative = createBlobShader(device, shaderFormat, "rasterNegativeNoisePS");
    using Op = grael::RenderBlendOperation;
    noiseAddPipeline = makeNoisePipeline(device, pipelineLayout.get(), vertexShader.get(), add.get(), multisampling,
                                         library.usesHDR, Op::ADD);
    noiseSubtractPipeline = makeNoisePipeline(device, pipelineLayout.get(), vertexShader.get(), subtract.get(),
                                              multisampling, library.usesHDR, Op::REV_SUBTRACT);
    negativeNoisePipeline = makeNoisePipeline(device, pipelineLayout.get(), vertexShader.get(), negative.get(),
                                              multisampling, library.usesHDR, Op::REV_SUBTRACT);
}

RasterShaderUber::RasterShaderUber(const std::array<RasterPipelineSetup, kPipelineCount>& s, u32 threadCount,
                                   PipelineFactory f)
    : factory(std::move(f)), setups(s) {
    // Threads start in the constructor's body, after the factory, the setups and the
    // synchronisation members have been initialised.
    startThreads(threadCount);
}

RasterShaderUber::~RasterShaderUber() {
    // Nothing is reported for pipelines that were never made: nobody draws with them.
    {
        // Setting the flag under the mutex keeps a worker from missing it between testing its wait
        // condition and going to sleep.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    firstPipelineCondition.notify_all();
    // The workers use this object's members, so they must end before those are destroyed. After
    // waitForPipelineCreation the vector is empty and nothing is left to join.
    for (std::thread& t : threads) t.join();
}

void RasterShaderUber::startThreads(u32 threadCount) {
    // A count of 0 still gives one thread, and more than eight would leave threads without work.
    const u32 lists = std::clamp(threadCount, 1u, kPipelineCount);
    jobLists.assign(lists, {});
    // Round robin: three lists get {0,3,6}, {1,4,7} and {2,5}. Pipeline 0 thus always opens list
    // 0, which the gate in createPipelinesOnThread relies on. The lists are complete before a
    // thread starts, because the threads read them without a lock.
    for (u32 i = 0; i < kPipelineCount; i++) jobLists[i % lists].push_back(i);
    for (u32 k = 0; k < lists; k++)
        threads.emplace_back([this, k] {
            addCurrentThreadSignalStack();
            createPipelinesOnThread(k);
        });
}

void RasterShaderUber::createPipelinesOnThread(u32 list) {
    // List 0 must not wait here: it makes the pipeline the others wait for.
    if (list != 0) {
        // Pipeline 0 warms the driver's caches for the rest; wait until it is done,
        // whether it was built or not, so that a failure cannot hold the others.
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before sleeping, so a notification sent before this thread
        // arrived is not lost. A stop also wakes it, and the check in the loop below then returns.
        firstPipelineCondition.wait(lock, [this] { return firstPipelineDone || stopping; });
    }
    for (u32 index : jobLists[list]) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping) return;
        }
        std::unique_ptr<grael::RenderPipeline> created;
        // An exception that left the thread's function would end the program; caught here, it
        // costs one pipeline, whose slot stays null.
        try {
            created = factory(setups[index]);
        } catch (const std::exception& e) {
            platform::log_error("[Prismo] Ubershader pipeline %u: %s", index, e.what());
        } catch (...) {
            platform::log_error("[Prismo] Ubershader pipeline %u: unknown error", index);
        }
        if (index == 0) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                pipelines[0] = std::move(created);
                firstPipelineDone = true;
            }
            firstPipelineCondition.notify_all();
        } else {
            // No lock is needed: an index stands on exactly one list, so no two threads write the
            // same slot, and the owner reads after the join.
            pipelines[index] = std::move(created);
        }
        // Failures count as well. The release pairs with the acquire in pipelinesFinished, so
        // whoever reads the full count also sees the stored pipelines.
        finishedCount.fetch_add(1, std::memory_order_release);
    }
}

void RasterShaderUber::waitForPipelineCreation() {
    if (pipelinesCreated) return;
    for (std::thread& t : threads) t.join();
    threads.clear();
    jobLists.clear();
    // The shaders can go once the join has ended their last use by the workers. The setups still
    // hold the old pointers, so no further pipeline may be made from them.
    vertexShader.reset();
    pixelShader.reset();
    pipelinesCreated = true;
    failedCount = 0;
    for (const auto& p : pipelines)
        if (!p || !p->isValid()) failedCount++;
    if (failedCount != 0)
        platform::log_error(
            "[Prismo] %u of %u ubershader pipelines failed to compile; draws wait for their own shaders "
            "instead.",
            failedCount, kPipelineCount);
    // The game tells the player when the GPU lacks what every ubershader needs.
    if (failedCount == kPipelineCount) mark_ubershaders_failed();
}

grael::RenderPipeline* RasterShaderUber::getPipeline(bool depthTest, bool depthWrite, bool coverageAccumulate) const {
    // Depth test and coverage without depth write give 1 + 0 + 4 = 5, the setup with the same bits
    // in the constructor.
    const u32 index = (depthTest ? 1 : 0) + (depthWrite ? 2 : 0) + (coverageAccumulate ? 4 : 0);
    const auto& p = pipelines[index];
    return p && p->isValid() ? p.get() : nullptr;
}

} // namespace Prismo
