/*
 * Draws the finished video image to the output with one three-vertex draw, optionally adding bloom
 * made by compute passes beforehand. renderBloom sets the bloom strength and creates the two
 * textures that render binds, so it has to run before render even when bloom is off.
 * computeOutputRect decides where the image lands, and the two global settings choose the bloom
 * strength and the screen filter.
 */
#include "prismo/passes/vi_renderer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "shaders/gpu_formats.h"
#include "shaders/shader_library.h"

namespace Prismo {

namespace {

// Relaxed order is enough for both settings, since each is a single number and no other data is
// published through it.
std::atomic<int> g_screenFilter{0};
std::atomic<int> g_bloom{0};

// The storage and unordered access flags let the bloom shader write into the texture; the float
// format can hold values above 1 between passes.
std::unique_ptr<grael::RenderTexture> makeBloomTexture(grael::RenderDevice* device, u32 width, u32 height,
                                                       const char* name) {
    grael::RenderTextureDesc desc;
    desc.dimension = grael::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.format = grael::RenderFormat::R16G16B16A16_FLOAT;
    desc.flags = grael::RenderTextureFlag::STORAGE | grael::RenderTextureFlag::UNORDERED_ACCESS;
    auto texture = device->createTexture(desc);
    texture->setName(name);
    return texture;
}

// A swap chain takes precedence; the explicit output size counts only when there is none.
void outputSize(const VIRenderParams& p, u32& w, u32& h) {
    w = p.swapChain != nullptr ? p.swapChain->getWidth() : p.outputWidth;
    h = p.swapChain != nullptr ? p.swapChain->getHeight() : p.outputHeight;
}

} // namespace

// Modes are stored unchecked and sorted out where they are used: render raises a negative filter
// to 0, and renderBloom treats a bloom mode other than 1 or 2 as off.
void setScreenFilterMode(int mode) { g_screenFilter.store(mode, std::memory_order_relaxed); }
int screenFilterMode() { return g_screenFilter.load(std::memory_order_relaxed); }
void setBloomMode(int mode) { g_bloom.store(mode, std::memory_order_relaxed); }
int bloomMode() { return g_bloom.load(std::memory_order_relaxed); }

VIRenderer::VIRenderer() = default;

VIRenderer::~VIRenderer() {
    for (auto& set : bloomPassSets) set.reset();
    bloomSmallTexture.reset();
    bloomSmallTempTexture.reset();
    bloomLargeTexture.reset();
    bloomLargeTempTexture.reset();
    descriptorSet.reset();
}

// Scales the image to the largest size that fits the output without distortion and centres it. For
// 320x240 at scale 1 on a 1920x1080 output, k is 1080 / 240 = 4.5, so the uncropped image spans x
// from 240 to 1680 and the full height.
void VIRenderer::computeOutputRect(u32 outputWidth, u32 outputHeight, const VI& vi, const float resolutionScale[2],
                                   u32 downsampleMultiplier, bool removeBlackBorders, grael::RenderViewport& viewport,
                                   grael::RenderRect& scissor) {
    float sx = 320.0f, sy = 240.0f;
    // Without this the fit is based on a fixed 320x240 frame, whatever the framebuffer's size;
    // with it, the framebuffer's own size fills the output.
    if (removeBlackBorders) {
        u32 w = 0, h = 0;
        vi.framebufferSize(w, h);
        sx = static_cast<float>(w);
        sy = static_cast<float>(h);
    }
    const float divisor = static_cast<float>(std::max(downsampleMultiplier, 1u));
    const float vx = sx * resolutionScale[0] / divisor, vy = sy * resolutionScale[1] / divisor;
    const float W = static_cast<float>(outputWidth), H = static_cast<float>(outputHeight);
    // Picks the smaller of the two scales: a relatively wider output is limited by its height,
    // otherwise the width decides.
    const float k = (vx / vy < W / H) ? H / vy : W / vx;
    float crop[4];
    vi.cropRect(crop);
    // The crop is an origin and a size in fractions of the image; {0, 0, 1, 1} keeps it whole.
    // Edges are measured from the image centre and then moved to the output centre, so a crop cuts
    // the picture without changing its scale.
    const float c0x = (crop[0] * vx - vx / 2) * k + W / 2, c0y = (crop[1] * vy - vy / 2) * k + H / 2;
    const float c1x = ((crop[0] + crop[2]) * vx - vx / 2) * k + W / 2;
    const float c1y = ((crop[1] + crop[3]) * vy - vy / 2) * k + H / 2;
    // The viewport takes a size and keeps fractions, while the scissor takes right and bottom
    // edges rounded to whole pixels.
    viewport = {c0x, c0y, c1x - c0x, c1y - c0y, 0.0f, 1.0f};
    scissor = {static_cast<s32>(std::lround(c0x)), static_cast<s32>(std::lround(c0y)),
               static_cast<s32>(std::lround(c1x)), static_cast<s32>(std::lround(c1y))};
}

void VIRenderer::computeOutputRect(grael::RenderSwapChain* swapChain, const VI& vi, const float resolutionScale[2],
                                   u32 downsampleMultiplier, bool removeBlackBorders, grael::RenderViewport& viewport,
                                   grael::RenderRect& scissor) {
    computeOutputRect(swapChain->getWidth(), swapChain->getHeight(), vi, resolutionScale, downsampleMultiplier,
                      removeBlackBorders, viewport, scissor);
}

// Shrinks the image into the small texture, filters it through the temporary one and back, then
// repeats this at half that size in the large texture. Both results end in the textures render
// samples, not in the temporaries.
void VIRenderer::renderBloom(const VIRenderParams& p) {
    grael::RenderCommandList& list = *p.commandList;
    u32 viWidth = 0, viHeight = 0;
    p.vi->framebufferSize(viWidth, viHeight);
    const u32 divisor = std::max(p.downsampleMultiplier, 1u);
    // The part of the source texture that holds the image, at least 1 and at most the texture's
    // size. A 320x240 framebuffer at scale 4 with divisor 2 gives 640x480.
    u32 w0 = static_cast<u32>(viWidth * p.resolutionScale[0] / divisor);
    u32 h0 = static_cast<u32>(viHeight * p.resolutionScale[1] / divisor);
    w0 = std::min(w0 < 2 ? 1u : w0, p.textureWidth);
    h0 = std::min(h0 < 2 ? 1u : h0, p.textureHeight);
    // Read once, so that both comparisons below see the same setting.
    const int mode = bloomMode();
    bloomStrength = mode == 1 ? 0.6f : mode == 2 ? 1.2f : 0.0f;

    // With bloom off the sizes stay 1x1: render binds both textures regardless, so they have to
    // exist.
    u32 w1 = 1, h1 = 1, w2 = 1, h2 = 1;
    if (bloomStrength > 0 && h0 > 0) {
        // The height is capped at 240 and never enlarged, and the width follows the aspect ratio,
        // rounded to nearest. An image of 1280x960 gives 320x240 here and 160x120 for the second
        // size.
        h1 = std::min(h0, 240u);
        w1 = std::max(static_cast<u32>(std::trunc(static_cast<float>(w0) * static_cast<float>(h1) /
                                                      static_cast<float>(h0) +
                                                  0.5f)),
                      1u);
        w2 = std::max(w1 / 2, 1u);
        h2 = std::max(h1 / 2, 1u);
    }
    // Textures are remade only when the size changes. The assignment destroys the old one at once,
    // so command lists that used it must have finished.
    if (!bloomSmallTexture || bloomSmallWidth != w1 || bloomSmallHeight != h1) {
        bloomSmallTexture = makeBloomTexture(p.device, w1, h1, "VI Bloom");
        bloomSmallTempTexture = makeBloomTexture(p.device, w1, h1, "VI Bloom Temp");
        bloomSmallWidth = w1;
        bloomSmallHeight = h1;
    }
    if (!bloomLargeTexture || bloomLargeWidth != w2 || bloomLargeHeight != h2) {
        bloomLargeTexture = makeBloomTexture(p.device, w2, h2, "VI Bloom");
        bloomLargeTempTexture = makeBloomTexture(p.device, w2, h2, "VI Bloom Temp");
        bloomLargeWidth = w2;
        bloomLargeHeight = h2;
    }

    if (bloomStrength > 0) {
        // Each pass has its own set because all six dispatches go into one list: a single set
        // rewritten between them could leave earlier dispatches with the bindings of the last. The
        // sets are created at first use and kept.
        for (auto& set : bloomPassSets)
            if (!set) set = std::make_unique<grael::TwoBindingDescriptorSet>(p.device);
        const FixedPipeline& pipeline = p.shaderLibrary->bloom;
        list.setPipeline(pipeline.pipeline.get());
        list.setComputePipelineLayout(pipeline.pipelineLayout.get());
        struct Pass {
            grael::RenderTexture* source;
            u32 sw, sh;
            grael::RenderTexture* destination;
            u32 dw, dh;
            u32 mode;
        };
        // Order matters, as each pass after the first reads what the one before it wrote. The
        // fourth starts from the filtered small texture, not from the source.
        const Pass passes[6] = {
            {p.texture, w0, h0, bloomSmallTexture.get(), w1, h1, 0},
            {bloomSmallTexture.get(), w1, h1, bloomSmallTempTexture.get(), w1, h1, 2},
            {bloomSmallTempTexture.get(), w1, h1, bloomSmallTexture.get(), w1, h1, 3},
            {bloomSmallTexture.get(), w1, h1, bloomLargeTexture.get(), w2, h2, 1},
            {bloomLargeTexture.get(), w2, h2, bloomLargeTempTexture.get(), w2, h2, 2},
            {bloomLargeTempTexture.get(), w2, h2, bloomLargeTexture.get(), w2, h2, 3},
        };
        for (u32 i = 0; i < 6; i++) {
            const Pass& pass = passes[i];
            grael::TwoBindingDescriptorSet& set = *bloomPassSets[i];
            set.descriptorSet->setTexture(set.textureIndex, pass.source, grael::RenderTextureLayout::SHADER_READ);
            set.descriptorSet->setTexture(set.readWriteTextureIndex, pass.destination,
                                          grael::RenderTextureLayout::GENERAL);
            // Makes the previous pass's writes visible to this one and moves both textures into
            // the layouts their bindings declare.
            const grael::RenderTextureBarrier barriers[2] = {{pass.source, grael::RenderTextureLayout::SHADER_READ},
                                                            {pass.destination, grael::RenderTextureLayout::GENERAL}};
            list.barriers(grael::RenderBarrierStage::COMPUTE, nullptr, 0, barriers, 2);
            const BloomCB constants{{s32(pass.sw), s32(pass.sh)}, {s32(pass.dw), s32(pass.dh)}, pass.mode};
            list.setComputePushConstants(0, &constants);
            list.setComputeDescriptorSet(set.descriptorSet.get(), 0);
            // One group per started 8x8 tile of the destination: 320x240 takes 40x30 groups.
            list.dispatch((pass.dw + 7) / 8, (pass.dh + 7) / 8, 1);
        }
    }
    // Runs with bloom off too, because the 1x1 textures must also be in the layout that render
    // declares for them.
    const grael::RenderTextureBarrier done[2] = {{bloomSmallTexture.get(), grael::RenderTextureLayout::SHADER_READ},
                                                 {bloomLargeTexture.get(), grael::RenderTextureLayout::SHADER_READ}};
    list.barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, done, 2);
}

void VIRenderer::render(const VIRenderParams& p) {
    const ShaderLibrary& library = *p.shaderLibrary;
    const grael::RenderSampler* sampler = library.linearSamplers.borderBorder.get();
    const bool gammaOn = (p.vi->status & 8) != 0;
    // Read once: the setting may change on another thread, and the pipeline and
    // the constants must agree on it.
    const u32 filter = static_cast<u32>(std::max(screenFilterMode(), 0));
    // Without a screen filter, bloom or gamma, the shader of the unfiltered path alone.
    const bool plain = filter == 0 && bloomStrength <= 0.0f && !gammaOn;
    // Linear is the default for filtering values other than 0 and 2. Value 2 swaps the pipeline
    // but keeps the linear sampler; only 0 changes both.
    const FixedPipeline* pipeline = plain ? &library.videoInterfaceLinearPlain : &library.videoInterfaceLinear;
    if (p.filtering == 0) {
        sampler = library.nearestSamplers.borderBorder.get();
        pipeline = plain ? &library.videoInterfaceNearestPlain : &library.videoInterfaceNearest;
    } else if (p.filtering == 2) {
        pipeline = plain ? &library.videoInterfacePixelPlain : &library.videoInterfacePixel;
    }
    // The sampler is fixed when the set is built, so a different one needs a new set. Switching
    // between filtering 1 and 2 keeps the set, since both use the same sampler.
    if (!descriptorSet || descriptorSetSampler != sampler) {
        descriptorSet =
            std::make_unique<grael::TwoSamplerDescriptorSet>(sampler, library.linearSamplers.clampClamp.get(), p.device);
        descriptorSetSampler = sampler;
    }
    grael::RenderDescriptorSet& set = *descriptorSet->descriptorSet;
    // Written on every call, as the source can differ and renderBloom may have replaced its
    // textures since the last one.
    set.setTexture(descriptorSet->firstTextureIndex, p.texture, grael::RenderTextureLayout::SHADER_READ);
    set.setTexture(descriptorSet->secondTextureIndex, bloomSmallTexture.get(), grael::RenderTextureLayout::SHADER_READ);
    set.setTexture(descriptorSet->thirdTextureIndex, bloomLargeTexture.get(), grael::RenderTextureLayout::SHADER_READ);

    u32 W = 0, H = 0;
    outputSize(p, W, H);
    grael::RenderViewport viewport;
    grael::RenderRect scissor;
    computeOutputRect(W, H, *p.vi, p.resolutionScale, p.downsampleMultiplier, p.removeBlackBorders, viewport, scissor);

    u32 viWidth = 0, viHeight = 0;
    p.vi->framebufferSize(viWidth, viHeight);
    const float divisor = static_cast<float>(std::max(p.downsampleMultiplier, 1u));
    VideoInterfaceCB constants;
    // The image's size inside the texture, which may be smaller than the texture itself. Unlike
    // the sizes in renderBloom, it keeps its fraction and is not capped.
    constants.videoResolution[0] = viWidth * p.resolutionScale[0] / divisor;
    constants.videoResolution[1] = viHeight * p.resolutionScale[1] / divisor;
    constants.textureResolution[0] = static_cast<float>(p.textureWidth);
    constants.textureResolution[1] = static_cast<float>(p.textureHeight);
    // The exponent is about 1 / 2.2; 1 leaves the colours unchanged.
    constants.gamma = gammaOn ? 0.45454544f : 1.0f;
    constants.screenFilter = filter;
    // The framebuffer's size before resolution scaling. A height of 480 is passed as 240, while
    // 240 stays as it is.
    constants.sourceResolution[0] = static_cast<float>(viWidth);
    // Interlaced images: the filters work on the lines of one field.
    constants.sourceResolution[1] = static_cast<float>(viHeight >= 301 ? viHeight / 2.0f : viHeight);
    constants.bloomStrength = bloomStrength;

    grael::RenderCommandList& list = *p.commandList;
    list.setViewports(&viewport, 1);
    list.setScissors(&scissor, 1);
    list.setPipeline(pipeline->pipeline.get());
    list.setGraphicsPipelineLayout(pipeline->pipelineLayout.get());
    list.setGraphicsDescriptorSet(descriptorSet->descriptorSet.get(), 0);
    list.setGraphicsPushConstants(0, &constants);
    // No vertex buffer is bound, so the vertex shader has to make the three positions itself. The
    // viewport places them and the scissor cuts off what falls outside the image.
    list.setVertexBuffers(0, nullptr, 0, nullptr);
    list.drawInstanced(3, 1, 0, 0);
}

} // namespace Prismo
