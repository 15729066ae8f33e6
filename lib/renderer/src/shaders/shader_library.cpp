/*
 * Makes the samplers and the fixed compute and full-screen pipelines of the renderer from shader
 * blobs found by name. Each of the two set-ups creates a Context on its stack, queues one closure
 * per pipeline in a ParallelBuilds and blocks in run() until all have ended. A closure describes
 * its descriptor sets, and the Context turns them into a layout, a shader and a pipeline stored in
 * a library member. A pipeline that comes out invalid is logged and counted instead of stopping
 * the set-up. The common set-up also creates the samplers, which its closures need first.
 */
#include "shaders/shader_library.h"

#include <grael/render_builders.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <exception>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "platform/thread_priority.h"
#include "shaders/descriptor_sets.h"
#include "shaders/gpu_formats.h"
#include "spirv/spirv_patch.h"
#include "prismo/shader_blobs.h"

namespace Prismo {

using grael::RenderFormat;

// The order of this table is a contract with createSamplerSet: the first nine entries are 3 * U
// mode + V mode, with wrap 0, mirror 1 and clamp 2, and the border sampler comes last. The index
// is not checked, so callers must stay below kCount.
std::unique_ptr<grael::RenderSampler>& SamplerSet::operator[](u32 index) {
    std::unique_ptr<grael::RenderSampler>* members[kCount] = {&wrapWrap,   &wrapMirror,   &wrapClamp,
                                                             &mirrorWrap, &mirrorMirror, &mirrorClamp,
                                                             &clampWrap,  &clampMirror,  &clampClamp,
                                                             &borderBorder};
    return *members[index];
}

const std::unique_ptr<grael::RenderSampler>& SamplerSet::operator[](u32 index) const {
    // Dropping const is harmless here because the other overload only picks a member and changes
    // nothing; the result is handed out as const again.
    return const_cast<SamplerSet&>(*this)[index];
}

void createSamplerSet(grael::RenderDevice* device, SamplerSet& set, grael::RenderFilter filter, bool anisotropy) {
    using Mode = grael::RenderTextureAddressMode;
    const Mode modes[3] = {Mode::WRAP, Mode::MIRROR, Mode::CLAMP};
    for (u32 i = 0; i < SamplerSet::kCount; i++) {
        grael::RenderSamplerDesc desc;
        desc.minFilter = filter;
        desc.magFilter = filter;
        // Set for the nearest filter too: texels inside a level are then picked singly, while
        // neighbouring mip levels are still blended.
        desc.mipmapMode = grael::RenderMipmapMode::LINEAR;
        // Index 5 gives modes[1] for U and modes[2] for V, so mirror and clamp, which is the
        // mirrorClamp entry of operator[]. Index 9 is past the 3 by 3 grid and takes the border
        // mode on both axes.
        desc.addressU = i < 9 ? modes[i / 3] : Mode::BORDER;
        desc.addressV = i < 9 ? modes[i % 3] : Mode::BORDER;
        desc.addressW = Mode::CLAMP;
        // A negative bias moves the choice towards the larger, more detailed mip levels, here by a
        // quarter of a level.
        desc.mipLODBias = -0.25f;
        desc.maxAnisotropy = 16;
        desc.anisotropyEnabled = anisotropy;
        desc.comparisonFunc = grael::RenderComparisonFunction::NEVER;
        desc.comparisonEnabled = false;
        desc.borderColor = grael::RenderBorderColor::OPAQUE_BLACK;
        desc.minLOD = 0.0f;
        // Leaves the mip level without an upper limit, so the texture's own level count decides.
        desc.maxLOD = FLT_MAX;
        desc.shaderVisibility = grael::RenderShaderVisibility::ALL;
        set[i] = device->createSampler(desc);
    }
}

namespace {

// Optional second source of DXIL, null until setDxilSource is called. It is atomic because shaders
// are created on several threads, which read it through prebuiltDxil.
std::atomic<DxilSource> g_dxilSource{nullptr};

} // namespace

void setDxilSource(DxilSource source) { g_dxilSource = source; }

// DXIL in the blob table wins; the installed source is asked only when the table has none for the
// name. The span is empty when no source is installed, so callers have to test for that. The bytes
// are not copied here.
std::span<const uint8_t> prebuiltDxil(std::string_view name) {
    const ShaderBlob* blob = findShaderBlob(name);
    if (blob != nullptr && blob->dxil != nullptr) return {blob->dxil, blob->dxilSize};
    // Loaded once, so that the pointer tested against null is the same one that is called even if
    // setDxilSource runs in between.
    const DxilSource source = g_dxilSource.load();
    return source != nullptr ? source(name) : std::span<const uint8_t>();
}

// Returns null when the name has no blob, when the blob lacks code for the format, or when the
// format is neither SPIR-V nor DXIL. Callers treat null as a failed pipeline.
std::unique_ptr<grael::RenderShader> createBlobShader(grael::RenderDevice* device, grael::RenderShaderFormat format,
                                                      std::string_view name) {
    const ShaderBlob* blob = findShaderBlob(name);
    // The entry point name comes from the blob, so a name without one cannot be built even if the
    // DXIL source knows it.
    if (blob == nullptr) return nullptr;
    if (format == grael::RenderShaderFormat::SPIRV && blob->spirv != nullptr)
        return device->createShader(blob->spirv, blob->spirvSize, blob->entryPoint, format);
    if (format == grael::RenderShaderFormat::DXIL) {
        const std::span<const uint8_t> dxil = prebuiltDxil(name);
        if (!dxil.empty()) return device->createShader(dxil.data(), dxil.size(), blob->entryPoint, format);
    }
    return nullptr;
}

namespace {

void reportFailure(const char* name) { platform::log_error("[Prismo] The %s pipeline failed to compile.", name); }

std::unique_ptr<grael::RenderShader> makeShader(grael::RenderDevice* device, grael::RenderShaderFormat format,
                                                const char* blobName) {
    return createBlobShader(device, format, blobName);
}

// Builds a layout from set descriptions that only need to live during this call, which lets
// callers keep them as locals. The sets are added in list order, so that order has to agree with
// the set numbers the shader uses.
std::unique_ptr<grael::RenderPipelineLayout> makeLayout(grael::RenderDevice* device,
                                                        std::initializer_list<const grael::DescriptorSetBuilder*> sets,
                                                        u32 pushSize, u32 pushStage) {
    grael::PipelineLayoutBuilder builder;
    builder.begin(false, false);
    // A push size of 0 means the shader has no push constants, and no range is declared for it.
    if (pushSize > 0) builder.addPushConstant({0, 0, 0, pushSize, pushStage});
    for (const grael::DescriptorSetBuilder* set : sets) builder.add_descriptor_set(set->descriptorSetDesc);
    builder.end();
    return builder.create(device);
}

// How a full-screen pipeline draws.
struct GraphicsState {
    RenderFormat colorFormat = RenderFormat::UNKNOWN;
    grael::RenderMultisampling multisampling;
    bool depthWrite = false; // D32_FLOAT, test always, writes on
    // Source alpha over the target. With source alpha 0.25, colour 0.8 over 0.4 gives 0.2 + 0.3 =
    // 0.5, and target alpha 0.5 becomes 0.25 + 0.375 = 0.625.
    bool composeBlend = false;
};

// Pipelines built side by side. Each build makes its own layout, shader and
// pipeline into its own member, and the driver compiles a pipeline when it is
// made, so the builds share nothing but the device; run() spreads them over a
// few threads (the caller's among them) and returns when all are done, so the
// members are complete as before. A build that throws has its exception
// rethrown by run(), after the others have finished.
class ParallelBuilds {
public:
    // Only stores the closure; nothing runs before run(). Whatever it captures by reference must
    // therefore stay alive until run() returns.
    void add(std::function<void()> build) { builds.push_back(std::move(build)); }

    void run() {
        const u32 hardware = platform::allowed_processor_count();
        // The caller counts as one of the threads: 20 builds on 4 allowed processors give 4, so 3
        // helpers are started. With 0 or 1 no helper is started and the caller does all the work.
        const size_t threadCount = std::min<size_t>({builds.size(), hardware, kMaxThreads});
        std::atomic<size_t> next{0};
        std::mutex failureMutex;
        std::exception_ptr failure;
        const auto work = [&] {
            // fetch_add hands each index to exactly one thread, in the order the builds were
            // added. A thread that finishes early simply takes the next one, so long builds do not
            // hold up a fixed share of the others.
            for (size_t i = next.fetch_add(1); i < builds.size(); i = next.fetch_add(1)) {
                try {
                    builds[i]();
                } catch (...) {
                    std::lock_guard lock(failureMutex);
                    // Only the first exception is kept; later ones are dropped. The loop goes on,
                    // so one throwing build does not keep the rest from being made.
                    if (!failure) failure = std::current_exception();
                }
            }
        };
        std::vector<std::thread> helpers;
        for (size_t t = 1; t < threadCount; t++) helpers.emplace_back(work);
        work();
        // After the joins no other thread touches failure, which is why it is read below without
        // the mutex.
        for (std::thread& helper : helpers) helper.join();
        // Cleared before the rethrow, so the closures and their captured references are gone on
        // both ways out.
        builds.clear();
        if (failure) std::rethrow_exception(failure);
    }

private:
    static constexpr size_t kMaxThreads = 8;
    std::vector<std::function<void()>> builds;
};

} // namespace

// What the builds of one set-up share. The device, the format and the vertex shader are fixed
// before the threads start and only read afterwards; the library's failure count is the part that
// changes, and failureMutex guards it.
struct ShaderLibrary::Context {
    ShaderLibrary& library;
    grael::RenderDevice* device;
    grael::RenderShaderFormat format;
    // Made once and used by every graphics() call of this Context. It must stay alive until the
    // last pipeline is created; if it is null, each graphics pipeline of the set-up is reported as
    // failed.
    std::unique_ptr<grael::RenderShader> fullScreenVS;
    std::mutex failureMutex; // builds run on several threads

    Context(ShaderLibrary& l, grael::RenderInterface* renderInterface, grael::RenderDevice* d)
        : library(l), device(d), format(renderInterface->getCapabilities().shaderFormat) {
        fullScreenVS = makeShader(device, format, "fullScreenVS");
    }

    // The lock covers both the log line and the increment, since several builds may fail at the
    // same moment.
    void check(const char* name, FixedPipeline& p) {
        if (!p.isValid()) {
            std::lock_guard lock(failureMutex);
            reportFailure(name);
            library.failedPipelineCount++;
        }
    }

    void compute(const char* name, FixedPipeline& p, const char* blob,
                 std::initializer_list<const grael::DescriptorSetBuilder*> sets, u32 pushSize, u32 gx, u32 gy,
                 u32 gz) {
        p.pipelineLayout = makeLayout(device, sets, pushSize, grael::RenderShaderStageFlag::COMPUTE);
        // Drops the pipeline of an earlier set-up, so that when the shader is missing the member
        // holds no pipeline and check() reports it instead of accepting the old one.
        p.pipeline.reset();
        // The shader is needed only while the pipeline is created and is released when this method
        // returns.
        auto shader = makeShader(device, format, blob);
        if (shader) {
            grael::RenderComputePipelineDesc desc;
            desc.pipelineLayout = p.pipelineLayout.get();
            desc.computeShader = shader.get();
            desc.threadGroupSizeX = gx;
            desc.threadGroupSizeY = gy;
            desc.threadGroupSizeZ = gz;
            p.pipeline = device->createComputePipeline(desc);
        }
        check(name, p);
    }

    // Tries the normal build first, then hands the result to recreateWithoutStorageFormat, which
    // does nothing if the pipeline is already valid. The layout from the first attempt is reused
    // by the second.
    void computeWithFallback(const char* name, FixedPipeline& p, const char* blob,
                             std::initializer_list<const grael::DescriptorSetBuilder*> sets, u32 pushSize) {
        // The group size is fixed at 8 by 8 by 1 because the retry sets the same numbers itself;
        // changing one place means changing both.
        compute(name, p, blob, sets, pushSize, 8, 8, 1);
        const ShaderBlob* module = findShaderBlob(blob);
        if (module != nullptr)
            recreateWithoutStorageFormat(device, format, name, p, module->spirv, module->spirvSize);
    }

    // Pairs the shared full-screen vertex shader with one pixel shader and one colour target. The
    // state's format and sample count must match the target that is drawn into, and push constants
    // are visible to the pixel stage only.
    void graphics(const char* name, FixedPipeline& p, const char* blob,
                  std::initializer_list<const grael::DescriptorSetBuilder*> sets, u32 pushSize,
                  const GraphicsState& state) {
        p.pipelineLayout = makeLayout(device, sets, pushSize, grael::RenderShaderStageFlag::PIXEL);
        p.pipeline.reset();
        auto pixelShader = makeShader(device, format, blob);
        if (pixelShader && fullScreenVS) {
            grael::RenderGraphicsPipelineDesc desc;
            desc.pipelineLayout = p.pipelineLayout.get();
            desc.vertexShader = fullScreenVS.get();
            desc.pixelShader = pixelShader.get();
            desc.depthClipEnabled = false;
            desc.multisampling = state.multisampling;
            desc.primitiveTopology = grael::RenderPrimitiveTopology::TRIANGLE_LIST;
            desc.cullMode = grael::RenderCullMode::NONE;
            desc.frontFace = grael::RenderFrontFace::CLOCKWISE;
            desc.renderTargetFormat[0] = state.colorFormat;
            desc.renderTargetCount = 1;
            if (state.composeBlend) {
                grael::RenderBlendDesc& blend = desc.renderTargetBlend[0];
                blend.blendEnabled = true;
                blend.srcBlend = grael::RenderBlend::SRC_ALPHA;
                blend.dstBlend = grael::RenderBlend::INV_SRC_ALPHA;
                blend.blendOp = grael::RenderBlendOperation::ADD;
                // Alpha uses ONE where colour uses the source alpha, so that coverage adds up
                // instead of being multiplied by itself.
                blend.srcBlendAlpha = grael::RenderBlend::ONE;
                blend.dstBlendAlpha = grael::RenderBlend::INV_SRC_ALPHA;
                blend.blendOpAlpha = grael::RenderBlendOperation::ADD;
            }
            if (state.depthWrite) {
                desc.depthEnabled = true;
                desc.depthWriteEnabled = true;
                // Depth is written only while the depth test is enabled, so the test is switched
                // on with a comparison that passes every pixel.
                desc.depthFunction = grael::RenderComparisonFunction::ALWAYS;
                desc.depthTargetFormat = RenderFormat::D32_FLOAT;
            }
            p.pipeline = device->createGraphicsPipeline(desc);
        }
        check(name, p);
    }
};

ShaderLibrary::ShaderLibrary(bool hdr, bool hardwareResolve) : usesHDR(hdr), usesHardwareResolve(hardwareResolve) {}

ShaderLibrary::~ShaderLibrary() = default;

// The single place that decides the colour format, so the pipelines drawing to these targets in
// both set-ups agree: 16 bits per channel with HDR, 8 without.
RenderFormat ShaderLibrary::targetFormat() const {
    return usesHDR ? RenderFormat::R16G16B16A16_UNORM : RenderFormat::R8G8B8A8_UNORM;
}

// Both set-ups build their pipelines on a few threads (ParallelBuilds) and
// return when every one is built or has failed, as a build in order did.
void ShaderLibrary::setupCommonShaders(grael::RenderInterface* renderInterface, grael::RenderDevice* device) {
    // The samplers have to come first: the video interface closures below read sampler pointers at
    // the moment they are added.
    createSamplerSet(device, nearestSamplers, grael::RenderFilter::NEAREST, false);
    createSamplerSet(device, linearSamplers, grael::RenderFilter::LINEAR, true);

    // The closures refer to this Context and to the two states below, so all of them must be
    // declared before the builds and outlive run().
    Context c(*this, renderInterface, device);
    const GraphicsState oneSample{targetFormat(), {}, false, false};
    GraphicsState swapChain;
    swapChain.colorFormat = RenderFormat::B8G8R8A8_UNORM;

    ParallelBuilds builds;
    builds.add([&] {
        // The set is built inside the closure, on the thread that runs it, so no two builds share
        // a description.
        FilterDescriptorSet set(*this);
        c.compute("bicubicScaling", bicubicScaling, "bicubicScalingCS", {&set}, 16, 8, 8, 1);
    });
    builds.add([&] {
        grael::TwoBindingDescriptorSet set(nullptr);
        c.compute("boxFilter", boxFilter, "boxFilterCS", {&set}, 24, 8, 8, 1);
    });
    builds.add([&] {
        grael::TwoBindingDescriptorSet set(nullptr);
        c.compute("bloom", bloom, "bloomCS", {&set}, 20, 8, 8, 1);
    });
    builds.add([&] {
        ComposeDescriptorSet set(*this);
        GraphicsState state;
        // Compose draws to a 32-bit float target whether HDR is on or not, so it does not use
        // targetFormat().
        state.colorFormat = RenderFormat::R32G32B32A32_FLOAT;
        state.composeBlend = true;
        c.graphics("compose", compose, "composePS", {&set}, 0, state);
    });
    // No sets and no push constants: the layout is empty and the shader runs with a group of one.
    builds.add([&] { c.compute("idle", idle, "idleCS", {}, 0, 1, 1, 1); });
    builds.add([&] {
        FbChangesClearDescriptorSet set;
        c.compute("fbChangesClear", fbChangesClear, "fbChangesClearCS", {&set}, 0, 1, 1, 1);
    });
    // One build per pipeline, each with its own descriptor set descriptions.
    const auto fbReadAny = [&](const char* name, FixedPipeline& p, const char* blob) {
        // The build runs after this helper has returned, so the pipeline is captured as a pointer
        // to the library member and the names as pointers to string literals. Only the Context is
        // held by reference.
        builds.add([&c, name, target = &p, blob] {
            FbReadAnyDescriptorSet input;
            FbChangesDescriptorSet changes;
            c.computeWithFallback(name, *target, blob, {&input, &changes}, sizeof(FbCommonCB));
        });
    };
    fbReadAny("fbReadAnyChanges", fbReadAnyChanges, "fbReadAnyChangesCS");
    fbReadAny("fbReadAnyFull", fbReadAnyFull, "fbReadAnyFullCS");
    builds.add([&] {
        FbReinterpretDescriptorSet set;
        c.compute("fbReinterpret", fbReinterpret, "fbReinterpretCS", {&set}, 52, 8, 8, 1);
    });
    const auto fbWrite = [&](const char* name, FixedPipeline& p, const char* blob) {
        // Captures follow the same rule as in fbReadAny. The two sets keep the order buffer, then
        // texture, for all three write shaders.
        builds.add([&c, name, target = &p, blob] {
            FbWriteBufferDescriptorSet buffer;
            FbWriteTextureDescriptorSet texture;
            c.computeWithFallback(name, *target, blob, {&buffer, &texture}, sizeof(FbCommonCB));
        });
    };
    fbWrite("fbWriteColor", fbWriteColor, "fbWriteColorCS");
    fbWrite("fbWriteDepth", fbWriteDepth, "fbWriteDepthCS");
    fbWrite("fbWriteDepthMS", fbWriteDepthMS, "fbWriteDepthMSCS");
    builds.add([&] {
        FilterDescriptorSet set(*this);
        c.compute("gaussianFilterRGB3x3", gaussianFilterRGB3x3, "gaussianFilterRGB3x3CS", {&set}, 16, 8, 8, 1);
    });
    builds.add([&] {
        HistogramAverageDescriptorSet set;
        c.compute("histogramAverage", histogramAverage, "histogramAverageCS", {&set}, 20, 8, 8, 1);
    });
    builds.add([&] {
        HistogramClearDescriptorSet set;
        c.compute("histogramClear", histogramClear, "histogramClearCS", {&set}, 0, 8, 8, 1);
    });
    builds.add([&] {
        HistogramSetDescriptorSet set;
        c.compute("histogramSet", histogramSet, "histogramSetCS", {&set}, 4, 1, 1, 1);
    });
    builds.add([&] {
        LuminanceHistogramDescriptorSet set;
        c.compute("luminanceHistogram", luminanceHistogram, "luminanceHistogramCS", {&set}, 16, 8, 8, 1);
    });
    builds.add([&] {
        RSPModifyDescriptorSet set;
        // The buffer shaders of this group use groups of 64 in one dimension, unlike the 8 by 8
        // groups of the image filters. These numbers have to equal the group size declared in the
        // shader.
        c.compute("rspModify", rspModify, "rspModifyCS", {&set}, 4, 64, 1, 1);
    });
    builds.add([&] {
        RSPProcessDescriptorSet set;
        c.compute("rspProcess", rspProcess, "rspProcessCS", {&set}, 16, 64, 1, 1);
    });
    builds.add([&] {
        RSPSmoothNormalDescriptorSet set;
        c.compute("rspSmoothNormal", rspSmoothNormal, "rspSmoothNormalCS", {&set}, 8, 64, 1, 1);
    });
    builds.add([&] {
        RSPWorldDescriptorSet set;
        c.compute("rspWorld", rspWorld, "rspWorldCS", {&set}, 16, 64, 1, 1);
    });
    builds.add([&] {
        TextureCopyDescriptorSet set;
        c.graphics("textureCopy", textureCopy, "textureCopyPS", {&set}, 16, oneSample);
    });
    builds.add([&] {
        grael::TwoBindingDescriptorSet set(nullptr);
        c.compute("textureDecode", textureDecode, "textureDecodeCS", {&set}, 32, 8, 8, 1);
    });
    const auto videoInterface = [&](const char* name, FixedPipeline& p, const char* blob, SamplerSet& border) {
        // The border sampler is fetched now, not when the build runs, and the clamp sampler is
        // always the linear one. Both are owned by the library and must outlive the descriptor
        // set.
        builds.add([&, name, target = &p, blob, sampler = border.borderBorder.get()] {
            grael::TwoSamplerDescriptorSet set(sampler, linearSamplers.clampClamp.get());
            c.graphics(name, *target, blob, {&set}, 36, swapChain);
        });
    };
    // The nearest and linear variants use the same pixel shader and differ only in the border
    // sampler placed in their set; the pixel variants have a shader of their own. The plain group
    // repeats this with its own two shaders.
    videoInterface("videoInterfaceNearest", videoInterfaceNearest, "videoInterfacePS", nearestSamplers);
    videoInterface("videoInterfaceLinear", videoInterfaceLinear, "videoInterfacePS", linearSamplers);
    videoInterface("videoInterfacePixel", videoInterfacePixel, "videoInterfacePixelPS", linearSamplers);
    videoInterface("videoInterfaceNearestPlain", videoInterfaceNearestPlain, "videoInterfacePlainPS", nearestSamplers);
    videoInterface("videoInterfaceLinearPlain", videoInterfaceLinearPlain, "videoInterfacePlainPS", linearSamplers);
    videoInterface("videoInterfacePixelPlain", videoInterfacePixelPlain, "videoInterfacePixelPlainPS",
                   linearSamplers);
    // Blocks until every closure has ended, which is what makes the references to the locals above
    // valid. An exception from a build leaves the set-up from here.
    builds.run();
}

void ShaderLibrary::setupMultisamplingShaders(grael::RenderInterface* renderInterface, grael::RenderDevice* device,
                                              const grael::RenderMultisampling& multisampling) {
    // A new Context creates the full-screen vertex shader again, so this set-up does not depend on
    // objects left by the common one.
    Context c(*this, renderInterface, device);
    const u32 count = multisampling.sampleCount;
    const bool multisampled = count == 2 || count == 4 || count == 8;
    // Picks the shader variant: a count of 4 gives rtCopyDepthToColorMS4PS. For counts without a
    // variant the value falls through to 8 but is not used, because the names are put together
    // only when multisampled is true.
    const char* suffix = count == 2 ? "2" : count == 4 ? "4" : "8";
    const GraphicsState oneSample{targetFormat(), {}, false, false};
    const GraphicsState oneSampleDepth{targetFormat(), {}, true, false};
    const GraphicsState configured{targetFormat(), multisampling, false, false};
    const GraphicsState configuredDepth{targetFormat(), multisampling, true, false};
    const GraphicsState configuredBlend{targetFormat(), multisampling, false, true};

    ParallelBuilds builds;
    // The framebuffer renderer's debug shader is the largest: first, so that the
    // others fill the remaining threads around it.
    builds.add([&] {
        FramebufferRendererDescriptorSet frame(*this, device->getCapabilities().raytracing);
        TextureArrayDescriptorSet textures;
        FramebufferParamsDescriptorSet params;
        // The texture array description is passed twice because the layout has two sets of the
        // same shape, at positions 1 and 2.
        c.graphics("debug", debug, "debugPS", {&frame, &textures, &textures, &params}, 0, configuredBlend);
    });
    builds.add([&] {
        FbChangesDrawDescriptorSet set;
        c.graphics("fbChangesDrawColor", fbChangesDrawColor, "fbChangesDrawColorPS", {&set}, 8, configured);
    });
    builds.add([&] {
        FbChangesDrawDescriptorSet set;
        c.graphics("fbChangesDrawDepth", fbChangesDrawDepth, "fbChangesDrawDepthPS", {&set}, 8, configuredDepth);
    });
    builds.add([&] {
        TextureCopyDescriptorSet set;
        // The plain copies are built for any sample count and always draw with one sample, so they
        // do not follow the configured record.
        c.graphics("rtCopyDepthToColor", rtCopyDepthToColor, "rtCopyDepthToColorPS", {&set}, 4, oneSample);
    });
    builds.add([&] {
        TextureCopyDescriptorSet set;
        c.graphics("rtCopyColorToDepth", rtCopyColorToDepth, "rtCopyColorToDepthPS", {&set}, 4, oneSampleDepth);
    });
    // The multisampled variants exist for 2, 4 and 8 samples; with another count
    // they keep the pipeline they had and only get a new layout.
    if (multisampled) {
        builds.add([&] {
            TextureCopyDescriptorSet set;
            // The string is a local of the closure and stays alive through the graphics() call
            // that reads its characters.
            const std::string blob = std::string("rtCopyDepthToColorMS") + suffix + "PS";
            c.graphics("rtCopyDepthToColorMS", rtCopyDepthToColorMS, blob.c_str(), {&set}, 4, configured);
        });
        builds.add([&] {
            TextureCopyDescriptorSet set;
            const std::string blob = std::string("rtCopyColorToDepthMS") + suffix + "PS";
            c.graphics("rtCopyColorToDepthMS", rtCopyColorToDepthMS, blob.c_str(), {&set}, 4, configuredDepth);
        });
        builds.add([&] {
            TextureCopyDescriptorSet set;
            const std::string blob = std::string("textureResolve") + suffix + "PS";
            // The sample count only chooses the shader here; the pipeline itself draws with one
            // sample per pixel, as its output is the resolved image.
            c.graphics("textureResolve", textureResolve, blob.c_str(), {&set}, 16, oneSample);
        });
    } else {
        TextureCopyDescriptorSet set;
        // These two layouts are made directly on the calling thread, before run() starts any
        // helper.
        rtCopyDepthToColorMS.pipelineLayout = makeLayout(device, {&set}, 4, grael::RenderShaderStageFlag::PIXEL);
        rtCopyColorToDepthMS.pipelineLayout = makeLayout(device, {&set}, 4, grael::RenderShaderStageFlag::PIXEL);
    }
    builds.add([&] {
        PostProcessDescriptorSet set(*this);
        c.graphics("postProcess", postProcess, "postProcessPS", {&set}, 0, configuredBlend);
    });
    const auto vertexTestZ = [&](const char* name, FixedPipeline& p, const char* blob) {
        // The two variants share their sets, push size and group size and differ only in the
        // shader. Both are built whatever the sample count is.
        builds.add([&c, name, target = &p, blob] {
            RSPVertexTestZDescriptorSet set;
            FramebufferParamsDescriptorSet params;
            c.compute(name, *target, blob, {&set, &params}, 24, 1, 1, 1);
        });
    };
    vertexTestZ("rspVertexTestZ", rspVertexTestZ, "rspVertexTestZCS");
    vertexTestZ("rspVertexTestZMS", rspVertexTestZMS, "rspVertexTestZMSCS");
    builds.run();
    // Recorded only after run() has returned normally; if a build threw, the previous count stays.
    multisamplingSampleCount = count;
}

// Second attempt for a compute pipeline that failed: the SPIR-V is rewritten without storage
// formats and compiled against the layout already in the pipeline. It returns at once for other
// shader formats, for a valid pipeline or for a null module, so it can be called after every
// build.
void recreateWithoutStorageFormat(grael::RenderDevice* device, grael::RenderShaderFormat shaderFormat,
                                  const char* name, FixedPipeline& pipeline, const u32* spirvModule, u64 size) {
    if (shaderFormat != grael::RenderShaderFormat::SPIRV || pipeline.isValid() || spirvModule == nullptr) return;
    // The size is in bytes and the span counts 32-bit words: 4096 bytes are 1024 words. The
    // patched copy is multiplied back to bytes for createShader.
    const std::vector<u32> words = spirv::withoutStorageFormat(std::span<const u32>(spirvModule, size / 4));
    // The entry point is fixed here and not read from the blob, so a module passed in must name
    // its entry CSMain.
    auto shader = device->createShader(words.data(), words.size() * 4, "CSMain", shaderFormat);
    grael::RenderComputePipelineDesc desc;
    desc.pipelineLayout = pipeline.pipelineLayout.get();
    desc.computeShader = shader.get();
    desc.threadGroupSizeX = 8;
    desc.threadGroupSizeY = 8;
    desc.threadGroupSizeZ = 1;
    pipeline.pipeline = device->createComputePipeline(desc);
    // The outcome is logged in both cases, so a successful retry also leaves a line in the error
    // log.
    platform::log_error("[Prismo] The %s pipeline %s without a storage format.", name,
                        pipeline.isValid() ? "compiled" : "also failed to compile");
}

} // namespace Prismo
