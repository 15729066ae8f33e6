/*
 * Creates the textures behind one colour or depth target and records the passes that fill, clear,
 * resolve, downsample and read them. Sizing comes first: resize leads through setupColor or
 * setupDepth to makeTexture, which drops everything derived from the old texture, and
 * framebuffers, descriptor sets and helper textures are then made on first use. Drawing into the
 * target sets resolvePending; a resolve consumes that flag to refresh resolvedTexture, which
 * readers reach through getResolvedTexture. The static helpers at the end turn console sizes and
 * scales into pixel sizes and need no target.
 */
#include "targets/render_target.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "gpu/render_worker.h"
#include "shaders/descriptor_sets.h"
#include "shaders/gpu_formats.h"
#include "shaders/shader_library.h"
#include "targets/render_target_caches.h"

namespace Prismo {

namespace {

// Reused so that a pass need not allocate its barrier list, and kept per thread because different
// workers may record at the same time. Whoever fills it clears it first, so nothing may hold on to
// its contents after the barriers call.
thread_local std::vector<grael::RenderTextureBarrier> t_barrierScratch;

// Clamps while the value is still signed: a zero or negative product becomes 1 and an oversized
// one 16384. Converting to u32 first would turn a negative value into a huge side.
u32 clampSide(long v) { return static_cast<u32>(std::clamp<long>(v, 1, MaxTargetSide)); }

// Describes a single 2D image without mips. The optimised clear value is left to the caller, since
// only the main and resolved textures set one.
grael::RenderTextureDesc textureDesc(u32 width, u32 height, const grael::RenderMultisampling& multisampling,
                                     grael::RenderFormat format, u32 flags) {
    grael::RenderTextureDesc desc;
    desc.dimension = grael::RenderTextureDimension::TEXTURE_2D;
    desc.width = width;
    desc.height = height;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.multisampling = multisampling;
    desc.format = format;
    desc.flags = flags;
    desc.committed = true;
    return desc;
}

std::unique_ptr<grael::RenderTextureView> makeView(grael::RenderTexture& texture, grael::RenderFormat format) {
    grael::RenderTextureViewDesc desc;
    desc.format = format;
    desc.dimension = grael::RenderTextureViewDimension::TEXTURE_2D;
    return texture.createTextureView(desc);
}

} // namespace

RenderTarget::RenderTarget(u32 address, u32 usage, const grael::RenderMultisampling& multisampling, bool usesHDR)
    : multisampling(multisampling), address(address), usage(usage), usesHDR(usesHDR) {}

// Defined here because the header only forward-declares the descriptor set classes, and unique_ptr
// needs the complete types to delete them.
RenderTarget::~RenderTarget() { releaseTextures(); }

grael::RenderFormat RenderTarget::colorBufferFormat(bool usesHDR) {
    return usesHDR ? grael::RenderFormat::R16G16B16A16_UNORM : grael::RenderFormat::R8G8B8A8_UNORM;
}

// Width, height, format and resolvePending keep their values; makeTexture overwrites the first
// three right after calling this.
void RenderTarget::releaseTextures() {
    // Sets and framebuffers before the textures they refer to, views before theirs.
    writeBackSourceSet.reset();
    downsampleSet.reset();
    resolveSourceSet.reset();
    tileCopySourceSet.reset();
    copySourceSet.reset();
    textureFramebuffer.reset();
    resolvedFramebuffer.reset();
    dummyTexture.reset();
    downsampledTexture.reset();
    textureView.reset();
    resolvedTextureView.reset();
    texture.reset();
    resolvedTexture.reset();
}

bool RenderTarget::resize(RenderWorker* worker, u32 newWidth, u32 newHeight) {
    if (width >= newWidth && height >= newHeight) return false;
    // Each side keeps the larger of the old and the requested value, so growing one never shrinks
    // the other: a 320x480 target asked for 640x240 becomes 640x480. A new target starts at 0x0,
    // so its first real request always creates textures.
    const u32 w = std::max(newWidth, width), h = std::max(newHeight, height);
    if (isDepth())
        setupDepth(worker, w, h);
    else
        setupColor(worker, w, h);
    return true;
}

// Common first half of setupColor and setupDepth. The old textures go before the new size is
// stored, so whatever the image held is lost and has to be drawn or copied again.
void RenderTarget::makeTexture(RenderWorker* worker, u32 newWidth, u32 newHeight, bool depth) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    // Zero means that no downsampled texture exists. It can't be mistaken for a real multiplier,
    // because downsampleTarget works with at least 1.
    downsampledMultiplier = 0;
    format = depth ? depthBufferFormat() : colorBufferFormat(usesHDR);
    // These are the same values that clearColorTarget and clearDepthTarget use, opaque black and
    // depth 1. The hint only helps clears that match it, so change both together.
    grael::RenderClearValue clear;
    clear.format = format;
    if (depth) {
        clear.depth = 1.0f;
        clear.stencil = 0;
    } else {
        clear.color = {0.0f, 0.0f, 0.0f, 1.0f};
    }
    const u32 flags = depth ? grael::RenderTextureFlag::DEPTH_TARGET : grael::RenderTextureFlag::RENDER_TARGET;
    grael::RenderTextureDesc desc = textureDesc(width, height, multisampling, format, flags);
    // The description only points at the local clear value, which therefore has to outlive the
    // createTexture call.
    desc.optimizedClearValue = &clear;
    // The RenderTarget pointer stays the same across a resize, so this count is what tells
    // RenderFramebufferManager that its framebuffer refers to a texture that is gone.
    textureRevision++;
    texture = worker->device->createTexture(desc);
    textureView = makeView(*texture, format);
    texture->setName(std::string(depth ? "Render Target Depth #" : "Render Target Color #") + std::to_string(address));
}

void RenderTarget::setupColor(RenderWorker* worker, u32 newWidth, u32 newHeight) {
    makeTexture(worker, newWidth, newHeight, false);
    // With one sample there is nothing to resolve: resolvedTexture stays null, resolveTarget
    // returns early and getResolvedTexture hands out the texture itself.
    if (multisampling.sampleCount < 2) return;
    grael::RenderMultisampling single;
    grael::RenderClearValue clear;
    clear.format = format;
    clear.color = {0.0f, 0.0f, 0.0f, 1.0f};
    grael::RenderTextureDesc desc = textureDesc(width, height, single, format, grael::RenderTextureFlag::RENDER_TARGET);
    desc.optimizedClearValue = &clear;
    resolvedTexture = worker->device->createTexture(desc);
    resolvedTextureView = makeView(*resolvedTexture, format);
    resolvedTexture->setName("Render Target Color Resolved #" + std::to_string(address));
}

// No resolved texture is made for depth, whatever the sample count, so resolveTarget does nothing
// on such a target and readers get the depth texture itself.
void RenderTarget::setupDepth(RenderWorker* worker, u32 newWidth, u32 newHeight) {
    makeTexture(worker, newWidth, newHeight, true);
}

void RenderTarget::setupDummy(RenderWorker* worker) {
    if (dummyTexture != nullptr) return;
    // Size and sample count are taken from the depth image because the attachments of one
    // framebuffer have to agree. The target must therefore have been sized before, and the dummy
    // lasts until releaseTextures.
    dummyTexture = worker->device->createTexture(
        textureDesc(width, height, multisampling, colorBufferFormat(usesHDR), grael::RenderTextureFlag::RENDER_TARGET));
    dummyTexture->setName("Render Target Dummy");
}

// For a depth target the dummy becomes the colour attachment, so setupDummy has to run first. The
// framebuffer is cached until the textures are released, and one built too early would keep a null
// attachment.
void RenderTarget::ensureTextureFramebuffer(RenderWorker* worker) {
    if (textureFramebuffer != nullptr) return;
    grael::RenderFramebufferDesc desc;
    const grael::RenderTexture* colors[1] = {isDepth() ? dummyTexture.get() : texture.get()};
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    desc.depthAttachment = isDepth() ? texture.get() : nullptr;
    textureFramebuffer = worker->device->createFramebuffer(desc);
}

// Draws one triangle that samples the source, with viewport and scissor limiting it to the
// rectangle. The rectangle is in pixels of this target, and both targets need their textures
// already.
void RenderTarget::copyFromTarget(RenderWorker* worker, RenderTarget* source, u32 x, u32 y, u32 w, u32 h,
                                  const ShaderLibrary* library) {
    const bool toDepth = isDepth();
    // The source is what the shader samples, so its sample count picks the pipeline, not the count
    // of this target.
    const bool multisampledSource = source->multisampling.sampleCount >= 2;
    const FixedPipeline* pipeline = nullptr;
    if (toDepth) {
        setupDummy(worker);
        pipeline = multisampledSource ? &library->rtCopyColorToDepthMS : &library->rtCopyColorToDepth;
    } else {
        pipeline = multisampledSource ? &library->rtCopyDepthToColorMS : &library->rtCopyDepthToColor;
    }
    ensureTextureFramebuffer(worker);
    // The set binds the source's texture, so it is cached on the source and dropped by the
    // source's own releaseTextures. Kept on this target, it could outlive the texture it names.
    if (source->copySourceSet == nullptr) {
        source->copySourceSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
        source->copySourceSet->descriptorSet->setTexture(source->copySourceSet->gInputIndex, source->texture.get(),
                                                         grael::RenderTextureLayout::SHADER_READ,
                                                         source->textureView.get());
    }
    t_barrierScratch.clear();
    t_barrierScratch.push_back(
        {texture.get(), toDepth ? grael::RenderTextureLayout::DEPTH_WRITE : grael::RenderTextureLayout::COLOR_WRITE});
    t_barrierScratch.push_back({source->texture.get(), grael::RenderTextureLayout::SHADER_READ});
    // Nothing useful is written to the dummy, but as a bound colour attachment it still needs the
    // matching layout.
    if (toDepth) t_barrierScratch.push_back({dummyTexture.get(), grael::RenderTextureLayout::COLOR_WRITE});
    grael::RenderCommandList& list = *worker->commandList;
    list.barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, t_barrierScratch.data(),
                  static_cast<u32>(t_barrierScratch.size()));
    list.setFramebuffer(textureFramebuffer.get());
    const grael::RenderViewport viewport{float(x), float(y), float(w), float(h), 0.0f, 1.0f};
    const grael::RenderRect scissor{s32(x), s32(y), s32(x + w), s32(y + h)};
    list.setViewports(&viewport);
    list.setScissors(&scissor);
    list.setPipeline(pipeline->pipeline.get());
    list.setGraphicsPipelineLayout(pipeline->pipelineLayout.get());
    list.setGraphicsDescriptorSet(source->copySourceSet->descriptorSet.get(), 0);
    const RenderTargetCopyCB constants{usesHDR ? 1u : 0u};
    list.setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    // No vertex data is bound, so the vertex shader has to derive the three corners from the
    // vertex index. The other draws here work the same way.
    list.setVertexBuffers(0, nullptr, 0, nullptr);
    list.drawInstanced(3, 1, 0, 0);
    // The draw went into texture, so on a multisampled target resolvedTexture is out of date until
    // the next resolve.
    resolvePending = true;
}

void RenderTarget::clearColorTarget(RenderWorker* worker) {
    ensureTextureFramebuffer(worker);
    t_barrierScratch.clear();
    t_barrierScratch.push_back({texture.get(), grael::RenderTextureLayout::COLOR_WRITE});
    grael::RenderCommandList& list = *worker->commandList;
    list.barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, t_barrierScratch.data(),
                  static_cast<u32>(t_barrierScratch.size()));
    // The clear acts on the bound framebuffer, so binding comes first, and the barrier before
    // that.
    list.setFramebuffer(textureFramebuffer.get());
    list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
    resolvePending = true;
}

void RenderTarget::clearDepthTarget(RenderWorker* worker) {
    // Has to precede ensureTextureFramebuffer, which takes the dummy as the colour attachment of a
    // depth target.
    setupDummy(worker);
    ensureTextureFramebuffer(worker);
    t_barrierScratch.clear();
    t_barrierScratch.push_back({texture.get(), grael::RenderTextureLayout::DEPTH_WRITE});
    t_barrierScratch.push_back({dummyTexture.get(), grael::RenderTextureLayout::COLOR_WRITE});
    grael::RenderCommandList& list = *worker->commandList;
    list.barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, t_barrierScratch.data(),
                  static_cast<u32>(t_barrierScratch.size()));
    list.setFramebuffer(textureFramebuffer.get());
    list.clearDepth(true, false, 1.0f, 0);
    resolvePending = true;
}

void RenderTarget::resolveTargetInHardware(RenderWorker* worker) {
    // Repeated calls without drawing in between cost nothing. On a target without a resolved
    // texture the flag simply stays set and each call returns here.
    if (!resolvePending || resolvedTexture == nullptr) return;
    t_barrierScratch.clear();
    t_barrierScratch.push_back({texture.get(), grael::RenderTextureLayout::RESOLVE_SOURCE});
    t_barrierScratch.push_back({resolvedTexture.get(), grael::RenderTextureLayout::RESOLVE_DEST});
    // A resolve command counts as a copy rather than a draw, hence the COPY stage and the RESOLVE
    // layouts in place of the GRAPHICS ones of the shader path.
    worker->commandList->barriers(grael::RenderBarrierStage::COPY, nullptr, 0, t_barrierScratch.data(),
                                  static_cast<u32>(t_barrierScratch.size()));
    worker->commandList->resolveTexture(resolvedTexture.get(), texture.get());
    resolvePending = false;
}

void RenderTarget::ensureResolvedFramebuffer(RenderWorker* worker) {
    if (resolvedFramebuffer != nullptr) return;
    grael::RenderFramebufferDesc desc;
    const grael::RenderTexture* colors[1] = {resolvedTexture.get()};
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    resolvedFramebuffer = worker->device->createFramebuffer(desc);
}

void RenderTarget::resolveTarget(RenderWorker* worker, const ShaderLibrary* library) {
    // Without a library there is no textureResolve pipeline to draw with, so null also takes the
    // hardware path.
    if (library == nullptr || library->usesHardwareResolve) {
        resolveTargetInHardware(worker);
        return;
    }
    if (!resolvePending || resolvedTexture == nullptr) return;
    t_barrierScratch.clear();
    t_barrierScratch.push_back({texture.get(), grael::RenderTextureLayout::SHADER_READ});
    t_barrierScratch.push_back({resolvedTexture.get(), grael::RenderTextureLayout::COLOR_WRITE});
    worker->commandList->barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, t_barrierScratch.data(),
                                  static_cast<u32>(t_barrierScratch.size()));
    // The same set serves resolveFromTarget, which builds it on its source if this method has not
    // done so yet. It stays valid until the texture is replaced.
    if (resolveSourceSet == nullptr) {
        resolveSourceSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
        resolveSourceSet->descriptorSet->setTexture(resolveSourceSet->gInputIndex, texture.get(),
                                                    grael::RenderTextureLayout::SHADER_READ, textureView.get());
    }
    drawTextureResolve(worker, resolveSourceSet.get(), 0, 0, width, height, library);
    resolvePending = false;
}

// Unlike resolveTarget, this writes into another target's main texture and ignores resolvePending
// on both sides. The source's flag stays set because its own resolvedTexture is not updated here.
void RenderTarget::resolveFromTarget(RenderWorker* worker, RenderTarget* source, const ShaderLibrary* library) {
    // Returns before the scale fields are touched, so a missing texture on either side leaves this
    // target as it was.
    if (source == nullptr || source->texture == nullptr || texture == nullptr) return;
    resolutionScale[0] = source->resolutionScale[0];
    resolutionScale[1] = source->resolutionScale[1];
    downsampleMultiplier = source->downsampleMultiplier;
    misalignmentX = source->misalignmentX;
    invMisalignmentX = source->invMisalignmentX;
    t_barrierScratch.clear();
    if (library == nullptr || library->usesHardwareResolve) {
        t_barrierScratch.push_back({source->texture.get(), grael::RenderTextureLayout::RESOLVE_SOURCE});
        t_barrierScratch.push_back({texture.get(), grael::RenderTextureLayout::RESOLVE_DEST});
        worker->commandList->barriers(grael::RenderBarrierStage::COPY, nullptr, 0, t_barrierScratch.data(),
                                      static_cast<u32>(t_barrierScratch.size()));
        worker->commandList->resolveTexture(texture.get(), source->texture.get());
    } else {
        t_barrierScratch.push_back({source->texture.get(), grael::RenderTextureLayout::SHADER_READ});
        t_barrierScratch.push_back({texture.get(), grael::RenderTextureLayout::COLOR_WRITE});
        worker->commandList->barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, t_barrierScratch.data(),
                                      static_cast<u32>(t_barrierScratch.size()));
        if (source->resolveSourceSet == nullptr) {
            source->resolveSourceSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
            source->resolveSourceSet->descriptorSet->setTexture(
                source->resolveSourceSet->gInputIndex, source->texture.get(), grael::RenderTextureLayout::SHADER_READ,
                source->textureView.get());
        }
        // The area is the source's size, because this target never shrinks and may be larger.
        // Being single-sample, it has no resolvedTexture, so the draw lands in texture, which the
        // barrier above has prepared.
        drawTextureResolve(worker, source->resolveSourceSet.get(), 0, 0, source->width, source->height, library);
    }
}

// Records no barriers: the caller must already have put the set's texture in SHADER_READ and the
// destination in COLOR_WRITE. It doesn't touch resolvePending either, so the caller clears the
// flag when the draw completes a resolve.
void RenderTarget::drawTextureResolve(RenderWorker* worker, TextureCopyDescriptorSet* sourceSet, u32 x, u32 y, u32 w,
                                      u32 h, const ShaderLibrary* library) {
    const grael::RenderFramebuffer* framebuffer = nullptr;
    if (resolvedTexture != nullptr) {
        ensureResolvedFramebuffer(worker);
        framebuffer = resolvedFramebuffer.get();
    } else {
        ensureTextureFramebuffer(worker);
        framebuffer = textureFramebuffer.get();
    }
    grael::RenderCommandList& list = *worker->commandList;
    list.setFramebuffer(framebuffer);
    list.setPipeline(library->textureResolve.pipeline.get());
    list.setGraphicsPipelineLayout(library->textureResolve.pipelineLayout.get());
    list.setVertexBuffers(0, nullptr, 0, nullptr);
    const grael::RenderViewport viewport{float(x), float(y), float(w), float(h), 0.0f, 1.0f};
    const grael::RenderRect scissor{s32(x), s32(y), s32(x + w), s32(y + h)};
    list.setViewports(&viewport);
    list.setScissors(&scissor);
    list.setGraphicsDescriptorSet(sourceSet->descriptorSet.get(), 0);
    const float region[4] = {float(x), float(y), float(w), float(h)};
    list.setGraphicsPushConstants(0, region, 0, sizeof(region));
    list.drawInstanced(3, 1, 0, 0);
}

void RenderTarget::downsampleTarget(RenderWorker* worker, const ShaderLibrary* library) {
    // The filter reads the resolved image, so pending drawing has to reach it first.
    resolveTarget(worker, library);
    // A multiplier of 0 is treated as 1, which also keeps the divisions below from dividing by
    // zero.
    const u32 m = std::max(downsampleMultiplier, 1u);
    // A changed multiplier means another output size. The descriptor set goes first because it
    // refers to the texture.
    if (downsampledMultiplier != m) {
        downsampleSet.reset();
        downsampledTexture.reset();
        downsampledMultiplier = 0;
    }
    // Division rounds down, so a remainder narrower than one box gets no output pixel: width 1283
    // with m = 2 gives 641. A side smaller than m would give 0, which is no valid texture size,
    // and becomes 1.
    const u32 dw = width < m ? 1 : width / m;
    const u32 dh = height < m ? 1 : height / m;
    if (downsampledTexture == nullptr) {
        grael::RenderTextureDesc desc =
            textureDesc(dw, dh, grael::RenderMultisampling(), colorBufferFormat(usesHDR),
                        grael::RenderTextureFlag::STORAGE | grael::RenderTextureFlag::UNORDERED_ACCESS);
        desc.committed = false;
        downsampledTexture = worker->device->createTexture(desc);
        downsampledTexture->setName("Render Target Downsampled");
        downsampledMultiplier = m;
    }
    if (downsampleSet == nullptr) downsampleSet = std::make_unique<grael::TwoBindingDescriptorSet>(worker->device);
    grael::RenderTexture* source = getResolvedTexture();
    // Both bindings are written on each call, so a set kept from an earlier call also names the
    // current textures.
    downsampleSet->descriptorSet->setTexture(downsampleSet->textureIndex, source,
                                             grael::RenderTextureLayout::SHADER_READ);
    downsampleSet->descriptorSet->setTexture(downsampleSet->readWriteTextureIndex, downsampledTexture.get(),
                                             grael::RenderTextureLayout::GENERAL);
    // The shader gets the full source size and the box size; the misalignment shifts horizontally
    // only, so its second component is 0.
    const BoxFilterCB constants{{s32(width), s32(height)}, {s32(m), s32(m)}, {s32(invMisalignmentX), 0}};
    t_barrierScratch.clear();
    t_barrierScratch.push_back({source, grael::RenderTextureLayout::SHADER_READ});
    t_barrierScratch.push_back({downsampledTexture.get(), grael::RenderTextureLayout::GENERAL});
    grael::RenderCommandList& list = *worker->commandList;
    list.barriers(grael::RenderBarrierStage::COMPUTE, nullptr, 0, t_barrierScratch.data(),
                  static_cast<u32>(t_barrierScratch.size()));
    list.setPipeline(library->boxFilter.pipeline.get());
    list.setComputePipelineLayout(library->boxFilter.pipelineLayout.get());
    list.setComputePushConstants(0, &constants, 0, sizeof(constants));
    list.setComputeDescriptorSet(downsampleSet->descriptorSet.get(), 0);
    // Counts groups of 8x8 pixels, rounded up so that a partial group still covers the edge: 641
    // pixels need (641 + 7) >> 3 = 81 groups, while plain division would give 80 and leave the
    // last column unwritten.
    list.dispatch((dw + 7) >> 3, (dh + 7) >> 3, 1);
}

// Applies the smaller of the two scales to both axes, so console pixels stay square, and centres
// the result along the other axis.
grael::RenderViewport RenderTarget::changesViewport(u32 changeWidth, u32 rowCount, u32 rowStart) const {
    const float sx = resolutionScale[0], sy = resolutionScale[1];
    const float w = float(changeWidth), r = float(rowCount), s = float(rowStart);
    grael::RenderViewport v;
    if (sx > sy) {
        // With 320x240 changed pixels, sx = 4 and sy = 3, the image is 960x720 in a target 1280
        // wide, so x = (1280 - 960) / 2 = 160.
        v.x = (w * sx - w * sy) / 2.0f;
        v.y = s * sy;
        v.width = w * sy;
        v.height = r * sy;
    } else {
        // Taken when the vertical scale is larger or both are equal. For 320x240 with sx = 2 and
        // sy = 3 the image is 640x480 inside a strip 720 high, which adds (720 - 480) / 2 = 120 to
        // y. Equal scales make that offset 0.
        v.x = 0.0f;
        v.y = s * sy + (r * sy - r * sx) / 2.0f;
        v.width = w * sx;
        v.height = r * sx;
    }
    v.minDepth = 0.0f;
    v.maxDepth = 1.0f;
    return v;
}

void RenderTarget::drawChanges(RenderWorker* worker, const FramebufferChanges* changes, u32 changeWidth, u32 rowCount,
                               u32 rowStart, const ShaderLibrary* library) {
    // Goes by the format that makeTexture stored, so the target must have been sized before; until
    // then the format is UNKNOWN and would count as colour.
    const bool depth = format == depthBufferFormat();
    if (depth) setupDummy(worker);
    ensureTextureFramebuffer(worker);
    const FixedPipeline& pipeline = depth ? library->fbChangesDrawDepth : library->fbChangesDrawColor;
    t_barrierScratch.clear();
    t_barrierScratch.push_back(
        {texture.get(), depth ? grael::RenderTextureLayout::DEPTH_WRITE : grael::RenderTextureLayout::COLOR_WRITE});
    t_barrierScratch.push_back({changes->changeTexture.get(), grael::RenderTextureLayout::SHADER_READ});
    // The mask gets a barrier only if the entry has one; the colour or depth values are always
    // needed.
    if (changes->changeMaskTexture != nullptr)
        t_barrierScratch.push_back({changes->changeMaskTexture.get(), grael::RenderTextureLayout::SHADER_READ});
    if (depth) t_barrierScratch.push_back({dummyTexture.get(), grael::RenderTextureLayout::COLOR_WRITE});
    grael::RenderCommandList& list = *worker->commandList;
    list.barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, t_barrierScratch.data(),
                  static_cast<u32>(t_barrierScratch.size()));
    list.setFramebuffer(textureFramebuffer.get());
    const FbChangesDrawCommonCB constants{{changeWidth, rowCount}};
    const grael::RenderViewport viewport = changesViewport(changeWidth, rowCount, rowStart);
    // Rounds outwards so that a fractional viewport edge isn't cut off: x = 10.5 with width 100
    // ends at 110.5 and gives a scissor from 10 to 111.
    const grael::RenderRect scissor{s32(std::floor(viewport.x)), s32(std::floor(viewport.y)),
                                    s32(std::ceil(viewport.x + viewport.width)),
                                    s32(std::ceil(viewport.y + viewport.height))};
    list.setViewports(&viewport);
    list.setScissors(&scissor);
    list.setPipeline(pipeline.pipeline.get());
    list.setGraphicsPipelineLayout(pipeline.pipelineLayout.get());
    list.setGraphicsPushConstants(0, &constants, 0, sizeof(constants));
    list.setGraphicsDescriptorSet(changes->drawSet->descriptorSet.get(), 0);
    list.setVertexBuffers(0, nullptr, 0, nullptr);
    list.drawInstanced(3, 1, 0, 0);
    resolvePending = true;
}

// Only picks a texture and resolves nothing. On a multisampled target the pixels are those of the
// last resolve, so call resolveTarget first when current ones are needed.
grael::RenderTexture* RenderTarget::getResolvedTexture() const {
    return resolvedTexture != nullptr ? resolvedTexture.get() : texture.get();
}

// Tests resolvedTexture just as getResolvedTexture does, so the view and the texture belong
// together.
grael::RenderTextureView* RenderTarget::getResolvedTextureView() const {
    return resolvedTexture != nullptr ? resolvedTextureView.get() : textureView.get();
}

// Works in three steps: scale and clamp both sides, find the extra width on each side compared
// with a uniform vertical scale, then find what is missing to a whole console pixel. For 320x240
// with scales 4 and 3 the target is 1280x720 and the uniform width a is 960.
void RenderTarget::computeScaledSize(u32 nativeWidth, u32 nativeHeight, const float resolutionScale[2],
                                     u32& scaledWidth, u32& scaledHeight, u32& misalignmentX) {
    const float sx = resolutionScale[0], sy = resolutionScale[1];
    const u32 a = clampSide(std::lround(sy * static_cast<float>(nativeWidth)));
    scaledWidth = clampSide(std::lround(static_cast<float>(nativeWidth) * sx));
    scaledHeight = clampSide(std::lround(static_cast<float>(nativeHeight) * sy));
    // The larger value is always the minuend, since an unsigned difference would wrap when the
    // target is narrower than the uniform width. In the example half = (1280 - 960) / 2 = 160.
    const u32 half = (scaledWidth > a ? scaledWidth - a : a - scaledWidth) / 2;
    // One console pixel in whole target pixels, at least 1 so that a scale below 0.5 doesn't lead
    // to a modulo by zero.
    const u32 g = static_cast<u32>(std::max<long>(std::lround(sy), 1));
    // With half = 160 and g = 3 the remainder is 1, so the result is 2, and 160 + 2 = 162 is 54
    // whole pixels. The outer modulo turns g into 0 when half already divides evenly, as with
    // equal scales.
    misalignmentX = (g - half % g) % g;
}

float RenderTarget::computeFixedResolutionScale(u32 nativeWidth, float resolutionScale[2]) {
    // An empty image has no width to divide by, so the scale is returned unchanged.
    if (nativeWidth == 0) return resolutionScale[0];
    u32 b = clampSide(std::lround(resolutionScale[0] * static_cast<float>(nativeWidth)));
    // Rounds up to even, which can't pass the limit because 16384 is even itself. Width 320 at
    // scale 2.128 gives 681, then 682, and the stored scale becomes 682 / 320 = 2.13125, from
    // which computeScaledSize gets 682 again.
    if (b & 1) b++;
    const float x = static_cast<float>(b) / static_cast<float>(nativeWidth);
    resolutionScale[0] = x;
    return x;
}

} // namespace Prismo
