/*
 * Draws a range of a workload's framebuffer pairs on the GPU and puts the resulting pixels into
 * RDRAM before returning. uploadDrawData and processRSP mostly leave work pending, and the next
 * renderFramebufferPairs records it at the head of its own command list. That render sizes its
 * targets first, refreshes each one from RDRAM or from an earlier pass, draws, then submits, waits
 * and copies the rows back. ramHashes ties the steps together: a target whose hash still matches
 * RDRAM is not uploaded again, so code that changes a target's pixels or size must erase or renew
 * its entry.
 */
#include "framebuffer_renderer/render_to_ram.h"

#include <algorithm>
#include <cstring>
#include <set>

#include <xxhash.h>

#include "framebuffer_renderer/texture_table_tluts.h"
#include "gpu/framebuffer_transfers.h"
#include "gpu/render_worker.h"
#include "records/framebuffer_manager.h"
#include "shaders/shader_library.h"
#include "targets/render_target.h"

namespace Prismo {

using namespace grael;

namespace {

// Console-order bytes of [address, address + count) of RDRAM, whose 32-bit
// words are stored in host order; bytes past the end of RAM read as 0.
void readConsoleBytes(const u8* rdram, u32 rdramSize, u32 address, u32 count, std::vector<u8>& out) {
    // The zero fill is what makes bytes past the end of RAM read as 0, since the loop simply stops
    // there.
    out.assign(count, 0);
    for (u32 i = 0; i < count; i++) {
        const u64 a = u64(address) + i;
        if (a >= rdramSize) break;
        // Flipping the two low address bits reverses the bytes within a word: console bytes 0, 1,
        // 2, 3 sit at host offsets 3, 2, 1, 0. The flip can raise an address, so the bound is
        // tested again: with a size of 6, address 4 passes the first test but maps to 7.
        const u64 host = a ^ 3;
        if (host < rdramSize) out[i] = rdram[host];
    }
}

// Inverse of readConsoleBytes, with the same byte flip; bytes that would land past the end of RAM
// are dropped.
void writeConsoleBytes(u8* rdram, u32 rdramSize, u32 address, const u8* bytes, u32 count) {
    for (u32 i = 0; i < count; i++) {
        const u64 a = u64(address) + i;
        if (a >= rdramSize) break;
        const u64 host = a ^ 3;
        if (host < rdramSize) rdram[host] = bytes[i];
    }
}

// A depth target holds no delta-z: the write-back's words carry 0 in their two
// low bits. A word whose depth is the one RAM holds keeps RAM's delta-z, so that
// a pixel nothing drew over goes back with its own bytes.
void keepDeltaZ(const u8* rdram, u32 rdramSize, u32 address, std::vector<u8>& words) {
    std::vector<u8> ram;
    readConsoleBytes(rdram, rdramSize, address, u32(words.size()), ram);
    // Words are two bytes, high byte first, so the delta-z bits are the low two of the second
    // byte. With RAM holding 0x1237, a written-back 0x1234 has the same depth and becomes 0x1237
    // again, while 0x1238 is a new depth and stays as it is.
    for (size_t i = 0; i + 1 < words.size(); i += 2)
        if (words[i] == ram[i] && (words[i + 1] & 0xFC) == (ram[i + 1] & 0xFC)) words[i + 1] = ram[i + 1];
}

// Hashes the bytes in host order, without the flip, because hashes are only compared with one
// another. The length is cut at the end of RAM, and an address beyond it gives 0.
u64 hashRAM(const u8* rdram, u32 rdramSize, u32 address, u64 bytes) {
    if (address >= rdramSize) return 0;
    return XXH3_64bits(rdram + address, size_t(std::min<u64>(bytes, rdramSize - address)));
}

} // namespace

RenderToRAM::RenderToRAM(RenderDevice* device, const ShaderLibrary& library, const RasterShaderLookup* shaders,
                         TextureService* textures, DrawTextureTable* table)
    : device(device), library(library), shaders(shaders), textures(textures), table(table) {
    worker = std::make_unique<RenderWorker>(device, "Framebuffer Graphics", RenderCommandListType::DIRECT);
    framebuffers = std::make_unique<RenderFramebufferManager>(device);
    renderer = std::make_unique<FramebufferRenderer>(*worker, library);
    uploader = std::make_unique<BufferUploader>(device);
    transformUploader = std::make_unique<BufferUploader>(device);
    rsp = std::make_unique<RSPProcessor>(*device);
    if (table != nullptr) tluts = std::make_unique<TextureTableTLUTs>(*table);
    targets.setUsesHDR(library.usesHDR);
}

void RenderToRAM::uploadDrawData(Workload& w) {
    // The copies lead the next render's list, which saves a submission and its
    // wait; an uploader holds one batch at a time, so earlier ones go first.
    // The arrays are copied into the upload buffers at once: the workload is
    // handed on (and its velocities rewritten) after this.
    flushDrawDataCopies();
    drawBuffers.prepare(*worker, *uploader, w);
    uploader->wait();
    // From here exactly one of two paths records the batch: the next render's list, or
    // flushDrawDataCopies if more arrays arrive first.
    drawCopiesPending = true;
}

// Needs a command list that is already open. The copies must stand between the two sets of
// barriers, and clearing the flag keeps the same batch from being recorded twice.
void RenderToRAM::recordDrawDataCopies() {
    uploader->commandListBeforeBarriers(worker.get());
    uploader->commandListCopyResources(worker.get());
    uploader->commandListAfterBarriers(worker.get());
    drawCopiesPending = false;
}

// Sends a pending batch in a submission of its own and waits for it, so that the uploader can take
// another. Does nothing when no batch is pending.
void RenderToRAM::flushDrawDataCopies() {
    if (!drawCopiesPending) return;
    worker->commandList->begin();
    recordDrawDataCopies();
    worker->commandList->end();
    worker->execute();
    worker->wait();
}

// Only notes the request; renderFramebufferPairs runs the pass and clears the flag. A second call
// before that render just replaces the weights.
void RenderToRAM::processRSP(Workload&, float previousWeight, float currentWeight) {
    rspPending = true;
    rspWeights[0] = previousWeight;
    rspWeights[1] = currentWeight;
}

RenderToRAM::~RenderToRAM() {
    // Framebuffers over the targets go before the targets.
    framebuffers.reset();
    // Members not reset here are destroyed in reverse order of declaration, which leaves the
    // worker, declared ahead of the other GPU objects, until last.
    renderer.reset();
    rsp.reset();
    transformUploader.reset();
    uploader.reset();
}

// Nothing to keep: RDRAM's pointer and size arrive with each render or upload request.
void RenderToRAM::setup(u8*, u32) {}

// The pointers are borrowed, so the queue and the pools must outlive their use here.
void RenderToRAM::setChangePools(const WorkloadQueue* queue, RenderTargetPool* workloadPools,
                                 RenderTargetPool* presentPool) {
    changeQueue = queue;
    workloadChangePools = workloadPools;
    presentChangePool = presentPool;
}

void RenderToRAM::uploadChangedFramebuffers(const FramebufferUploadRequest& request,
                                            const std::vector<Framebuffer*>& changed,
                                            std::vector<FramebufferOperation>& operations,
                                            std::vector<u32>& discardAddresses) {
    RenderTargetPool* pool = nullptr;
    bool discardLarge = false;
    if (request.kind == FramebufferUploadKind::DisplayListStart) {
        if (changeQueue == nullptr || workloadChangePools == nullptr || request.workload == nullptr) return;
        // The slot is the workload's index in the queue's own array, so the request must point
        // into that array. An index outside 0 to 3 has no pool and makes nothing.
        const ptrdiff_t slot = request.workload - changeQueue->workloads;
        if (slot < 0 || slot >= 4) return;
        pool = &workloadChangePools[slot];
        // The slot's earlier workload was drawn long ago: its textures are free again.
        if (poolSubmission[slot] != request.workload->submissionId) {
            // Reset once per submission only: a later display list of the same submission adds to
            // the pool, as textures of its earlier operations are still needed. poolSubmission
            // starts at all ones, so that a slot's first real submission also resets.
            pool->resetUsage();
            poolSubmission[slot] = request.workload->submissionId;
        }
        discardLarge = true;
    } else {
        if (request.present == nullptr || presentChangePool == nullptr) return;
        pool = presentChangePool;
    }
    // Tested after the pool's reset, so a new submission frees the slot's old textures even when
    // nothing changed.
    if (changed.empty()) return;
    // Each upload is compared with the record's previous one: what changed since.
    for (Framebuffer* fb : changed) uploadHelper(*fb).collapseToLatest();
    std::vector<FramebufferOperation> made;
    {
        RenderWorkerExecution execution(worker.get());
        Prismo::uploadChangedFramebuffers(worker.get(), changed.data(), changed.size(), *pool, request.rdram,
                                          request.rdramSize, discardLarge, made, discardAddresses, &library);
    }
    // Appended, so operations the caller already holds stay in front.
    operations.insert(operations.end(), made.begin(), made.end());
}

void RenderToRAM::setMultisampling(const grael::RenderMultisampling& multisampling) {
    // Framebuffers over the targets go before the targets.
    framebuffers->reset();
    dummyDepth.reset();
    targets.destroyAll();
    // Both maps are keyed by target address. A new target could be allocated where a destroyed one
    // stood, and would then pass for up to date with a stale hash.
    ramHashes.clear();
    keptWords.clear();
    renderer->resetResources();
    targets.setMultisampling(multisampling);
}

// Copies data into a buffer that is kept between calls and replaced only when too small. Contents
// are overwritten in place, so the GPU must be done with the previous ones; renderFramebufferPairs
// ensures this by waiting for its submission. The returned range points at the buffer and holds
// until the buffer is replaced.
FrameBufferRange RenderToRAM::upload(GrowingBuffer& target, const void* data, u64 bytes, u64 count, u32 flags) {
    // An empty array still gets a real buffer, so there is something to bind.
    const u64 needed = std::max<u64>(bytes, 16);
    if (!target.buffer || target.capacity < needed) {
        // Half as much again, rounded up to a multiple of 256: 1000 bytes needed gives 1500, then
        // 1536. The slack spares a new buffer each time an array grows a little.
        target.capacity = (needed * 3 / 2 + 255) / 256 * 256;
        target.buffer = device->createBuffer({target.capacity, RenderHeapType::UPLOAD, flags, false});
    }
    if (bytes > 0) {
        void* mapped = target.buffer->map();
        if (mapped != nullptr) {
            std::memcpy(mapped, data, bytes);
            target.buffer->unmap();
        }
    }
    return {target.buffer.get(), count};
}

void RenderToRAM::uploadRAM(RenderTarget* target, u32 address, u32 width, u32 height, u8 siz, u8 fmt, const u8* rdram,
                            u32 rdramSize) {
    const u32 rows = transferRowCount(width, height, siz);
    if (rows == 0 || width == 0) return;
    const u64 bytes = imageByteCount(width, rows, siz);
    const u64 hash = hashRAM(rdram, rdramSize, address, bytes);
    const auto known = ramHashes.find(target);
    // Unchanged RAM leaves the target alone, which also preserves drawn pixels at their full
    // precision instead of replacing them with their converted words.
    if (known != ramHashes.end() && known->second == hash) return;
    readConsoleBytes(rdram, rdramSize, address, u32(bytes), scratch);
    FramebufferChanges* record = changes.use(worker.get(), target->isDepth(), width, rows, library.usesHDR);
    const u32 uploaded =
        transfers.uploadRAM(worker.get(), record, width, rows, siz, fmt, scratch.data(), true, &library);
    target->drawChanges(worker.get(), record, width, rows, 0, &library);
    // Recorded once the upload is in the list; a later call with the same bytes then returns
    // early.
    ramHashes[target] = hash;
    if (!target->isDepth()) {
        // The words are kept only if every texel was uploaded. After a partial upload some texels
        // would not correspond to RAM's words, so the next write-back must not rely on them.
        if (uploaded == width * rows)
            keepWords(target, scratch.data(), bytes, AnyDither);
        else
            keptWords.erase(target);
    }
}

// Replaces the target's earlier words. The buffer may be larger than the image, so the exact byte
// count is stored beside it.
void RenderToRAM::keepWords(const RenderTarget* target, const u8* bytes, u64 count, u32 ditherPattern) {
    KeptWords& kept = keptWords[target];
    upload(kept.words, bytes, count, 0, 0);
    kept.bytes = count;
    kept.ditherPattern = ditherPattern;
}

// Draws pairs first up to, but not including, last. The whole call is synchronous: on return RDRAM
// holds the pixels and the GPU has finished with the buffers.
void RenderToRAM::renderFramebufferPairs(Workload& w, FramebufferManager& fbm, u8* rdram, u32 rdramSize, u32 first,
                                         u32 last) {
    last = std::min(last, w.fbPairCount);
    // Leaving here keeps pending copies and a pending vertex pass for the next call that has pairs
    // to draw.
    if (first >= last) return;
    if (textures != nullptr) textures->waitForUploads();

    struct PairTargets {
        u32 pair = 0;
        RenderTarget* color = nullptr;
        RenderTarget* depth = nullptr; // null: the dummy
        u32 width = 0, colorHeight = 0, depthHeight = 0;
    };
    std::vector<PairTargets> pairs;
    // The larger of the record's height and the bottom of the drawn area, at most 16384: a record
    // of 240 rows with drawing down to 300 gives 300. With no record and a null area it is 0,
    // which later skips both upload and write-back.
    const auto heightOf = [&](u32 address, const FixedRect& drawn) {
        const Framebuffer* fb = fbm.find(address);
        u32 h = fb != nullptr ? fb->height : 0;
        if (!drawn.isNull()) h = std::max<u32>(h, u32(std::max(0, drawn.bottom(true))));
        return std::min<u32>(h, 16384);
    };

    worker->commandList->begin();
    if (drawCopiesPending) recordDrawDataCopies();
    changes.resetUsage();
    DrawData& d = w.drawData;
    // The draw arrays, the frame's transforms (not interpolated here) and the RSP
    // vertex pass, before any pass reads their outputs.
    using Slot = DrawBufferSlot;
    bool copiesPending = false;
    if (rspPending && d.vertexCount() > 0) {
        // The same world matrices fill both world slots, so blending between them changes nothing.
        const auto transforms = [&](const std::vector<Mat4>& m, Slot slot) {
            return BufferUpload{
                m.data(), 0, m.size(), sizeof(Mat4), RenderBufferFlag::STORAGE, {}, &drawBuffers.drawBuffers[slot]};
        };
        transformUploader->submit(worker.get(), {transforms(d.worldTransforms, Slot::WorldTransforms),
                                                 transforms(d.worldTransforms, Slot::CurWorldTransforms),
                                                 transforms(d.viewProjTransforms, Slot::ViewProjTransforms)});
        copiesPending = true;
    }
    if (copiesPending) {
        transformUploader->commandListBeforeBarriers(worker.get());
        transformUploader->commandListCopyResources(worker.get());
        transformUploader->commandListAfterBarriers(worker.get());
        transformUploader->wait();
        copiesPending = false;
    }
    OutputBuffers& out = drawBuffers.outputBuffers;
    if (rspPending && d.vertexCount() > 0) {
        // Sized before prepare, which is handed these buffers through the context.
        out.ensureCapacity(*device, d.vertexCount(), w.testZIndexCount);
        rsp->prepare(RSPProcessContext{&d, &drawBuffers.drawBuffers, &out, rspWeights[0], rspWeights[1]});
        rsp->record(*worker->commandList, library);
        // The vertex pass writes these three buffers; without the barrier the draws and compute
        // passes after it could read them before the writes land.
        RenderBufferBarrier toRead[3] = {{out.screenPosBuffer.buffer.get(), RenderBufferAccess::READ},
                                         {out.screenTcBuffer.buffer.get(), RenderBufferAccess::READ},
                                         {out.screenColBuffer.buffer.get(), RenderBufferAccess::READ}};
        worker->commandList->barriers(RenderBarrierStage::GRAPHICS | RenderBarrierStage::COMPUTE, toRead, 3, nullptr,
                                      0);
    }
    // Cleared even when there were no vertices. Later calls for the same workload reuse the
    // outputs instead of running the pass again.
    rspPending = false;
    // Targets first, all of them, so that no framebuffer made below is dropped by
    // a later pair's resize.
    for (u32 i = first; i < last; i++) {
        const FramebufferPair& P = w.fbPairs[i];
        // Skipped pairs get no entry, so from here on an index into pairs differs from an index
        // into w.fbPairs; pt.pair leads back to the latter.
        if (P.drawCallCount == 0 || P.colorWidth == 0) continue;
        PairTargets pt;
        pt.pair = i;
        pt.width = P.colorWidth;
        pt.colorHeight = heightOf(P.colorAddress, P.drawColorArea);
        const bool usesDepth = P.depthRead || P.depthWrite;
        pt.depthHeight = usesDepth ? heightOf(P.depthAddress, P.drawDepthArea) : 0;
        // Colour and depth are attached together and so share one height, at least 1: a colour
        // height of 240 without depth gives 240, and two zero heights give 1.
        const u32 height = std::max({pt.colorHeight, pt.depthHeight, 1u});
        pt.color = targets.get(RenderTargetKey(P.colorAddress, P.colorWidth, P.colorSiz, RenderTargetKey::ColorUsage));
        // A resized target has lost its pixels. Dropping its hash forces a fresh upload from
        // RDRAM, and framebuffers built over the old texture must go too.
        if (pt.color->resize(worker.get(), pt.width, height)) {
            ramHashes.erase(pt.color);
            framebuffers->destroyAllWithRenderTarget(pt.color);
            pt.color->clearColorTarget(worker.get());
        }
        if (usesDepth) {
            pt.depth = targets.get(RenderTargetKey(P.depthAddress, P.colorWidth, 2, RenderTargetKey::DepthUsage));
            // Takes the colour target's actual size, not the requested one, so that the two
            // attachments match.
            if (pt.depth->resize(worker.get(), pt.color->width, pt.color->height)) {
                ramHashes.erase(pt.depth);
                framebuffers->destroyAllWithRenderTarget(pt.depth);
                pt.depth->clearDepthTarget(worker.get());
            }
        }
        pairs.push_back(pt);
    }
    // The pairs' tile copies and reinterpretations get their textures (and their
    // source targets the size they copy from).
    const float nativeScale[2] = {1.0f, 1.0f};
    std::set<RenderTarget*> resized;
    operations.resetReinterpretSets();
    for (const PairTargets& pt : pairs) {
        const FramebufferPair& P = w.fbPairs[pt.pair];
        operations.performOperations(worker.get(), P.startOperations, nativeScale, fbm, targets, resized);
        operations.performOperations(worker.get(), P.endOperations, nativeScale, fbm, targets, resized);
    }
    // Performing the operations may have resized targets prepared above, so they get the same
    // treatment before framebuffers are made.
    for (RenderTarget* t : resized) {
        framebuffers->destroyAllWithRenderTarget(t);
        ramHashes.erase(t);
    }
    for (const PairTargets& pt : pairs) {
        const u32 height = std::max(pt.color->height, pt.depth != nullptr ? pt.depth->height : 0);
        if (pt.depth != nullptr) continue;
        // Stands in as the depth attachment of pairs that neither read nor write depth. It is made
        // on first need with the current sample count, which is why setMultisampling drops it.
        if (!dummyDepth)
            dummyDepth =
                std::make_unique<RenderTarget>(0, RenderTarget::DepthUsage, targets.multisampling, library.usesHDR);
        if (dummyDepth->resize(worker.get(), pt.color->width, height))
            framebuffers->destroyAllWithRenderTarget(dummyDepth.get());
    }

    renderer->beginFrame(*worker, false, w.ditherNoiseStrength, targets.multisampling);
    FrameDrawBuffers buffers;
    if (out.screenPosBuffer.buffer) {
        // Each count is limited to what its buffer holds, at 16, 8 and 16 bytes a vertex: a
        // capacity of 1600 bytes allows 100 positions, whatever the vertex count.
        const u64 n = d.vertexCount();
        buffers.screenPos = {out.screenPosBuffer.buffer.get(), std::min<u64>(n, out.screenPosBuffer.capacity / 16)};
        buffers.screenTc = {out.screenTcBuffer.buffer.get(), std::min<u64>(n, out.screenTcBuffer.capacity / 8)};
        buffers.screenCol = {out.screenColBuffer.buffer.get(), std::min<u64>(n, out.screenColBuffer.capacity / 16)};
        const UploadBuffers& faces = drawBuffers.drawBuffers[Slot::FaceIndices];
        if (faces.gpuBuffer)
            buffers.faceIndices = {faces.gpuBuffer.get(), std::min<u64>(d.faceIndices.size(), faces.capacity / 4)};
        if (out.testZIndexBuffer.buffer)
            buffers.testZIndices = {out.testZIndexBuffer.buffer.get(), out.testZIndexBuffer.capacity / 4};
    }
    for (const PairTargets& pt : pairs) {
        const FramebufferPair& P = w.fbPairs[pt.pair];
        RenderTarget* depth = pt.depth != nullptr ? pt.depth : dummyDepth.get();
        RenderFramebufferKey key;
        key.colorKey = RenderTargetKey(P.colorAddress, P.colorWidth, P.colorSiz, RenderTargetKey::ColorUsage);
        key.depthKey = pt.depth != nullptr
                           ? RenderTargetKey(P.depthAddress, P.colorWidth, 2, RenderTargetKey::DepthUsage)
                           : RenderTargetKey();
        FramebufferInput input;
        input.worker = worker.get();
        input.targets = framebuffers->get(key, pt.color, depth);
        input.workload = &w;
        input.fbPairIndex = pt.pair;
        input.nativeWidth = P.colorWidth;
        input.targetSize[0] = pt.color->width;
        input.targetSize[1] = pt.color->height;
        input.shaderCache = shaders;
        // A pointer to the local struct, whose other ranges are filled in further down. They must
        // be complete before uploadFrameData and recordSetup, and the struct must live until the
        // pairs are recorded.
        input.buffers = &buffers;
        input.ubershadersOnly = ubershadersOnly;
        input.postBlendNoise = postBlendNoise;
        input.postBlendNoiseNegative = postBlendNoiseNegative;
        renderer->addFramebuffer(input);
    }
    if (table != nullptr) {
        renderer->updateTextureTable(*table);
        // Runs before the gpuTiles array is uploaded below, so the buffer receives the tiles as
        // this call leaves them. It needs at least one GPU tile for each call tile.
        if (!d.callTiles.empty() && d.gpuTiles.size() >= d.callTiles.size())
            renderer->resolveGPUTiles(d.callTiles.data(), u32(d.callTiles.size()), d.gpuTiles.data(), &operations,
                                      *table, w.submissionId);
    }
    // The vectors hold 4-byte components, so byte sizes are the length times 4, while counts are
    // in vertices: 12 position components are 48 bytes and 3 vertices. Texture coordinates have
    // two components each, hence the division by 2 there.
    buffers.extendedPos = upload(positions, d.extendedPosVector.data(), d.extendedPosVector.size() * 4,
                                 d.extendedPosVector.size() / 4, RenderBufferFlag::VERTEX);
    buffers.extendedTc = upload(texcoords, d.extendedTcVector.data(), d.extendedTcVector.size() * 4,
                                d.extendedTcVector.size() / 2, RenderBufferFlag::VERTEX);
    buffers.extendedCol = upload(colors, d.extendedColVector.data(), d.extendedColVector.size() * 4,
                                 d.extendedColVector.size() / 4, RenderBufferFlag::VERTEX);
    buffers.rdpParams = upload(rdpParams, d.rdpParams.data(), d.rdpParams.size() * sizeof(RDPParams),
                               d.rdpParams.size(), RenderBufferFlag::STORAGE);
    buffers.rdpTiles = upload(rdpTiles, d.rdpTiles.data(), d.rdpTiles.size() * sizeof(RDPTile), d.rdpTiles.size(),
                              RenderBufferFlag::STORAGE);
    buffers.gpuTiles = upload(gpuTiles, d.gpuTiles.data(), d.gpuTiles.size() * sizeof(GPUTile), d.gpuTiles.size(),
                              RenderBufferFlag::STORAGE);
    buffers.renderParams =
        upload(renderParams, d.renderParams.data(), d.renderParams.size() * sizeof(ShaderDescription),
               d.renderParams.size(), RenderBufferFlag::STORAGE);
    renderer->uploadFrameData(*worker, buffers);
    renderer->recordSetup(*worker);

    // Pair by pair: each target is brought up to date, then the pass is drawn.
    // A target whose image an earlier pass of this call drew under the other
    // usage (a depth buffer cleared as a colour image) takes that target's
    // pixels; one not drawn in this call takes RDRAM's bytes when they changed.
    struct Drawn {
        RenderTarget* target;
        u32 address, width;
    };
    std::vector<Drawn> drawn;
    const auto bringUpToDate = [&](RenderTarget* target, u32 address, u32 width, u32 height, u8 siz, u8 fmt) {
        // Searched from the newest entry, so the latest drawing of the image decides. If that was
        // this very target, it is already current, and uploading RAM would wipe out pixels not yet
        // written back.
        for (auto it = drawn.rbegin(); it != drawn.rend(); ++it) {
            if (it->address != address || it->width != width) continue;
            if (it->target == target) return;
            if (it->target->isDepth() != target->isDepth() && height > 0) {
                target->copyFromTarget(worker.get(), it->target, 0, 0, std::min(width, target->width),
                                       std::min(height, std::min(target->height, it->target->height)), &library);
                // The pixels now come from another target, so neither the hash nor the kept words
                // describe them any longer.
                ramHashes.erase(target);
                keptWords.erase(target);
                return;
            }
        }
        uploadRAM(target, address, width, height, siz, fmt, rdram, rdramSize);
    };
    // The dither of a pair's colour write-back. Fills are written as they are: the
    // RDP does not dither in fill mode.
    const auto ditherOf = [&](const FramebufferPair& P) {
        const Framebuffer* fb = fbm.find(P.colorAddress);
        // An image without a record gets 3 as well, the same value the depth write-back passes.
        return fb != nullptr && !P.fillRectsOnly ? fb->mostFrequentCounter() : 3u;
    };
    // Two timestamps for each pair, before and after its draws: pair k uses queries 2k and 2k + 1,
    // so three pairs need six.
    const u32 queries = timeDraws ? u32(pairs.size()) * 2 : 0;
    if (queries == 0) {
        drawTimestamps.reset();
    } else {
        // Every query of the pool is written, so that its results are all there.
        if (!drawTimestamps || drawTimestamps->getCount() != queries) drawTimestamps = device->createQueryPool(queries);
        worker->commandList->resetQueryPool(drawTimestamps.get(), 0, queries);
    }
    for (u32 k = 0; k < pairs.size(); k++) {
        const PairTargets& pt = pairs[k];
        const FramebufferPair& P = w.fbPairs[pt.pair];
        operations.recordOperations(worker.get(), noChanges, &library, tluts.get(), P.startOperations, fbm, targets,
                                    w.submissionId);
        // Texels an earlier write-back converted go back as the same words only
        // with the same dither, and noise changes from render to render: a target
        // that carries them otherwise takes RAM's words again.
        if (const auto kept = keptWords.find(pt.color); kept != keptWords.end()) {
            const u32 carried = kept->second.ditherPattern, dither = ditherOf(P);
            // Dropping the hash makes uploadRAM run in full. Words carried with pattern 0 are
            // reloaded when the pair now uses 1, and pattern 2 reloads even against itself. A
            // target already drawn in this call is unaffected, since bringUpToDate returns before
            // it looks at the hash.
            if (carried != AnyDither && (carried != dither || dither == 2)) ramHashes.erase(pt.color);
        }
        bringUpToDate(pt.color, P.colorAddress, pt.width, pt.colorHeight, P.colorSiz, P.colorFmt);
        if (pt.depth != nullptr) bringUpToDate(pt.depth, P.depthAddress, pt.width, pt.depthHeight, 2, 5);
        if (queries != 0) worker->commandList->writeTimestamp(drawTimestamps.get(), 2 * k);
        // k matches the order of the addFramebuffer calls above, which went through the same list.
        renderer->recordFramebuffer(*worker, k);
        if (queries != 0) worker->commandList->writeTimestamp(drawTimestamps.get(), 2 * k + 1);
        operations.recordOperations(worker.get(), noChanges, &library, tluts.get(), P.endOperations, fbm, targets,
                                    w.submissionId);
        // Added only after the draw, so that bringUpToDate sees earlier passes and never the pair
        // being prepared.
        drawn.push_back({pt.color, P.colorAddress, pt.width});
        if (pt.depth != nullptr) drawn.push_back({pt.depth, P.depthAddress, pt.width});
    }

    // Colour first, then depth, each its own read-back. A write-back goes through
    // the image's own record when it has one, so that the record's next change
    // check compares RAM with what was written back; the helper here serves the
    // images the interpreter keeps no record of.
    std::vector<FramebufferUploadHelper*> helpers;
    // The copy below and the read-back after the submission must go through the same helper, and
    // both find it here by address. Each helper is listed once, for the collapse at the end.
    const auto helperOf = [&](u32 address) {
        Framebuffer* fb = fbm.find(address);
        FramebufferUploadHelper* helper = fb != nullptr ? &uploadHelper(*fb) : &transfers;
        if (std::find(helpers.begin(), helpers.end(), helper) == helpers.end()) helpers.push_back(helper);
        return helper;
    };
    for (const PairTargets& pt : pairs) {
        const FramebufferPair& P = w.fbPairs[pt.pair];
        const u32 dither = ditherOf(P);
        // Pixels nothing drew over go back as the words RAM holds.
        WordsBefore before;
        if (const auto kept = keptWords.find(pt.color); kept != keptWords.end())
            before = {kept->second.words.buffer.get(), kept->second.bytes};
        if (pt.colorHeight > 0)
            helperOf(P.colorAddress)
                ->copyNativeToRAM(worker.get(), pt.color, pt.width, 0, pt.colorHeight, P.colorSiz, P.colorFmt, dither,
                                  u32(renderer->frameParams.frameCount), &library, before);
        // Depth is written back only if the pair wrote it. No earlier words are passed here;
        // keepDeltaZ restores untouched pixels on the CPU instead.
        if (pt.depth != nullptr && P.depthWrite && pt.depthHeight > 0)
            helperOf(P.depthAddress)
                ->copyNativeToRAM(worker.get(), pt.depth, pt.width, 0, pt.depthHeight, 2, 5, 3, 0, &library);
    }
    worker->commandList->end();
    worker->execute();
    // The read-back below needs the finished copies, and the next render overwrites the upload
    // buffers in place, so nothing may still be running.
    worker->wait();
    renderer->advanceFrameCounter();
    lastDrawNanoseconds = 0;
    if (queries != 0) {
        drawTimestamps->queryResults();
        const u64* t = drawTimestamps->getResults();
        // Sums the pairs' spans, counting a span whose end precedes its start as 0 to avoid
        // unsigned wrap-around: 100 to 150 and 200 to 190 give 50.
        for (u32 k = 0; k < queries; k += 2) lastDrawNanoseconds += t[k + 1] >= t[k] ? t[k + 1] - t[k] : 0;
    }

    for (const PairTargets& pt : pairs) {
        const FramebufferPair& P = w.fbPairs[pt.pair];
        const auto writeBack = [&](RenderTarget* target, u32 address, u32 height, u8 siz) {
            const u32 rows = transferRowCount(pt.width, height, siz);
            if (height == 0) return;
            const u64 bytes = imageByteCount(pt.width, rows, siz);
            scratch.assign(size_t(bytes), 0);
            // A failed read-back leaves RDRAM, the hash and the kept words as they were.
            if (!helperOf(address)->readBackRows(0, rows, pt.width, siz, scratch.data())) return;
            // Must come before the write, because it compares with the words RAM still holds.
            if (target->isDepth()) keepDeltaZ(rdram, rdramSize, address, scratch);
            writeConsoleBytes(rdram, rdramSize, address, scratch.data(), u32(bytes));
            // Hashed after the write, so that the next render does not mistake these pixels for a
            // change made by the CPU and upload them over the target.
            ramHashes[target] = hashRAM(rdram, rdramSize, address, bytes);
            if (!target->isDepth()) keepWords(target, scratch.data(), bytes, ditherOf(P));
        };
        writeBack(pt.color, P.colorAddress, pt.colorHeight, P.colorSiz);
        if (pt.depth != nullptr && P.depthWrite) writeBack(pt.depth, P.depthAddress, pt.depthHeight, 2);
    }
    for (FramebufferUploadHelper* helper : helpers) helper->collapseToLatest();
    // uploadRAM also works through this helper, so it is collapsed even when no write-back put it
    // in the list.
    transfers.collapseToLatest();
}

} // namespace Prismo
