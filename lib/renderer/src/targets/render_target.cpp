#include "prismo/targets/render_target.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "prismo/gpu/render_worker.h"

namespace Prismo {

namespace {

constexpr u32 MaxSide = 16384;

thread_local std::vector<grael::RenderTextureBarrier> barrierScratch;

u32 clampSide(long v) { return static_cast<u32>(std::clamp<long>(v, 1, MaxSide)); }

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

RenderTarget::~RenderTarget() { releaseTextures(); }

grael::RenderFormat RenderTarget::colorBufferFormat(bool usesHDR) {
    return usesHDR ? grael::RenderFormat::R16G16B16A16_UNORM : grael::RenderFormat::R8G8B8A8_UNORM;
}

void RenderTarget::releaseTextures() {
    // Framebuffers before the textures they are made over, views before theirs.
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
    const u32 w = std::max(newWidth, width), h = std::max(newHeight, height);
    if (isDepth()) setupDepth(worker, w, h);
    else setupColor(worker, w, h);
    return true;
}

void RenderTarget::makeTexture(RenderWorker* worker, u32 newWidth, u32 newHeight, bool depth) {
    releaseTextures();
    width = newWidth;
    height = newHeight;
    downsampledMultiplier = 0;
    format = depth ? depthBufferFormat() : colorBufferFormat(usesHDR);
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
    desc.optimizedClearValue = &clear;
    textureRevision++;
    texture = worker->device->createTexture(desc);
    textureView = makeView(*texture, format);
    texture->setName(std::string(depth ? "Render Target Depth #" : "Render Target Color #") + std::to_string(address));
}

void RenderTarget::setupColor(RenderWorker* worker, u32 newWidth, u32 newHeight) {
    makeTexture(worker, newWidth, newHeight, false);
    if (multisampling.sampleCount < 2) return;
    grael::RenderMultisampling single;
    grael::RenderClearValue clear;
    clear.format = format;
    clear.color = {0.0f, 0.0f, 0.0f, 1.0f};
    grael::RenderTextureDesc desc =
        textureDesc(width, height, single, format, grael::RenderTextureFlag::RENDER_TARGET);
    desc.optimizedClearValue = &clear;
    resolvedTexture = worker->device->createTexture(desc);
    resolvedTextureView = makeView(*resolvedTexture, format);
    resolvedTexture->setName("Render Target Color Resolved #" + std::to_string(address));
}

void RenderTarget::setupDepth(RenderWorker* worker, u32 newWidth, u32 newHeight) {
    makeTexture(worker, newWidth, newHeight, true);
}

void RenderTarget::setupDummy(RenderWorker* worker) {
    if (dummyTexture != nullptr) return;
    dummyTexture = worker->device->createTexture(
        textureDesc(width, height, multisampling, colorBufferFormat(usesHDR), grael::RenderTextureFlag::RENDER_TARGET));
    dummyTexture->setName("Render Target Dummy");
}

void RenderTarget::ensureTextureFramebuffer(RenderWorker* worker) {
    if (textureFramebuffer != nullptr) return;
    grael::RenderFramebufferDesc desc;
    const grael::RenderTexture* colors[1] = {isDepth() ? dummyTexture.get() : texture.get()};
    desc.colorAttachments = colors;
    desc.colorAttachmentsCount = 1;
    desc.depthAttachment = isDepth() ? texture.get() : nullptr;
    textureFramebuffer = worker->device->createFramebuffer(desc);
}

void RenderTarget::clearColorTarget(RenderWorker* worker) {
    ensureTextureFramebuffer(worker);
    barrierScratch.clear();
    barrierScratch.push_back({texture.get(), grael::RenderTextureLayout::COLOR_WRITE});
    grael::RenderCommandList& list = *worker->commandList;
    list.barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, barrierScratch.data(),
                  static_cast<u32>(barrierScratch.size()));
    list.setFramebuffer(textureFramebuffer.get());
    list.clearColor(0, {0.0f, 0.0f, 0.0f, 1.0f});
    resolvePending = true;
}

void RenderTarget::clearDepthTarget(RenderWorker* worker) {
    setupDummy(worker);
    ensureTextureFramebuffer(worker);
    barrierScratch.clear();
    barrierScratch.push_back({texture.get(), grael::RenderTextureLayout::DEPTH_WRITE});
    barrierScratch.push_back({dummyTexture.get(), grael::RenderTextureLayout::COLOR_WRITE});
    grael::RenderCommandList& list = *worker->commandList;
    list.barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, barrierScratch.data(),
                  static_cast<u32>(barrierScratch.size()));
    list.setFramebuffer(textureFramebuffer.get());
    list.clearDepth(true, false, 1.0f, 0);
    resolvePending = true;
}

void RenderTarget::resolveTargetInHardware(RenderWorker* worker) {
    if (!resolvePending || resolvedTexture == nullptr) return;
    barrierScratch.clear();
    barrierScratch.push_back({texture.get(), grael::RenderTextureLayout::RESOLVE_SOURCE});
    barrierScratch.push_back({resolvedTexture.get(), grael::RenderTextureLayout::RESOLVE_DEST});
    worker->commandList->barriers(grael::RenderBarrierStage::COPY, nullptr, 0, barrierScratch.data(),
                                  static_cast<u32>(barrierScratch.size()));
    worker->commandList->resolveTexture(resolvedTexture.get(), texture.get());
    resolvePending = false;
}

grael::RenderTexture* RenderTarget::getResolvedTexture() const {
    return resolvedTexture != nullptr ? resolvedTexture.get() : texture.get();
}

grael::RenderTextureView* RenderTarget::getResolvedTextureView() const {
    return resolvedTexture != nullptr ? resolvedTextureView.get() : textureView.get();
}

void RenderTarget::computeScaledSize(u32 nativeWidth, u32 nativeHeight, const float resolutionScale[2],
                                     u32& scaledWidth, u32& scaledHeight, u32& misalignmentX) {
    const float sx = resolutionScale[0], sy = resolutionScale[1];
    const u32 a = clampSide(std::lround(sy * static_cast<float>(nativeWidth)));
    scaledWidth = clampSide(std::lround(static_cast<float>(nativeWidth) * sx));
    scaledHeight = clampSide(std::lround(static_cast<float>(nativeHeight) * sy));
    const u32 half = (scaledWidth > a ? scaledWidth - a : a - scaledWidth) / 2;
    const u32 g = static_cast<u32>(std::max<long>(std::lround(sy), 1));
    misalignmentX = (g - half % g) % g;
}

float RenderTarget::computeFixedResolutionScale(u32 nativeWidth, float resolutionScale[2]) {
    if (nativeWidth == 0) return resolutionScale[0];
    u32 b = clampSide(std::lround(resolutionScale[0] * static_cast<float>(nativeWidth)));
    if (b & 1) b++;
    const float x = static_cast<float>(b) / static_cast<float>(nativeWidth);
    resolutionScale[0] = x;
    return x;
}

} // namespace Prismo
