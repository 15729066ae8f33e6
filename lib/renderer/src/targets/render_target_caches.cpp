/*
 * Finds or creates the objects that passes share: render targets by key, framebuffers over those
 * targets, and pooled textures holding changed pixels. Targets and framebuffers are made on
 * lookup; a cached framebuffer is also checked against its targets' revisions, because a target
 * can replace its texture and keep its address. Pool entries circulate through an inUse flag
 * instead: use claims one, release or resetUsage gives it back, and trim deletes free ones only.
 * Callers get plain pointers and never own what they receive. A small steady-clock timer closes
 * the code.
 */
#include "targets/render_target_caches.h"

#include <algorithm>

#include <xxhash.h>

#include "frame/present_timing.h"
#include "gpu/render_worker.h"
#include "math/bytes.h"

namespace Prismo {

namespace {

} // namespace

// Hashes the raw bytes of the key, so every byte must be determined by its value; uninitialised
// padding would give equal keys different hashes.
u64 RenderTargetKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

u64 RenderFramebufferKey::hash() const { return XXH3_64bits(this, sizeof(*this)); }

RenderTarget* RenderTargetManager::get(const RenderTargetKey& key, bool ignoreOverrides) {
    if (!ignoreOverrides) {
        // An override puts another target in place of the key's own, which stays in targets and is
        // still reachable with ignoreOverrides.
        auto it = overrides.find(key);
        if (it != overrides.end()) return it->second;
    }
    std::unique_ptr<RenderTarget>& target = targets[key];
    // The new target has no textures yet, so the caller must size it. It copies the current sample
    // settings, and later changes to them don't reach it.
    if (target == nullptr) target = std::make_unique<RenderTarget>(key.address, key.usage, multisampling, usesHDR);
    return target.get();
}

RenderFramebufferStorage* RenderFramebufferManager::get(const RenderFramebufferKey& key, RenderTarget* colorTarget,
                                                        RenderTarget* depthTarget) {
    RenderFramebufferStorage& storage = storages[key];
    // A target pointer alone proves too little, because a resize replaces the texture behind it;
    // the revisions catch that. A missing target counts as revision 0, matching what build stores.
    const bool current = storage.framebuffer != nullptr && storage.colorTarget == colorTarget &&
                         storage.depthTarget == depthTarget &&
                         storage.colorRevision == (colorTarget != nullptr ? colorTarget->textureRevision : 0) &&
                         storage.depthRevision == (depthTarget != nullptr ? depthTarget->textureRevision : 0);
    if (!current) {
        storage.key = key;
        storage.colorTarget = colorTarget;
        storage.depthTarget = depthTarget;
        build(storage);
    }
    return &storage;
}

void RenderFramebufferManager::build(RenderFramebufferStorage& storage) {
    storage.readOnlyDepthFramebuffer.reset();
    storage.framebuffer.reset();
    RenderTarget* color = storage.colorTarget;
    RenderTarget* depth = storage.depthTarget;
    storage.colorRevision = color != nullptr ? color->textureRevision : 0;
    storage.depthRevision = depth != nullptr ? depth->textureRevision : 0;
    const grael::RenderTexture* colors[1] = {color != nullptr ? color->texture.get() : nullptr};
    grael::RenderFramebufferDesc desc;
    desc.colorAttachments = color != nullptr ? colors : nullptr;
    desc.colorAttachmentsCount = color != nullptr ? 1 : 0;
    desc.depthAttachment = depth != nullptr ? depth->texture.get() : nullptr;
    storage.framebuffer = device->createFramebuffer(desc);
    // A second framebuffer over the same attachments lets draws test depth without writing it.
    // Without a depth target there is nothing to protect, and the pointer stays null.
    if (depth != nullptr) {
        desc.depthAttachmentReadOnly = true;
        storage.readOnlyDepthFramebuffer = device->createFramebuffer(desc);
    }
}

// Storages hold plain target pointers, so call this before a target is destroyed. Erasing returns
// the next iterator, which is why the loop advances only in the other branch.
void RenderFramebufferManager::destroyAllWithRenderTarget(const RenderTarget* target) {
    for (auto it = storages.begin(); it != storages.end();) {
        if (it->second.colorTarget == target || it->second.depthTarget == target) it = storages.erase(it);
        else ++it;
    }
}

FramebufferChanges* RenderTargetPool::use(RenderWorker* worker, bool isDepth, u32 width, u32 height, bool usesHDR) {
    // Rounding lets requests of slightly different size share an entry; the search below compares
    // rounded sizes only.
    const u32 w = roundUp32(width), h = roundUp32(height);
    for (auto& [id, entry] : entries) {
        if (!entry.inUse && (entry.isDepth != 0) == isDepth && entry.width == w && entry.height == h) {
            entry.inUse = true;
            return &entry;
        }
    }
    // Makes room before the insertion, so the pool stays within its limit unless too many entries
    // are in use.
    trim();
    const u64 id = nextId++;
    FramebufferChanges& entry = entries[id];
    entry.id = id;
    entry.isDepth = isDepth ? 1 : 0;
    entry.width = w;
    entry.height = h;
    entry.inUse = true;
    grael::RenderTextureDesc desc;
    desc.dimension = grael::RenderTextureDimension::TEXTURE_2D;
    desc.width = w;
    desc.height = h;
    desc.depth = 1;
    desc.mipLevels = 1;
    desc.arraySize = 1;
    desc.flags = grael::RenderTextureFlag::STORAGE | grael::RenderTextureFlag::UNORDERED_ACCESS;
    // A texture needs a pixel; an empty entry still gets one so that its
    // descriptor sets can be bound.
    desc.width = std::max(w, 1u);
    desc.height = std::max(h, 1u);
    desc.format = isDepth ? grael::RenderFormat::R32_FLOAT : RenderTarget::colorBufferFormat(usesHDR);
    entry.changeTexture = worker->device->createTexture(desc);
    desc.format = grael::RenderFormat::R8_UINT;
    entry.changeMaskTexture = worker->device->createTexture(desc);
    entry.drawSet = std::make_unique<FbChangesDrawDescriptorSet>(worker->device);
    const FbChangesDrawDescriptorSet& draw = *entry.drawSet;
    // One texture fills both the colour and the depth slot, so the same set serves either drawing
    // pipeline.
    draw.descriptorSet->setTexture(draw.gColorIndex, entry.changeTexture.get(), grael::RenderTextureLayout::SHADER_READ);
    draw.descriptorSet->setTexture(draw.gDepthIndex, entry.changeTexture.get(), grael::RenderTextureLayout::SHADER_READ);
    draw.descriptorSet->setTexture(draw.gBooleanIndex, entry.changeMaskTexture.get(),
                                   grael::RenderTextureLayout::SHADER_READ);
    entry.readSet = std::make_unique<FbChangesDescriptorSet>(worker->device);
    const FbChangesDescriptorSet& read = *entry.readSet;
    // Here the same textures are bound as outputs in GENERAL layout. The set for drawing expects
    // SHADER_READ, so a barrier is needed in between, which drawChanges records.
    read.descriptorSet->setTexture(read.gOutputChangeColorIndex, entry.changeTexture.get(),
                                   grael::RenderTextureLayout::GENERAL);
    read.descriptorSet->setTexture(read.gOutputChangeDepthIndex, entry.changeTexture.get(),
                                   grael::RenderTextureLayout::GENERAL);
    read.descriptorSet->setTexture(read.gOutputChangeBooleanIndex, entry.changeMaskTexture.get(),
                                   grael::RenderTextureLayout::GENERAL);
    return &entry;
}

void RenderTargetPool::trim() {
    // Stops as soon as the count is below the limit. Entries in use are skipped, so the pool can
    // remain over it.
    for (auto it = entries.begin(); it != entries.end() && entries.size() >= entryLimit;) {
        if (it->second.inUse) ++it;
        else it = entries.erase(it);
    }
}

// A freed entry can be reused or deleted by the next use call, so the command lists reading its
// textures must have finished.
void RenderTargetPool::resetUsage() {
    for (auto& [id, entry] : entries) entry.inUse = false;
}

FramebufferChanges* RenderTargetPool::find(u64 id) {
    auto it = entries.find(id);
    return it == entries.end() ? nullptr : &it->second;
}

void RenderTargetPool::release(u64 id) {
    // An id whose entry has been trimmed is ignored.
    if (FramebufferChanges* entry = find(id)) entry->inUse = false;
}

Timer::Timer() : startTime(static_cast<u64>(steadyNanoseconds())) {}

// Measures up to now without restarting, so repeated calls keep counting from construction.
s64 Timer::elapsedMicroseconds() const { return elapsedMicroseconds(startTime, static_cast<u64>(steadyNanoseconds())); }

} // namespace Prismo
