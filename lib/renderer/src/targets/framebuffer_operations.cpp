/*
 * Turns a list of framebuffer operations into GPU work in two passes. The first pass sizes
 * textures and render targets and stores each tile copy's geometry in a map keyed by id; the
 * second looks those entries up again and records commands. Preparation has to come first, because
 * recording skips ids with no usable entry and relies on the grew and new flags that preparation
 * leaves behind. While recording, changes, clears and resolves go straight into the command list,
 * whereas tile copies and reinterpretations are queued and issued in two batches at the end,
 * copies before the reinterpretations that may read them.
 */
#include "targets/framebuffer_operations.h"

#include <algorithm>
#include <cmath>

#include "gpu/render_worker.h"
#include "math/bytes.h"
#include "shaders/descriptor_sets.h"
#include "shaders/shader_library.h"
#include "targets/render_target.h"
#include "targets/render_target_caches.h"

namespace Prismo {

namespace {

// Clamping happens before the cast, so a negative value becomes lo instead of wrapping into a huge
// unsigned side. Callers pass 1 for sizes, since a texture side may not be 0, and 0 for offsets.
u32 clampSide(long v, long lo) { return static_cast<u32>(std::clamp<long>(v, lo, MaxTargetSide)); }

// Looks an address up without inserting, so an unknown address gives null. The pointer refers to
// the manager's own entry and is only good while that entry stays in the map.
const Framebuffer* findFramebuffer(const FramebufferManager& framebuffers, u32 address) {
    auto it = framebuffers.framebuffers.find(address);
    return it == framebuffers.framebuffers.end() ? nullptr : &it->second;
}

} // namespace

TileCopy::TileCopy() = default;
TileCopy::~TileCopy() = default;
TileCopy::TileCopy(TileCopy&&) noexcept = default;
TileCopy& TileCopy::operator=(TileCopy&&) noexcept = default;

// The constructor and destructor are defined here because the header only forward-declares the
// descriptor set classes, and destroying the unique_ptr members needs their complete types.
FramebufferOperations::FramebufferOperations() = default;
FramebufferOperations::~FramebufferOperations() = default;

// Leaves the copy with a texture of at least the given size. A texture that is already large
// enough is kept whatever its format, since usesHDR is consulted only at creation. The logical
// size in width and height is separate from the texture size and can be smaller, so readers must
// use the logical one.
void FramebufferOperations::ensureTexture(RenderWorker* worker, TileCopy& copy, u32 width, u32 height, bool usesHDR,
                                          bool withFramebuffer) {
    // One side being too small replaces the whole texture, and both sides are then taken from the
    // new request. With a 64 by 64 texture, a request for 70 by 20 gives 96 by 32. The framebuffer
    // goes first because it was built on the texture being dropped.
    if (copy.textureWidth < width || copy.textureHeight < height) {
        copy.framebuffer.reset();
        copy.texture.reset();
    }
    if (copy.texture == nullptr) {
        copy.textureWidth = roundUp32(width);
        copy.textureHeight = roundUp32(height);
        grael::RenderTextureDesc desc;
        desc.dimension = grael::RenderTextureDimension::TEXTURE_2D;
        desc.width = copy.textureWidth;
        desc.height = copy.textureHeight;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = RenderTarget::colorBufferFormat(usesHDR);
        desc.flags = grael::RenderTextureFlag::RENDER_TARGET | grael::RenderTextureFlag::STORAGE |
                     grael::RenderTextureFlag::UNORDERED_ACCESS;
        copy.texture = worker->device->createTexture(desc);
        // Tells the recording pass that the contents are undefined. The flag stays set until a
        // recorded operation queues the texture for its first barrier and discard.
        copy.textureIsNew = true;
    }
    // Checked apart from the texture, so a copy first made for a reinterpretation, which has no
    // framebuffer, gains one when it is later used as a tile copy.
    if (withFramebuffer && copy.framebuffer == nullptr) {
        grael::RenderFramebufferDesc desc;
        const grael::RenderTexture* colors[1] = {copy.texture.get()};
        desc.colorAttachments = colors;
        desc.colorAttachmentsCount = 1;
        copy.framebuffer = worker->device->createFramebuffer(desc);
    }
}

// Runs in list order because a reinterpretation takes its size and origin from its source entry,
// which an earlier tile copy in the same list may just have filled in. Drawing changes needs no
// preparation and is passed over.
void FramebufferOperations::performOperations(RenderWorker* worker, const std::vector<FramebufferOperation>& operations,
                                              const float resolutionScale[2], const FramebufferManager& framebuffers,
                                              RenderTargetManager& targets, std::set<RenderTarget*>& resizedTargets) {
    for (const FramebufferOperation& operation : operations) {
        if (operation.type == FramebufferOperationType::Reinterpret)
            prepareReinterpret(worker, operation, targets.usesHDR);
        else if (operation.type == FramebufferOperationType::TileCopy)
            prepareTileCopy(worker, operation, resolutionScale, framebuffers, targets, resizedTargets);
    }
}

void FramebufferOperations::prepareTileCopy(RenderWorker* worker, const FramebufferOperation& operation,
                                            const float resolutionScale[2], const FramebufferManager& framebuffers,
                                            RenderTargetManager& targets, std::set<RenderTarget*>& resizedTargets) {
    // Indexing inserts the entry if it is new, so even a failed lookup leaves a record marked
    // invalid, which makes the recording pass skip this id.
    TileCopy& entry = tileCopies[operation.tileCopyId];
    const Framebuffer* fb = findFramebuffer(framebuffers, operation.address);
    if (fb == nullptr) {
        entry.invalid = true;
        return;
    }
    const float sx = resolutionScale[0], sy = resolutionScale[1];
    const FramebufferTile& tile = operation.tile;
    // A tile whose right or bottom edge lies before its left or top edge copies
    // one pixel rather than wrapping into a huge width.
    const long tileWidth = long(tile.right) - long(tile.left), tileHeight = long(tile.bottom) - long(tile.top);
    // Size and offset are scaled and rounded separately. At a scale of 2, a tile from 10 to 42
    // gives a width of 64 and a left edge of 20.
    const u32 w = clampSide(std::lround(float(tileWidth) * sx), 1);
    const u32 h = clampSide(std::lround(float(tileHeight) * sy), 1);
    entry.id = operation.tileCopyId;
    entry.address = operation.address;
    entry.width = w;
    entry.height = h;
    entry.left = clampSide(std::lround(float(tile.left) * sx), 0);
    entry.top = clampSide(std::lround(float(tile.top) * sy), 0);
    entry.ulScaleX = true;
    // Neutral values: no shift and a mask that keeps all bits. An id that earlier served as a
    // reinterpretation would otherwise keep the values of that operation.
    entry.texelShift[0] = entry.texelShift[1] = 0;
    entry.texelMask[0] = entry.texelMask[1] = 0xFFFFFFFF;
    entry.origin[0] = entry.left;
    entry.origin[1] = entry.top;
    entry.ditherPattern = tile.ditherPattern;
    // Cleared on each preparation so that growth from an earlier frame cannot make the recording
    // pass clear a target that now has valid contents.
    entry.colorTargetGrew = entry.depthTargetGrew = false;
    entry.invalid = false;
    ensureTexture(worker, entry, w, h, targets.usesHDR, true);

    u32 scaledWidth = 0, scaledHeight = 0, misalignment = 0;
    // The target is sized for the whole framebuffer, not just the tile, because other operations
    // and draws share it.
    RenderTarget::computeScaledSize(fb->width, fb->height, resolutionScale, scaledWidth, scaledHeight, misalignment);
    RenderTarget* color = targets.get(RenderTargetKey(fb->address, fb->width, fb->siz, RenderTargetKey::ColorUsage));
    // The target's resolution scale is updated only together with its size, so the two keep
    // describing the same contents. The grew flag is stored on this entry alone; a later copy from
    // the same target whose resize reports no growth leaves its own flag false and does not clear
    // the target again.
    if (color->resize(worker, scaledWidth, scaledHeight)) {
        color->resolutionScale[0] = sx;
        color->resolutionScale[1] = sy;
        resizedTargets.insert(color);
        entry.colorTargetGrew = true;
    }
    // The depth target is resized to the same dimensions as the colour target because recording
    // may copy a region of it into the colour target at equal coordinates.
    if (fb->usedAsDepth) {
        RenderTarget* depth =
            targets.get(RenderTargetKey(fb->address, fb->width, fb->siz, RenderTargetKey::DepthUsage));
        if (depth->resize(worker, scaledWidth, scaledHeight)) {
            depth->resolutionScale[0] = sx;
            depth->resolutionScale[1] = sy;
            resizedTargets.insert(depth);
            entry.depthTargetGrew = true;
        }
    }
}

// Derives the destination's size from the source entry and from the difference in pixel size,
// keeping the bytes per row the same: larger pixels mean fewer of them. The source must already
// have a texture, either from earlier in this list or from a previous one; without it the source
// is marked invalid and no destination is made.
void FramebufferOperations::prepareReinterpret(RenderWorker* worker, const FramebufferOperation& operation,
                                               bool usesHDR) {
    TileCopy& source = tileCopies[operation.sourceId];
    if (source.texture == nullptr) {
        source.invalid = true;
        return;
    }
    u64 w = source.width;
    float ratio = 1.0f;
    // Pixel sizes are codes 0 to 3; anything else is not shifted by.
    const int difference = int(operation.destinationSiz & 3) - int(operation.sourceSiz & 3);
    // The ratio is the number of source pixels per destination pixel. Going from code 0 to code 2,
    // a width of 320 becomes 80 with a ratio of 4; going from code 2 to code 1, it becomes 640
    // with a ratio of 0.5. The masks keep the shift at 3 or less, and the 64-bit width leaves room
    // for the left shift.
    if (difference > 0) {
        w >>= difference;
        ratio = float(1u << difference);
    } else if (difference < 0) {
        w <<= -difference;
        ratio = 1.0f / float(1u << -difference);
    }
    // The upper limit is applied while the value is still 64-bit, because long has only 32 bits on
    // some platforms. The lower limit matters for narrow sources: a width of 2 shifted right by 3
    // would be 0.
    const u32 width = clampSide(long(std::min<u64>(w, MaxTargetSide)), 1);
    const u32 height = clampSide(long(source.height), 1);
    const u32 origin[2] = {source.origin[0], source.origin[1]};
    const u32 ditherPattern = source.ditherPattern;
    source.invalid = false;
    // The source reference may move when the map inserts the destination.
    TileCopy& destination = tileCopies[operation.destinationId];
    destination.id = operation.destinationId;
    destination.ulScaleX = operation.ulScaleX != 0;
    destination.texelShift[0] = operation.texelShift[0];
    destination.texelShift[1] = operation.texelShift[1];
    destination.texelMask[0] = operation.texelMask[0];
    destination.texelMask[1] = operation.texelMask[1];
    destination.width = width;
    destination.height = height;
    destination.texelRatio = ratio;
    destination.origin[0] = origin[0];
    destination.origin[1] = origin[1];
    destination.ditherPattern = ditherPattern;
    // No framebuffer is requested, since a compute shader writes the destination as a storage
    // texture.
    ensureTexture(worker, destination, width, height, usesHDR, false);
}

void FramebufferOperations::recordOperations(RenderWorker* worker, RenderTargetPool& changes,
                                             const ShaderLibrary* library, TLUTSource* tluts,
                                             const std::vector<FramebufferOperation>& operations,
                                             FramebufferManager& framebuffers, RenderTargetManager& targets,
                                             u64 submissionId) {
    // These lists hold raw pointers into textures, targets and sets that may have been replaced
    // since the last recording, so they must start empty.
    tileCopyDraws.clear();
    sourceTargets.clear();
    reinterpretDispatches.clear();
    createdTextures.clear();
    for (const FramebufferOperation& operation : operations) {
        switch (operation.type) {
        case FramebufferOperationType::Reinterpret:
            recordReinterpret(worker, library, tluts, operation, framebuffers, submissionId);
            break;
        case FramebufferOperationType::TileCopy:
            recordTileCopy(worker, library, operation, framebuffers, targets);
            break;
        case FramebufferOperationType::DrawChanges:
            drawChangesOperation(worker, changes, library, operation, framebuffers, targets);
            break;
        default: break;
        }
    }
    grael::RenderCommandList& list = *worker->commandList;
    using grael::RenderTextureLayout;
    // This must precede both batches below, because it covers new textures of tile copies and of
    // reinterpretations alike. A discard after either batch would throw away what had just been
    // written.
    if (!createdTextures.empty()) {
        // Their contents are undefined; the first write may discard them.
        barrierScratch.clear();
        for (grael::RenderTexture* t : createdTextures) barrierScratch.push_back({t, RenderTextureLayout::COLOR_WRITE});
        list.barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, barrierScratch.data(),
                      static_cast<u32>(barrierScratch.size()));
        for (grael::RenderTexture* t : createdTextures) list.discardTexture(t);
    }
    if (!tileCopyDraws.empty()) {
        barrierScratch.clear();
        for (const TileCopyDraw& d : tileCopyDraws)
            barrierScratch.push_back({d.destination, RenderTextureLayout::COLOR_WRITE});
        // The source targets are kept in a set, so a target read by several tile copies gets a
        // single barrier.
        for (RenderTarget* t : sourceTargets)
            barrierScratch.push_back({t->getResolvedTexture(), RenderTextureLayout::SHADER_READ});
        list.barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, barrierScratch.data(),
                      static_cast<u32>(barrierScratch.size()));
        list.setPipeline(library->textureCopy.pipeline.get());
        list.setGraphicsPipelineLayout(library->textureCopy.pipelineLayout.get());
        // No vertex buffer is bound, so the three vertices of each draw have to be produced by the
        // vertex shader itself.
        list.setVertexBuffers(0, nullptr, 0, nullptr);
        const TextureCopyDescriptorSet* bound = nullptr;
        for (const TileCopyDraw& d : tileCopyDraws) {
            list.setFramebuffer(d.framebuffer);
            // The viewport starts at the origin of the destination and has the size of the copied
            // rectangle, while the position in the source travels in the push constants. The
            // texture may be larger than the viewport; the remainder is left untouched.
            const grael::RenderViewport viewport{0.0f, 0.0f, d.rect[2], d.rect[3], 0.0f, 1.0f};
            const grael::RenderRect scissor{0, 0, s32(std::lround(d.rect[2])), s32(std::lround(d.rect[3]))};
            list.setViewports(&viewport);
            list.setScissors(&scissor);
            // Consecutive copies from the same target share its descriptor set, so it is bound
            // again only when the source changes.
            if (d.sourceSet != bound) {
                list.setGraphicsDescriptorSet(d.sourceSet->descriptorSet.get(), 0);
                bound = d.sourceSet;
            }
            list.setGraphicsPushConstants(0, d.rect, 0, sizeof(d.rect));
            list.drawInstanced(3, 1, 0, 0);
        }
        // Both stages are named because the results are read by the compute dispatches below as
        // well as by later draws.
        barrierScratch.clear();
        for (const TileCopyDraw& d : tileCopyDraws)
            barrierScratch.push_back({d.destination, RenderTextureLayout::SHADER_READ});
        list.barriers(grael::RenderBarrierStage::GRAPHICS | grael::RenderBarrierStage::COMPUTE, nullptr, 0,
                      barrierScratch.data(), static_cast<u32>(barrierScratch.size()));
    }
    // One barrier batch covers all the dispatches, and nothing orders them among themselves. It
    // comes after the tile copy batch, so copies drawn above are ready to be read as sources.
    if (!reinterpretDispatches.empty()) {
        barrierScratch.clear();
        for (const ReinterpretDispatch& d : reinterpretDispatches) {
            barrierScratch.push_back({d.source, RenderTextureLayout::SHADER_READ});
            barrierScratch.push_back({d.destination, RenderTextureLayout::GENERAL});
        }
        list.barriers(grael::RenderBarrierStage::COMPUTE, nullptr, 0, barrierScratch.data(),
                      static_cast<u32>(barrierScratch.size()));
        list.setPipeline(library->fbReinterpret.pipeline.get());
        list.setComputePipelineLayout(library->fbReinterpret.pipelineLayout.get());
        for (const ReinterpretDispatch& d : reinterpretDispatches) {
            list.setComputeDescriptorSet(d.set->descriptorSet.get(), 0);
            list.setComputePushConstants(0, &d.constants, 0, sizeof(d.constants));
            // Rounds up to whole groups of 8 by 8 pixels so that the right and bottom edges are
            // covered. A destination of 65 by 8 needs 9 by 1 groups.
            list.dispatch((d.constants.resolution[0] + 7) >> 3, (d.constants.resolution[1] + 7) >> 3, 1);
        }
        barrierScratch.clear();
        for (const ReinterpretDispatch& d : reinterpretDispatches)
            barrierScratch.push_back({d.destination, RenderTextureLayout::SHADER_READ});
        list.barriers(grael::RenderBarrierStage::GRAPHICS | grael::RenderBarrierStage::COMPUTE, nullptr, 0,
                      barrierScratch.data(), static_cast<u32>(barrierScratch.size()));
    }
}

void FramebufferOperations::performAndRecordOperations(
    RenderWorker* worker, RenderTargetPool& changes, const ShaderLibrary* library, TLUTSource* tluts,
    const std::vector<FramebufferOperation>& operations, const float resolutionScale[2],
    FramebufferManager& framebuffers, RenderTargetManager& targets, std::set<RenderTarget*>& resizedTargets,
    u64 submissionId) {
    // Starts again at the first descriptor set, so sets filled by an earlier call are overwritten.
    // Calling recordOperations directly continues after the sets already in use instead.
    reinterpretSetsUsed = 0;
    performOperations(worker, operations, resolutionScale, framebuffers, targets, resizedTargets);
    recordOperations(worker, changes, library, tluts, operations, framebuffers, targets, submissionId);
}

void FramebufferOperations::drawChangesOperation(RenderWorker* worker, RenderTargetPool& changes,
                                                 const ShaderLibrary* library, const FramebufferOperation& operation,
                                                 FramebufferManager& framebuffers, RenderTargetManager& targets) {
    const Framebuffer* fb = findFramebuffer(framebuffers, operation.address);
    // The kind of the changed region also serves as the usage in the target key below, so it
    // selects the colour or the depth target; zero means there is no region and no target to pick.
    if (fb == nullptr || fb->changedRegionKind == 0) return;
    const FramebufferChanges* record = changes.find(operation.changesId);
    if (record == nullptr) return;
    RenderTarget* target = targets.get(RenderTargetKey(fb->address, fb->width, fb->siz, fb->changedRegionKind));
    if (target->isEmpty()) return;
    target->drawChanges(worker, record, fb->width, fb->height, 0, library);
}

// Brings the colour target up to date and queues one draw from it. The order matters: clear a
// target that grew, merge newer depth contents, then resolve, because the queued draw samples the
// resolved texture.
void FramebufferOperations::recordTileCopy(RenderWorker* worker, const ShaderLibrary* library,
                                           const FramebufferOperation& operation, FramebufferManager& framebuffers,
                                           RenderTargetManager& targets) {
    auto found = tileCopies.find(operation.tileCopyId);
    if (found == tileCopies.end() || found->second.invalid) return;
    TileCopy& entry = found->second;
    auto fbIt = framebuffers.framebuffers.find(entry.address);
    if (fbIt == framebuffers.framebuffers.end()) return;
    Framebuffer& fb = fbIt->second;
    RenderTarget* color = targets.get(RenderTargetKey(fb.address, fb.width, fb.siz, RenderTargetKey::ColorUsage));
    if (color->isEmpty()) return;
    // A target that grew lost its contents; the bytes logged for the pair
    // refill it once the framebuffer's own transfers are wired here.
    if (entry.colorTargetGrew) color->clearColorTarget(worker);
    // The latest changes to this memory went to the depth target, so the colour target is stale in
    // that region and must receive it before being copied from.
    if (fb.changedRegionKind == RenderTargetKey::DepthUsage) {
        RenderTarget* depth =
            targets.get(RenderTargetKey(fb.address, fb.width, fb.siz, RenderTargetKey::DepthUsage));
        if (!depth->isEmpty()) {
            if (entry.depthTargetGrew) depth->clearDepthTarget(worker);
            const FixedRect& r = fb.changedRegion;
            const s32 x = std::clamp<s32>(r.left(false), 0, s32(color->width));
            const s32 y = std::clamp<s32>(r.top(false), 0, s32(color->height));
            // The far edges are clamped to no less than the near ones, so the unsigned sizes below
            // cannot wrap. With a target 320 wide, a region from 300 to 340 copies 20 columns, and
            // one from 330 to 340 collapses to nothing.
            const s32 right = std::clamp<s32>(r.right(true), x, s32(color->width));
            const s32 bottom = std::clamp<s32>(r.bottom(true), y, s32(color->height));
            if (right > x && bottom > y)
                color->copyFromTarget(worker, depth, u32(x), u32(y), u32(right - x), u32(bottom - y), library);
        }
        // Cleared once the region has been handled, even if it was empty after clamping, so that
        // the next tile copy of this framebuffer does not merge it again.
        fb.clearChangedRegion();
    }
    color->resolveTarget(worker, library);
    sourceTargets.insert(color);
    // The set is stored on the target and reused by later copies from it, which also lets the draw
    // loop compare set pointers to avoid rebinding.
    if (color->tileCopySourceSet == nullptr) {
        color->tileCopySourceSet = std::make_unique<TextureCopyDescriptorSet>(worker->device);
        color->tileCopySourceSet->descriptorSet->setTexture(color->tileCopySourceSet->gInputIndex,
                                                            color->getResolvedTexture(),
                                                            grael::RenderTextureLayout::SHADER_READ,
                                                            color->getResolvedTextureView());
    }
    // Queued before the early return below, so a new texture gets its first barrier and discard
    // even when nothing is drawn into it.
    if (entry.textureIsNew) {
        createdTextures.push_back(entry.texture.get());
        entry.textureIsNew = false;
    }
    // A copy that starts past the target's edge reads nothing.
    const u32 right = std::min(entry.left + entry.width, color->width);
    const u32 bottom = std::min(entry.top + entry.height, color->height);
    if (right <= entry.left || bottom <= entry.top) return;
    TileCopyDraw draw;
    draw.source = color->getResolvedTexture();
    draw.destination = entry.texture.get();
    draw.framebuffer = entry.framebuffer.get();
    draw.sourceSet = color->tileCopySourceSet.get();
    draw.rect[0] = float(entry.left);
    draw.rect[1] = float(entry.top);
    draw.rect[2] = float(right - entry.left);
    draw.rect[3] = float(bottom - entry.top);
    tileCopyDraws.push_back(draw);
}

// Made on first use and then kept. Its barrier goes into the command list immediately, ahead of
// the queued dispatches, and is needed only once because the texture is never moved to another
// layout here.
grael::RenderTexture* FramebufferOperations::dummyTLUT(RenderWorker* worker) {
    if (dummyTLUTTexture == nullptr) {
        grael::RenderTextureDesc desc;
        desc.dimension = grael::RenderTextureDimension::TEXTURE_1D;
        desc.width = 4;
        desc.height = 1;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = grael::RenderFormat::R8_UINT;
        dummyTLUTTexture = worker->device->createTexture(desc);
        grael::RenderTextureBarrier barrier{dummyTLUTTexture.get(), grael::RenderTextureLayout::SHADER_READ};
        worker->commandList->barriers(grael::RenderBarrierStage::COMPUTE, nullptr, 0, &barrier, 1);
    }
    return dummyTLUTTexture.get();
}

// Fills the constants and a descriptor set and queues the dispatch. Lookups use find, so ids that
// were never prepared are skipped without adding entries to the map.
void FramebufferOperations::recordReinterpret(RenderWorker* worker, const ShaderLibrary* library, TLUTSource* tluts,
                                              const FramebufferOperation& operation,
                                              const FramebufferManager& framebuffers, u64 submissionId) {
    auto sourceIt = tileCopies.find(operation.sourceId);
    auto destinationIt = tileCopies.find(operation.destinationId);
    if (sourceIt == tileCopies.end() || sourceIt->second.invalid || destinationIt == tileCopies.end()) return;
    TileCopy& source = sourceIt->second;
    TileCopy& destination = destinationIt->second;
    if (source.texture == nullptr || destination.texture == nullptr) return;

    ReinterpretDispatch dispatch;
    dispatch.source = source.texture.get();
    dispatch.destination = destination.texture.get();
    FbReinterpretCB& c = dispatch.constants;
    c.resolution[0] = destination.width;
    c.resolution[1] = destination.height;
    c.sampleScale = destination.texelRatio;
    c.srcSiz = operation.sourceSiz;
    c.srcFmt = operation.sourceFmt;
    c.dstSiz = operation.destinationSiz;
    c.dstFmt = operation.destinationFmt;
    // Zero is reserved for no palette, so the index is stored one higher: palette 0 becomes 1.
    c.tlutFormat = operation.tlutHash != 0 ? u32(operation.tlutIndex) + 1 : 0;
    c.ditherPattern = destination.ditherPattern;
    // Mixes the destination id with the write counter so that the dither noise differs between
    // destinations and changes as framebuffers are written. Wrapping at 32 bits does no harm to a
    // seed.
    c.ditherRandomSeed = u32(operation.destinationId) + u32(framebuffers.writeCounter);
    c.ditherOffset[0] = destination.origin[0];
    c.ditherOffset[1] = destination.origin[1];
    c.usesHDR = library->usesHDR ? 1 : 0;
    if (destination.textureIsNew) {
        createdTextures.push_back(destination.texture.get());
        destination.textureIsNew = false;
    }

    // Each dispatch takes a set of its own. All sets are filled before the first dispatch is
    // recorded, so a shared one would leave every dispatch with the bindings written last.
    if (reinterpretSets.size() <= reinterpretSetsUsed) reinterpretSets.resize(reinterpretSetsUsed + 1);
    std::unique_ptr<FbReinterpretDescriptorSet>& set = reinterpretSets[reinterpretSetsUsed++];
    const bool fresh = set == nullptr;
    if (fresh) set = std::make_unique<FbReinterpretDescriptorSet>(worker->device);
    set->descriptorSet->setTexture(set->gInputColorIndex, dispatch.source, grael::RenderTextureLayout::SHADER_READ);
    set->descriptorSet->setTexture(set->gOutputIndex, dispatch.destination, grael::RenderTextureLayout::GENERAL);
    grael::RenderTexture* palette = nullptr;
    // A palette the cache does not hold leaves the binding as it was; a set
    // that never held one gets the dummy, so that nothing unbound is read.
    if (operation.tlutHash != 0 && tluts != nullptr) palette = tluts->findTLUT(operation.tlutHash, submissionId);
    // With no palette hash the dummy replaces whatever palette a reused set still holds, so the
    // set does not keep pointing at a texture from an earlier use.
    if (palette == nullptr && (operation.tlutHash == 0 || fresh)) palette = dummyTLUT(worker);
    if (palette != nullptr)
        set->descriptorSet->setTexture(set->gInputTLUTIndex, palette, grael::RenderTextureLayout::SHADER_READ);
    dispatch.set = set.get();
    reinterpretDispatches.push_back(dispatch);
}

} // namespace Prismo
