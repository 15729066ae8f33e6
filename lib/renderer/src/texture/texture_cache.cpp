/*
 * Turns queued TMEM uploads into GPU textures and puts replacements from texture packs in their
 * place. The upload thread takes a batch, copies on the copy queue, decodes on the direct queue,
 * waits for the GPU and only then publishes to the texture map. Replacement lookups yield checks,
 * which either find a loaded texture, load one in the batch, or ask the stream workers, whose
 * results come back to the upload thread. Each change of packs raises packGeneration, and work
 * stamped with an older value is dropped. Locks nest in the order packLoadLock, textureMapLock,
 * streamLock, uploadLock.
 */
#include "prismo/texture/texture_cache.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <set>

#include "gpu/render_worker.h"
#include "gpu/thread_support.h"
#include "platform/log.h"
#include "platform/thread_priority.h"
#include "packs/file_system_directory.h"
#include "packs/file_system_zip.h"
#include "prismo/replacement/replacement_image.h"
#include "shaders/gpu_formats.h"
#include "shaders/shader_library.h"
#include "targets/render_target_caches.h"
#include "texture/tmem_hash.h"

namespace Prismo {

namespace {

std::mutex g_activePathsMutex;
std::vector<std::filesystem::path> g_activePaths;
// Lets hasActiveTexturePacks answer without the mutex; it is written under the mutex, together
// with the list it describes.
std::atomic<bool> g_activePathsPresent{false};

// Names of the textures the upload thread creates, numbered process-wide.
std::atomic<u64> g_tmemTextureCounter{0};
std::atomic<u64> g_decodedTextureCounter{0};

constexpr const char* kDatabaseName = "prismo.json";
constexpr const char* kLowMipCacheName = "prismo-low-mip-cache.bin";
// Larger tiles than this are not decoded (the console samples at most 1024 texels a side).
constexpr u32 kMaxDecodeDimension = 4096;

// The whole file, or false when it is missing, too large, unreadable or memory runs out.
bool readPackFile(FileSystem& files, const std::string& path, std::vector<u8>& bytes) {
    const u64 size = files.getSize(path);
    if (size == 0 || size > kMaxReplacementFileSize) return false;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        bytes.clear();
        return false;
    }
    return files.load(path, bytes.data(), size);
}

// The dot is part of the result: "Wall.PNG" gives ".png", and a name without a dot gives an empty
// string.
std::string lowerExtension(const std::string& fileName) {
    const size_t dot = fileName.rfind('.');
    return dot == std::string::npos ? std::string() : toLower(fileName.substr(dot));
}

} // namespace

// A quarter of the hardware threads, but at least one: 0, 3 and 4 give 1, 8 gives 2 and 16 gives
// 4.
u32 streamWorkerCount(u32 hardwareThreads) {
    hardwareThreads = std::max<u32>(hardwareThreads, 1);
    return hardwareThreads > 3 ? hardwareThreads / 4 : 1;
}

void setActiveTexturePackPaths(const std::vector<std::filesystem::path>& paths) {
    std::lock_guard<std::mutex> lock(g_activePathsMutex);
    if (&paths != &g_activePaths) g_activePaths = paths;
    g_activePathsPresent.store(!g_activePaths.empty());
}

bool hasActiveTexturePacks() { return g_activePathsPresent.load(); }

std::vector<std::filesystem::path> getActiveTexturePackPaths() {
    std::lock_guard<std::mutex> lock(g_activePathsMutex);
    return g_activePaths;
}

// Construction and destruction.

TextureCache::TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, u32 streamWorkerCount,
                           const ShaderLibrary* shaderLibrary)
    : shaderLibrary(shaderLibrary), directWorker(directWorker), copyWorker(copyWorker) {
    // The command list, fence, semaphore and pool are made before the upload thread starts,
    // because its first batch may use the semaphore and the pool right away.
    loadCommandList = copyWorker->commandQueue->createCommandList();
    loadFence = copyWorker->device->createCommandFence();
    copySemaphore = directWorker->device->createCommandSemaphore();
    grael::RenderPoolDesc poolDesc;
    poolDesc.heapType = grael::RenderHeapType::UPLOAD;
    poolDesc.useLinearAlgorithm = true;
    poolDesc.allowOnlyBuffers = true;
    uploadPool = directWorker->device->createPool(poolDesc);

    uploadThreadRunning = true;
    uploadThread = std::thread(&TextureCache::uploadThreadLoop, this);

    {
        std::lock_guard<std::mutex> lock(streamLock);
        // The workers count as busy before they exist, as each one starts its loop by taking
        // itself off the count. With two workers it goes 2, 1, 0, so a wait for idle cannot end
        // before both have reached their wait.
        busyStreamWorkers = s32(streamWorkerCount);
    }
    for (u32 i = 0; i < streamWorkerCount; i++) streamWorkers.push_back(std::make_unique<StreamWorker>(*this));
}

TextureCache::~TextureCache() {
    // The stream workers go first, since they push into streamResults and signal the upload
    // thread. Once that thread has joined as well, nothing else uses the buffers and descriptor
    // sets released below.
    waitForStreamWorkers(true);
    streamWorkers.clear();
    if (uploadThread.joinable()) {
        {
            // Under the lock, so that the thread cannot miss the wake-up between its
            // test of the flag and its wait.
            std::lock_guard<std::mutex> lock(uploadLock);
            uploadThreadRunning = false;
        }
        uploadQueueChanged.notify_all();
        uploadThread.join();
    }
    decodeDescriptorSets.clear();
    {
        std::lock_guard<std::mutex> lock(uploadBufferLock);
        uploadBuffers.clear();
    }
    replacementStagingBuffers.clear();
    // The pool goes after the upload buffers that were created from it.
    uploadPool.reset();
    riceNames.clear();
    streamResults.clear();
    copySemaphore.reset();
    loadFence.reset();
    loadCommandList.reset();
}

// The display-list thread's side.

void TextureCache::queueUpload(TextureUpload upload) {
    // Each upload buffer is TMEMSize bytes long, so a longer upload would run past its end when it
    // is copied in.
    if (upload.bytes.size() > TMEMSize) upload.bytes.resize(TMEMSize);
    {
        std::lock_guard<std::mutex> lock(uploadLock);
        uploadQueue.push_back(std::move(upload));
    }
    uploadQueueChanged.notify_all();
}

// The hash is compared as given with the keys of each pack. Unlike findReplacementFields, this
// computes no hash for packs of another hash version.
bool TextureCache::hasAnyHashSetEntry(u64 hash) {
    std::lock_guard<std::mutex> lock(textureMapLock);
    const ReplacementMap& map = textureMap.replacementMap;
    for (size_t i = map.resolvedMaps.size(); i-- > 0;) {
        if (map.resolvedMaps[i].count(hash) != 0) return true;
    }
    return false;
}

void TextureCache::waitForUploads() {
    std::unique_lock<std::mutex> lock(uploadLock);
    // Uploads stay in the queue until publishBatch has put their textures in the map, so an empty
    // queue means they can be found. Their replacements may still be on the way.
    uploadsFinished.wait(lock, [this] { return uploadQueue.empty(); });
}

void TextureCache::incrementLock() {
    std::lock_guard<std::mutex> lock(textureMapLock);
    // While the count is above zero, textures in texturesToRelease are kept alive. Each increment
    // needs one decrement, or they are never freed.
    lockCount++;
}

void TextureCache::decrementLock() {
    std::lock_guard<std::mutex> lock(textureMapLock);
    releaseLockLocked();
}

// The caller holds textureMapLock. The last user to leave destroys what was evicted or dropped
// meanwhile; the upload thread's batch counts as a user too.
void TextureCache::releaseLockLocked() {
    lockCount--;
    if (lockCount == 0) textureMap.texturesToRelease.clear();
}

bool TextureCache::evict(u64 now, std::vector<u64>& evictedHashes) {
    std::lock_guard<std::mutex> lock(textureMapLock);
    return textureMap.evict(now, evictedHashes);
}

// The frame renderer's side.

bool TextureCache::useTexture(u64 hash, u64 now, TextureUse& out) {
    std::lock_guard<std::mutex> lock(textureMapLock);
    return textureMap.use(hash, now, out);
}

bool TextureCache::useTexture(u64 hash, u64 now, TextureUse& out, bool useReplacements) {
    std::lock_guard<std::mutex> lock(textureMapLock);
    return textureMap.use(hash, now, out, useReplacements);
}

bool TextureCache::useTextureIndex(u64 hash, u64 now, u32& index) {
    std::lock_guard<std::mutex> lock(textureMapLock);
    TextureUse use;
    const bool found = textureMap.use(hash, now, use);
    // The index is written even when the hash is not found, so the caller must test the result
    // before using it.
    index = use.index;
    return found;
}

// The lock covers the lookup only, while the pointer is used after it. A count taken with
// incrementLock keeps back textures that wait in texturesToRelease.
Texture* TextureCache::getTexture(u32 index) {
    std::lock_guard<std::mutex> lock(textureMapLock);
    return index < textureMap.textures.size() ? textureMap.textures[index].get() : nullptr;
}

Texture* TextureCache::getReplacementTexture(u32 index) {
    std::lock_guard<std::mutex> lock(textureMapLock);
    // Switching replacements off hides them here without touching the slots, so they show again
    // when the flag is set.
    if (!textureMap.replacementsEnabled.load() || index >= textureMap.replacements.size()) return nullptr;
    return textureMap.replacements[index];
}

u64 TextureCache::averageStreamTime() {
    std::lock_guard<std::mutex> lock(streamStatsLock);
    // In microseconds per request, rounded down: 10000 over 4 requests gives 2500. Before the
    // first request it is 0 instead of a division by zero.
    return totalStreamTime == 0 || streamCount == 0 ? 0 : totalStreamTime / streamCount;
}

void TextureCache::setPoolLimit(u64 bytes) {
    std::lock_guard<std::mutex> lock(textureMapLock);
    // Nothing is evicted at this point; a lower limit takes effect when the replacement map next
    // evicts, as at the end of each published batch.
    textureMap.replacementMap.poolLimit = bytes;
}

void TextureCache::getPoolStats(u64& used, u64& cached, u64& limit) {
    std::lock_guard<std::mutex> lock(textureMapLock);
    used = textureMap.replacementMap.usedBytes;
    cached = textureMap.replacementMap.cachedBytes;
    limit = textureMap.replacementMap.poolLimit;
}

// Clearing drops only requests that no worker has taken; one being served runs to its end, and its
// result still arrives. Without clearing, the wait looks at the workers alone and not at what is
// still queued.
void TextureCache::waitForStreamWorkers(bool clearQueue) {
    if (clearQueue) {
        std::lock_guard<std::mutex> lock(streamLock);
        streamQueue.clear();
    }
    std::unique_lock<std::mutex> lock(streamLock);
    streamWorkersIdle.wait(lock, [this] { return busyStreamWorkers <= 0; });
}

void TextureCache::waitForIdle() {
    // The two sides feed each other: a stream result starts an upload batch, and a batch can queue
    // new stream requests. Waiting for one after the other proves nothing, so the loop repeats
    // until a test under both locks finds all of it empty.
    while (true) {
        waitForStreamWorkers(false);
        {
            std::unique_lock<std::mutex> lock(uploadLock);
            uploadsFinished.wait(lock, [this] {
                return !uploadBatchRunning && uploadQueue.empty() && pendingReplacementChecks.empty() &&
                       streamResults.empty();
            });
        }
        // Idle only when both sides are idle at one moment (stream, then upload, is
        // a nesting nothing else reverses).
        std::lock_guard<std::mutex> streamGuard(streamLock);
        std::lock_guard<std::mutex> uploadGuard(uploadLock);
        if (streamQueue.empty() && busyStreamWorkers <= 0 && !uploadBatchRunning && uploadQueue.empty() &&
            pendingReplacementChecks.empty() && streamResults.empty())
            return;
    }
}

// The upload thread.

void TextureCache::processStreamResults(std::vector<StreamResult>& results, std::vector<BatchCheck>& checks,
                                        std::vector<grael::RenderTextureBarrier>& finalBarriers,
                                        std::vector<std::unique_ptr<Texture>>& discarded) {
    // Runs with textureMapLock held, as it changes the replacement map throughout.
    ReplacementMap& map = textureMap.replacementMap;
    for (StreamResult& result : results) {
        // A result for packs that are gone: its texture is simply destroyed.
        if (result.generation != packGeneration || result.fsIndex >= map.fileSystems.size()) continue;
        ReplacementWaitingMap& waiting = map.waitingRequests[result.fsIndex];
        if (result.texture == nullptr) {
            // Not asked for again until the next load; the checks that waited for it end here.
            map.failedPaths[result.fsIndex].insert(result.relativePath);
            map.queuedPaths[result.fsIndex].erase(result.relativePath);
            waiting.erase(result.relativePath);
            continue;
        }
        // Read before add, which moves the texture out of the result when the file is new.
        const u64 size = result.texture->memorySize;
        Texture* texture = map.add(result.texture, result.fsIndex, result.relativePath, !result.permanent);
        if (result.texture != nullptr) {
            discarded.push_back(std::move(result.texture)); // the file was loaded already
        } else {
            // add counts bytes only for streamed textures. A permanent one is in use for as long
            // as its pack is loaded, so it counts as used and cached at once and stays out of
            // eviction's reach.
            if (result.permanent) {
                map.usedBytes += size;
                map.cachedBytes += size;
            }
            finalBarriers.push_back({texture->texture.get(), grael::RenderTextureLayout::SHADER_READ});
        }
        // The checks that waited for this file join the current batch, where the texture is now
        // found in the map. They can take the current generation because the result was just
        // tested against it.
        const auto range = waiting.equal_range(result.relativePath);
        for (auto it = range.first; it != range.second; ++it) checks.push_back({it->second, packGeneration});
        waiting.erase(range.first, range.second);
    }
    results.clear();
}

// One batch of the upload thread: the uploads, checks and stream results it
// took, and what it makes of them until it is published. Kept between batches
// so that its vectors keep their capacity.
struct TextureCache::UploadBatch {
    // Entry i of uploads, added, decodes and lookupGenerations belongs to the same upload, as do
    // upload buffer i and decode descriptor set i of the cache.
    std::vector<TextureUpload> uploads;
    std::vector<BatchCheck> checks;
    std::vector<StreamResult> results;
    std::vector<std::pair<u64, std::unique_ptr<Texture>>> added;
    std::vector<Assignment> assignments;
    std::vector<grael::RenderTextureBarrier> copyBarriers, decodeBarriers, finalBarriers;
    std::vector<std::unique_ptr<Texture>> discarded;
    std::vector<bool> decodes;          // per upload: decoded to RGBA on the GPU
    std::vector<u64> lookupGenerations; // per upload: the pack generation its lookup saw
    std::vector<u8> fileBytes;

    // decodes and lookupGenerations are left out because createTextureRecords assigns them anew,
    // and fileBytes because it is cleared before each read.
    void clear() {
        uploads.clear();
        checks.clear();
        results.clear();
        added.clear();
        assignments.clear();
        copyBarriers.clear();
        decodeBarriers.clear();
        finalBarriers.clear();
        discarded.clear();
    }
};

// Each pass runs one batch through fixed stages: take, record, submit, wait and publish. The lock
// count taken near the start is given back by finishEmptyBatch or publishBatch, so each path
// through the loop must reach one of them.
void TextureCache::uploadThreadLoop() {
    addCurrentThreadSignalStack();
    setCurrentThreadName("Prismo Texture");
    UploadBatch batch;
    while (uploadThreadRunning) {
        batch.clear();
        if (!takeUploadBatch(batch)) break; // work still queued is dropped
        {
            // The batch counts as a user of cached textures: what it binds or
            // transitions cannot be destroyed under it by a pack reload.
            std::lock_guard<std::mutex> lock(textureMapLock);
            lockCount++;
            processStreamResults(batch.results, batch.checks, batch.finalBarriers, batch.discarded);
        }
        // Stream results can leave nothing for the GPU, for example when they all failed or belong
        // to an earlier generation. Such a batch skips the command lists.
        if (batch.uploads.empty() && batch.checks.empty() && batch.finalBarriers.empty()) {
            finishEmptyBatch(batch);
            continue;
        }
        reserveUploadResources(batch.uploads.size());
        copyWorker->commandList->begin();
        createTextureRecords(batch);
        recordCopiesAndLookups(batch);
        // This has to follow recordCopiesAndLookups, which adds the checks of this batch's
        // uploads, and to come before the list ends, because a check may record the copy of a file
        // it loads.
        for (const BatchCheck& check : batch.checks) resolveReplacementCheck(check, batch);
        copyWorker->commandList->end();
        // Returns only after the GPU has finished, so the map never gets a texture whose contents
        // are still being written.
        submitBatch(batch);
        publishBatch(batch);
    }
}

bool TextureCache::takeUploadBatch(UploadBatch& batch) {
    std::unique_lock<std::mutex> lock(uploadLock);
    uploadQueueChanged.wait(lock, [this] {
        return !uploadThreadRunning || !uploadQueue.empty() || !pendingReplacementChecks.empty() ||
               !streamResults.empty();
    });
    if (!uploadThreadRunning) return false;
    // Set under the same lock that empties the queues of checks and results. waitForIdle therefore
    // sees the work either in a queue or as a running batch, never as neither.
    uploadBatchRunning = true;
    // The uploads leave the queue only when the batch is published.
    batch.uploads = uploadQueue;
    // Checks are moved out while uploads are only copied, since waitForUploads tells from the
    // queue whether textures are still to be published.
    for (PendingReplacementCheck& pending : pendingReplacementChecks)
        batch.checks.push_back({std::move(pending.check), pending.generation});
    pendingReplacementChecks.clear();
    // A moved-from vector has an unspecified content, so it is cleared to be surely empty for the
    // workers' next results.
    batch.results = std::move(streamResults);
    streamResults.clear();
    return true;
}

// The counterpart of publishBatch for a batch without GPU work: it gives back the lock count and
// clears the running flag. The notification is needed because waitForIdle may be waiting for just
// this batch.
void TextureCache::finishEmptyBatch(UploadBatch& batch) {
    {
        std::lock_guard<std::mutex> lock(textureMapLock);
        releaseLockLocked();
        batch.discarded.clear();
    }
    {
        std::lock_guard<std::mutex> lock(uploadLock);
        uploadBatchRunning = false;
    }
    uploadsFinished.notify_all();
}

void TextureCache::reserveUploadResources(size_t uploadCount) {
    {
        std::lock_guard<std::mutex> lock(uploadBufferLock);
        // The buffers are kept and grow to the largest batch so far: with 3 at hand, a batch of 5
        // creates 2 more. Reusing them is possible because submitBatch waits for the GPU before
        // the next batch writes to them.
        while (uploadBuffers.size() < uploadCount) {
            uploadBuffers.push_back(uploadPool->createBuffer(
                {TMEMSize, grael::RenderHeapType::UPLOAD, grael::RenderBufferFlag::NONE, false}));
        }
    }
    while (decodeDescriptorSets.size() < uploadCount)
        decodeDescriptorSets.push_back(std::make_unique<grael::TwoBindingDescriptorSet>(directWorker->device));
}

// A record per upload with its TMEM bytes in an upload buffer, and whether the
// GPU decodes it.
void TextureCache::createTextureRecords(UploadBatch& batch) {
    const size_t uploadCount = batch.uploads.size();
    batch.decodes.assign(uploadCount, false);
    batch.lookupGenerations.assign(uploadCount, 0);
    for (size_t i = 0; i < uploadCount; i++) {
        const TextureUpload& upload = batch.uploads[i];
        auto record = std::make_unique<Texture>();
        record->creationFrame = upload.creationFrame;
        // Holds for a record that stays raw TMEM; recordCopiesAndLookups changes the format when
        // the upload is decoded.
        record->format = grael::RenderFormat::R8_UINT;
        record->width = upload.width;
        record->height = upload.height;
        grael::RenderTextureDesc desc;
        desc.dimension = grael::RenderTextureDimension::TEXTURE_1D;
        // An upload without bytes still gets a texture one texel wide, as a texture cannot have
        // zero width.
        desc.width = std::max<u32>(u32(upload.bytes.size()), 1);
        desc.height = 1;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = grael::RenderFormat::R8_UINT;
        record->tmem = copyWorker->device->createTexture(desc);
        record->tmem->setName("Texture Cache TMEM #" + std::to_string(g_tmemTextureCounter++));
        // The record keeps the bytes on the CPU side so that findReplacement can hash them again
        // for packs loaded later with another hash version.
        record->bytesTMEM = upload.bytes;
        record->tlut = upload.tlut;
        record->loadTile = upload.loadTile;
        record->decodeTMEM = upload.decodeTMEM;
        if (!upload.bytes.empty()) {
            if (auto* mapped = static_cast<u8*>(uploadBuffers[i]->map())) {
                std::memcpy(mapped, upload.bytes.data(), upload.bytes.size());
                uploadBuffers[i]->unmap();
            }
        }
        // The barrier points at the GPU texture itself, not at the record, so it stays valid when
        // the record moves into batch.added below.
        batch.copyBarriers.push_back({record->tmem.get(), grael::RenderTextureLayout::COPY_DEST});
        // A texture needs its TMEM bytes and a size the device can make.
        batch.decodes[i] = upload.decodeTMEM && upload.bytes.size() == TMEMSize && upload.width >= 1 &&
                           upload.height >= 1 && upload.width <= kMaxDecodeDimension &&
                           upload.height <= kMaxDecodeDimension;
        batch.added.emplace_back(upload.hash, std::move(record));
    }
    // A batch of checks alone has no uploads and so no barriers to record.
    if (!batch.copyBarriers.empty())
        copyWorker->commandList->barriers(grael::RenderBarrierStage::COPY, nullptr, 0, batch.copyBarriers.data(),
                                          u32(batch.copyBarriers.size()));
}

// The TMEM copies, the decode targets and their descriptor sets, and each
// upload's replacement lookup.
void TextureCache::recordCopiesAndLookups(UploadBatch& batch) {
    using Layout = grael::RenderTextureLayout;
    grael::RenderCommandList* copyList = copyWorker->commandList.get();
    for (size_t i = 0; i < batch.uploads.size(); i++) {
        const TextureUpload& upload = batch.uploads[i];
        Texture& record = *batch.added[i].second;
        if (!upload.bytes.empty()) {
            const u32 count = u32(upload.bytes.size());
            copyList->copyTextureRegion(grael::RenderTextureCopyLocation::Subresource(record.tmem.get()),
                                        grael::RenderTextureCopyLocation::PlacedFootprint(
                                            uploadBuffers[i].get(), grael::RenderFormat::R8_UINT, count, 1, 1, count));
        }
        // The transition is only collected here. It runs on the direct queue, after the copy queue
        // has signalled that the TMEM bytes are in place.
        batch.decodeBarriers.push_back({record.tmem.get(), Layout::SHADER_READ});
        if (batch.decodes[i]) {
            record.format = grael::RenderFormat::R8G8B8A8_UNORM;
            grael::RenderTextureDesc desc;
            desc.dimension = grael::RenderTextureDimension::TEXTURE_2D;
            desc.width = upload.width;
            desc.height = upload.height;
            desc.depth = 1;
            desc.mipLevels = 1;
            desc.arraySize = 1;
            desc.format = grael::RenderFormat::R8G8B8A8_UNORM;
            // The decode shader writes this texture from compute, which needs the storage and
            // unordered access flags.
            desc.flags = grael::RenderTextureFlag::STORAGE | grael::RenderTextureFlag::UNORDERED_ACCESS;
            record.texture = directWorker->device->createTexture(desc);
            record.texture->setName("Texture Cache RGBA32 #" + std::to_string(g_decodedTextureCounter++));
            grael::TwoBindingDescriptorSet& set = *decodeDescriptorSets[i];
            // The layouts named here are those that decodeBarriers sets up before the dispatch:
            // TMEM for reading, the target as general.
            set.descriptorSet->setTexture(set.textureIndex, record.tmem.get(), Layout::SHADER_READ);
            set.descriptorSet->setTexture(set.readWriteTextureIndex, record.texture.get(), Layout::GENERAL);
            batch.decodeBarriers.push_back({record.texture.get(), Layout::GENERAL});
        } else {
            // Later lookups through this record then use the upload's own hash instead of
            // computing one from its bytes.
            record.decodeTMEM = false;
        }
        // Taken once per upload rather than around the loop, so that other threads' lookups can
        // come in between. The Rice entry must be added before the lookup below, which reads the
        // resolved maps it goes into.
        std::lock_guard<std::mutex> lock(textureMapLock);
        if (!upload.riceName.empty()) {
            riceNames[upload.hash] = upload.riceName;
            addRiceReplacement(upload.hash, upload.riceName);
        }
        findReplacementFields(upload.hash, upload.width, upload.height, upload.tlut, upload.loadTile, upload.bytes,
                              upload.decodeTMEM, batch.checks, 0);
        // If packs change after this point, publishBatch sees a different generation and looks the
        // texture up again.
        batch.lookupGenerations[i] = packGeneration;
    }
}

// A replacement check: a texture the packs already gave, a streamed one (its
// low mip meanwhile, and a stream request), or one read and decoded here.
void TextureCache::resolveReplacementCheck(const BatchCheck& batchCheck, UploadBatch& batch) {
    using Layout = grael::RenderTextureLayout;
    ReplacementMap& map = textureMap.replacementMap;
    const ReplacementCheck& check = batchCheck.check;
    Texture* replacement = nullptr;
    bool placeholder = false;
    std::shared_ptr<FileSystem> files;
    {
        std::lock_guard<std::mutex> lock(textureMapLock);
        // After a change of packs the same fsIndex can mean another pack, so a check of an older
        // generation is dropped and not looked up.
        if (batchCheck.generation != packGeneration || check.fsIndex >= map.fileSystems.size()) return;
        replacement = map.getFromRelativePath(check.fsIndex, check.relativePath);
        if (replacement == nullptr && check.operation == ReplacementOperation::Stream) {
            if (const auto low = map.lowMipTextures.find(check.relativePath);
                low != map.lowMipTextures.end() && low->second.texture != nullptr) {
                replacement = low->second.texture.get();
                placeholder = true;
                // Low mips are copied when the pack is loaded but left in the copy layout. The
                // first batch that shows one transitions it, and the flag stops later batches from
                // doing so again.
                if (!low->second.barrierDone) {
                    batch.finalBarriers.push_back({replacement->texture.get(), Layout::SHADER_READ});
                    low->second.barrierDone = true;
                }
            }
            if (map.failedPaths[check.fsIndex].count(check.relativePath) == 0) {
                // Only the first check for a file succeeds in inserting its path, so several
                // textures that share a file cause one request. Paths queued for preloading are in
                // the set already and are not requested twice.
                if (map.queuedPaths[check.fsIndex].insert(check.relativePath).second) {
                    {
                        std::lock_guard<std::mutex> streamGuard(streamLock);
                        streamQueue.push_back({check.fsIndex, check.relativePath, false, packGeneration,
                                               map.fileSystems[check.fsIndex]});
                    }
                    streamQueueChanged.notify_all();
                }
                // One waiting check per texture and file, however often it is checked again.
                ReplacementWaitingMap& waiting = map.waitingRequests[check.fsIndex];
                const auto range = waiting.equal_range(check.relativePath);
                const bool known = std::any_of(range.first, range.second,
                                               [&](const auto& entry) { return entry.second.hash == check.hash; });
                if (!known) waiting.emplace(check.relativePath, check);
            }
            // Without a low mip there is nothing to show yet; the waiting check returns when the
            // stream result arrives. With one, the code goes on and assigns it as a placeholder.
            if (replacement == nullptr) return;
        } else if (replacement == nullptr) {
            files = map.fileSystems[check.fsIndex];
        }
    }
    if (files != nullptr) {
        // Read and decode here, outside the lock; the file system stays alive
        // through our reference even if the packs are reloaded meanwhile.
        batch.fileBytes.clear();
        // A file that cannot be read ends this check, and the texture keeps what it shows now.
        if (!readPackFile(*files, check.relativePath, batch.fileBytes)) return;
        std::unique_ptr<grael::RenderBuffer> staging;
        std::unique_ptr<Texture> texture;
        try {
            texture = loadReplacementTexture(copyWorker->device, copyWorker->commandList.get(), batch.fileBytes,
                                             staging);
        } catch (const std::bad_alloc&) {
            texture.reset();
        }
        // Kept even when no texture came back, because the recorded list may already refer to the
        // buffer. submitBatch frees it after the GPU has run.
        if (staging != nullptr) replacementStagingBuffers.push_back(std::move(staging));
        if (texture == nullptr) return;
        std::lock_guard<std::mutex> lock(textureMapLock);
        if (batchCheck.generation != packGeneration) {
            batch.discarded.push_back(std::move(texture)); // its copy is recorded: kept until the batch ran
            return;
        }
        replacement = map.add(texture, check.fsIndex, check.relativePath, true);
        // add leaves the pointer set when the map already had the file. The map's texture is used
        // then, and the spare one is kept until its recorded copy has run.
        if (texture != nullptr) {
            batch.discarded.push_back(std::move(texture));
        } else {
            batch.finalBarriers.push_back({replacement->texture.get(), Layout::SHADER_READ});
        }
    }
    // A slot that holds a streamed texture holds a reference on it, or the
    // budget could evict it from under the slot.
    batch.assignments.push_back({check.hash, replacement, check.shift, !placeholder, batchCheck.generation});
}

// The copy list, then the decode dispatches and final transitions on the direct
// queue after it; waits until both ran.
void TextureCache::submitBatch(UploadBatch& batch) {
    using Layout = grael::RenderTextureLayout;
    {
        // The copy list signals a semaphore that the direct list waits on, so the GPU orders the
        // two queues and the CPU need not wait in between.
        const grael::RenderCommandList* lists[] = {copyWorker->commandList.get()};
        grael::RenderCommandSemaphore* signal[] = {copySemaphore.get()};
        copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, signal, 1, nullptr);
    }
    grael::RenderCommandList* directList = directWorker->commandList.get();
    directList->begin();
    const u32 graphicsAndCompute = grael::RenderBarrierStage::GRAPHICS | grael::RenderBarrierStage::COMPUTE;
    // These must come before the dispatches: they make the TMEM textures readable and the decode
    // targets writable.
    if (!batch.decodeBarriers.empty())
        directList->barriers(graphicsAndCompute, nullptr, 0, batch.decodeBarriers.data(),
                             u32(batch.decodeBarriers.size()));
    for (size_t i = 0; i < batch.uploads.size(); i++) {
        if (!batch.decodes[i]) continue;
        const TextureUpload& upload = batch.uploads[i];
        const Texture& record = *batch.added[i].second;
        TextureDecodeCB constants;
        constants.Resolution[0] = upload.width;
        constants.Resolution[1] = upload.height;
        constants.fmt = upload.loadTile.fmt;
        constants.siz = upload.loadTile.siz;
        // tmem and line count words of 8 bytes while the shader gets bytes: a tmem of 256 becomes
        // address 2048, and a line of 8 becomes a stride of 64.
        constants.address = u32(upload.loadTile.tmem) * 8;
        constants.stride = u32(upload.loadTile.line) * 8;
        constants.tlut = upload.tlut;
        constants.palette = upload.loadTile.palette;
        directList->setPipeline(shaderLibrary->textureDecode.pipeline.get());
        directList->setComputePipelineLayout(shaderLibrary->textureDecode.pipelineLayout.get());
        directList->setComputePushConstants(0, &constants);
        directList->setComputeDescriptorSet(decodeDescriptorSets[i]->descriptorSet.get(), 0);
        // One group per 8 by 8 block, rounded up so that the edge is covered: a texture of 33 by
        // 32 takes 5 by 4 groups.
        directList->dispatch((upload.width + 7) / 8, (upload.height + 7) / 8, 1);
        // Decoded textures join the barriers already collected for replacements and low mips, so
        // one call after the last dispatch makes them all readable.
        batch.finalBarriers.push_back({record.texture.get(), Layout::SHADER_READ});
    }
    if (!batch.finalBarriers.empty())
        directList->barriers(graphicsAndCompute, nullptr, 0, batch.finalBarriers.data(),
                             u32(batch.finalBarriers.size()));
    directList->end();
    {
        const grael::RenderCommandList* lists[] = {directList};
        grael::RenderCommandSemaphore* wait[] = {copySemaphore.get()};
        directWorker->commandQueue->executeCommandLists(lists, 1, wait, 1, nullptr, 0,
                                                        directWorker->commandFence.get());
    }
    // What follows depends on this wait: the staging buffers and discarded textures can be
    // destroyed, and the next batch can reuse the command lists, upload buffers and descriptor
    // sets.
    directWorker->wait();
    replacementStagingBuffers.clear();
    batch.discarded.clear();
}

// The batch's textures and replacements go into the map, and its uploads leave
// the queue.
void TextureCache::publishBatch(UploadBatch& batch) {
    const size_t uploadCount = batch.uploads.size();
    {
        std::lock_guard<std::mutex> lock(textureMapLock);
        // A load that ran after a texture was looked up did not see it in the
        // map either: look it up again in the packs loaded now.
        std::vector<BatchCheck> late;
        for (size_t i = 0; i < uploadCount; i++) {
            if (batch.lookupGenerations[i] != packGeneration)
                findReplacement(batch.added[i].first, *batch.added[i].second, late, 0);
        }
        for (auto& [hash, record] : batch.added) {
            // Read into a local first, because the order in which arguments are evaluated is
            // unspecified and the record is moved from in the same call.
            const u64 creationFrame = record->creationFrame;
            textureMap.add(hash, creationFrame, std::move(record));
        }
        // These checks go to the next batch, since this one's command lists have already run. They
        // are queued before textureMapLock is released, so a later change of packs can still clear
        // them.
        if (!late.empty()) {
            std::lock_guard<std::mutex> uploadGuard(uploadLock);
            for (BatchCheck& check : late) pendingReplacementChecks.push_back({std::move(check.check), check.generation});
        }
        // Comes after the textures were added, so that a replacement for a texture of this same
        // batch finds its slot.
        for (const Assignment& assignment : batch.assignments) {
            // A replacement of an earlier load may already be on its way out.
            if (assignment.generation != packGeneration) continue;
            // A low-mip placeholder is passed as not referenced, as it is owned by lowMipTextures
            // and has no place in the streaming budget.
            textureMap.setReplacement(assignment.hash, assignment.replacement,
                                      assignment.shift == ReplacementShift::Half, assignment.referenced);
        }
        // Evicting only after the assignments matters: a texture just loaded sits in the
        // unreferenced list until a slot takes it, and could be thrown out before its first use.
        textureMap.replacementMap.evict(textureMap.texturesToRelease);
        releaseLockLocked();
    }
    {
        std::lock_guard<std::mutex> lock(uploadLock);
        // Only the uploads this batch took are removed. If it took 3 and 2 more arrived meanwhile,
        // the queue holds 5 and the last 2 stay for the next batch. New ones join at the back, so
        // the first 3 are the right ones.
        uploadQueue.erase(uploadQueue.begin(), uploadQueue.begin() + ptrdiff_t(uploadCount));
        uploadBatchRunning = false;
    }
    batch.uploads.clear();
    uploadsFinished.notify_all();
}

// Replacement lookups. Callers hold the cache lock.

void TextureCache::findReplacement(u64 hash, const Texture& texture, std::vector<BatchCheck>& pending, u64 onlyHash) {
    findReplacementFields(hash, texture.width, texture.height, texture.tlut, texture.loadTile, texture.bytesTMEM,
                          texture.decodeTMEM, pending, onlyHash);
}

void TextureCache::findReplacementFields(u64 hash, u32 width, u32 height, u32 tlut, const LoadTile& loadTile,
                                         const std::vector<u8>& bytes, bool decodeTMEM,
                                         std::vector<BatchCheck>& pending, u64 onlyHash) {
    const ReplacementMap& map = textureMap.replacementMap;
    // The list is empty until a load has installed a pack with a usable hash version, which spares
    // each upload the hashing when no packs are loaded.
    if (map.hashVersionsInUse.empty()) return;
    std::array<u64, CurrentHashVersion + 1> versionHashes{};
    std::array<bool, CurrentHashVersion + 1> computed{};
    const auto hashFor = [&](u32 version) {
        // The cache's own hash is used for packs at the current version, and also when there is no
        // full TMEM image to hash. For older versions the hash is computed at most once per call,
        // however many packs share the version.
        if (version >= CurrentHashVersion || !decodeTMEM || bytes.size() != TMEMSize) return hash;
        if (!computed[version]) {
            versionHashes[version] = hashTMEM(bytes.data(), loadTile, u16(width), u16(height), tlut, version);
            computed[version] = true;
        }
        return versionHashes[version];
    };
    // Packs are tried from the highest index down and the first match ends the search, so a later
    // pack wins over an earlier one.
    for (size_t i = map.fileSystems.size(); i-- > 0;) {
        const ReplacementResolvedMap& resolved = map.resolvedMaps[i];
        if (resolved.empty()) continue;
        const u64 packHash = hashFor(map.packHashVersions[i]);
        // The filter is compared with the hash in the pack's own version, not with the cache's
        // hash. A filter of 0 lets every pack through.
        if (onlyHash != 0 && onlyHash != packHash) continue;
        const auto it = resolved.find(packHash);
        if (it == resolved.end()) continue;
        // The check replaces the cached texture, whatever hash the pack knows it by.
        ReplacementCheck check = it->second;
        check.hash = hash;
        pending.push_back({std::move(check), packGeneration});
        return;
    }
}

void TextureCache::addRiceReplacement(u64 hash, const std::string& riceName) {
    ReplacementMap& map = textureMap.replacementMap;
    // Gives a Rice-named file an entry under the cache's hash, so that the normal lookup finds it.
    // That works because Rice packs are installed with the current hash version, for which the
    // lookup uses the hash unchanged. The highest pack that knows the name takes it, and an entry
    // already there for the hash is left alone.
    for (size_t i = map.riceMaps.size(); i-- > 0;) {
        const auto it = map.riceMaps[i].find(riceName);
        if (it == map.riceMaps[i].end()) continue;
        ReplacementResolvedMap& resolved = map.resolvedMaps[i];
        if (resolved.count(hash) == 0) {
            ReplacementCheck check;
            check.fsIndex = u32(i);
            check.hash = hash;
            check.relativePath = it->second;
            check.operation = check.configuredOperation = ReplacementOperation::Stream;
            check.shift = check.configuredShift = ReplacementShift::Half;
            resolved.emplace(hash, std::move(check));
        }
        return;
    }
}

void TextureCache::recheckReplacements(bool clearPending, u64 onlyHash) {
    std::lock_guard<std::mutex> lock(textureMapLock);
    recheckReplacementsLocked(clearPending, onlyHash);
}

void TextureCache::recheckReplacementsLocked(bool clearPending, u64 onlyHash) {
    std::vector<BatchCheck> found;
    // Looks up each texture now in the map again, skipping empty slots. The checks go to the
    // upload thread, so this returns before any replacement has changed.
    for (u32 i = 0; i < textureMap.slotCount(); i++) {
        if (textureMap.textures[i] == nullptr) continue;
        findReplacement(textureMap.hashes[i], *textureMap.textures[i], found, onlyHash);
    }
    {
        std::lock_guard<std::mutex> lock(uploadLock);
        // Older checks are dropped in the same locked step that adds the new ones, so the upload
        // thread cannot take a mix of both.
        if (clearPending) pendingReplacementChecks.clear();
        for (BatchCheck& check : found) pendingReplacementChecks.push_back({std::move(check.check), check.generation});
    }
    uploadQueueChanged.notify_all();
}

// Pack loading.

void TextureCache::clearReplacements() {
    // Held for the whole drop, so that clearing cannot run into the middle of a load.
    std::lock_guard<std::mutex> load(packLoadLock);
    dropPacks();
}

// The caller holds packLoadLock, so no other load can install packs between the wait for the
// workers and the clearing.
void TextureCache::dropPacks() {
    // Outside the cache lock: a worker may be decoding a large file, and the
    // frame's lookups must not wait for it. Requests queued meanwhile carry the
    // old generation and their results are dropped.
    waitForStreamWorkers(true);
    {
        std::lock_guard<std::mutex> lock(streamStatsLock);
        totalStreamTime = 0;
        streamCount = 0;
    }
    std::lock_guard<std::mutex> lock(textureMapLock);
    {
        std::lock_guard<std::mutex> uploadGuard(uploadLock);
        streamResults.clear();
        pendingReplacementChecks.clear();
    }
    // From here on, results, checks and assignments made for the old packs fail their generation
    // test, including those a running batch has already taken.
    packGeneration++;
    // The slots let go of their replacements before the map gives up the textures they point to.
    textureMap.clearSlotReplacements();
    ReplacementMap& map = textureMap.replacementMap;
    map.clear(textureMap.texturesToRelease);
    map.fileSystems.clear();
    map.queuedPaths.clear();
    map.failedPaths.clear();
}

void TextureCache::reloadTexturePacks() {
    if (!hasActiveTexturePacks()) {
        clearReplacements();
        return;
    }
    // An empty list still loads packs: the Rice folders come from the active paths, not from the
    // directories passed here.
    loadReplacements({});
}

bool TextureCache::loadReplacementDirectory(const ReplacementDirectory& directory) {
    return loadReplacements({directory});
}

// A path that cannot be opened is logged and skipped, and the others are still loaded. The result
// is then false although packs may be in use.
bool TextureCache::loadReplacements(const std::vector<ReplacementDirectory>& directories) {
    std::vector<ReplacementPack> packs;
    bool opened = true;
    for (const ReplacementDirectory& directory : directories) {
        std::error_code error;
        const std::filesystem::file_status status = std::filesystem::status(directory.path, error);
        if (status.type() == std::filesystem::file_type::not_found ||
            (error && status.type() == std::filesystem::file_type::none)) {
            platform::log_error("Failed to identify what type of filesystem the path is.");
            opened = false;
            continue;
        }
        // A directory is read in place, and whatever else exists is opened as a zip archive.
        if (status.type() == std::filesystem::file_type::directory) {
            packs.push_back({std::make_shared<FileSystemDirectory>(directory.path), true});
            continue;
        }
        std::shared_ptr<FileSystem> zip = FileSystemZip::create(directory.path.string(), directory.zipBasePath);
        if (zip == nullptr) {
            platform::log_error("Failed to load file system as a pack for replacements.");
            opened = false;
            continue;
        }
        packs.push_back({std::move(zip), false});
    }
    const bool loaded = loadReplacementPacks(std::move(packs), directories);
    return loaded && opened;
}

// What one load builds before it takes the cache lock.
struct TextureCache::LoadedPacks {
    // The vectors are parallel: position i in each describes the pack that checks and stream
    // requests name by fsIndex i.
    std::vector<std::shared_ptr<FileSystem>> fileSystems;
    std::vector<RiceNameMap> riceMaps;
    std::vector<ReplacementResolvedMap> resolvedMaps;
    std::vector<u32> packHashVersions;
    std::vector<ReplacementPathSet> queuedPaths;
    std::set<u32> versions;
    ReplacementDatabase database;
    bool singleDirectory = false;
    LowMipTextureMap lowMipTextures;
    u64 lowMipBytes = 0;
};

// The active Rice folders that hold at least one Rice-named image, in list order.
void TextureCache::findRicePacks(LoadedPacks& loaded) {
    // The paths are copied first, so the folders are walked without holding the mutex of the
    // active list.
    for (const std::filesystem::path& path : getActiveTexturePackPaths()) {
        std::error_code error;
        if (!std::filesystem::exists(path, error)) {
            platform::log_error("Failed to load Rice texture directory.");
            continue;
        }
        // An active path that is a file is passed over without an error, as only folders are
        // searched for Rice names here.
        if (!std::filesystem::is_directory(path, error)) continue;
        auto folder = std::make_shared<FileSystemDirectory>(path);
        RiceNameMap names;
        for (FileSystemIterator it = folder->begin(), end = folder->end(); !(it == end); ++it) {
            const std::string& relativePath = *it;
            const size_t slash = relativePath.rfind('/');
            // Only the last part of the path is read as a name: "walls/a.png" is tested as
            // "a.png", but the whole relative path is stored.
            const std::string fileName = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
            const std::string extension = lowerExtension(fileName);
            if (extension != ".dds" && extension != ".png") continue;
            std::string name;
            if (!riceKeyFromFileName(fileName, name)) continue;
            names.emplace(std::move(name), relativePath); // the first file in path order keeps a name
        }
        if (names.empty()) continue;
        loaded.fileSystems.push_back(std::move(folder));
        loaded.riceMaps.push_back(std::move(names));
    }
}

// Each pack's database and low-mip cache, from the highest index down. Runs
// without the cache lock; loads are serialised by packLoadLock, which also
// guards loadCommandList.
void TextureCache::readPackContents(LoadedPacks& loaded) {
    const size_t count = loaded.fileSystems.size();
    loadCommandList->begin();
    // These buffers must live until the fence wait at the end, because the recorded low-mip copies
    // read from them.
    std::vector<std::unique_ptr<grael::RenderBuffer>> lowMipStaging;
    std::vector<u8> bytes;
    for (size_t i = count; i-- > 0;) {
        FileSystem& files = *loaded.fileSystems[i];
        bytes.clear();
        if (files.getSize(kDatabaseName) > kMaxDatabaseSize) {
            // Refused before it is read: the reader would refuse it anyway.
            platform::log_error("JSON parsing error: the database is larger than %llu MiB",
                                static_cast<unsigned long long>(kMaxDatabaseSize >> 20));
        } else if (readPackFile(files, kDatabaseName, bytes)) {
            ReplacementDatabase database;
            std::string error;
            if (!readReplacementDatabase(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                         database, &error)) {
                platform::log_error("JSON parsing error: %s", error.c_str());
            } else if (database.configuration.hashVersion <= CurrentHashVersion) {
                // The version is recorded only after the paths have resolved without an exception.
                // An error in one database is logged, and the remaining packs are still read.
                try {
                    database.resolvePaths(files, u32(i), loaded.resolvedMaps[i], loaded.queuedPaths[i]);
                    loaded.packHashVersions[i] = database.configuration.hashVersion;
                    loaded.versions.insert(database.configuration.hashVersion);
                    if (loaded.singleDirectory) loaded.database = std::move(database);
                } catch (const std::exception& e) {
                    platform::log_error("JSON parsing error: %s", e.what());
                }
            }
        }
        bytes.clear();
        if (readPackFile(files, kLowMipCacheName, bytes)) {
            lowMipStaging.emplace_back();
            if (!loadLowMipCache(copyWorker->device, loadCommandList.get(), bytes.data(), bytes.size(),
                                 lowMipStaging.back(), loaded.lowMipTextures, loaded.lowMipBytes))
                platform::log_error("Failed to load low mip cache.");
        }
    }
    loadCommandList->end();
    // The list is submitted only when a low mip was loaded. Waiting for the fence makes the
    // textures complete before they are installed and frees the staging buffers for destruction.
    if (!loaded.lowMipTextures.empty()) {
        const grael::RenderCommandList* lists[] = {loadCommandList.get()};
        copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, loadFence.get());
        copyWorker->commandQueue->waitForCommandFence(loadFence.get());
    }
}

bool TextureCache::loadReplacementPacks(std::vector<ReplacementPack> packs,
                                        const std::vector<ReplacementDirectory>& directories) {
    // The cache lock is taken only to drop the old packs and to install the new
    // ones: reading databases, low-mip caches and preloads of a large pack takes
    // seconds, and the frame's texture lookups need that lock.
    std::lock_guard<std::mutex> load(packLoadLock);
    dropPacks();
    {
        std::lock_guard<std::mutex> lock(textureMapLock);
        // Every load starts from the default database, so that a folder without
        // one never saves the database of an earlier pack.
        textureMap.replacementMap.database = ReplacementDatabase{};
        textureMap.replacementMap.directories = directories;
    }

    LoadedPacks loaded;
    findRicePacks(loaded);
    // Rice folders take the first indices: with two of them and one other pack, the pack gets
    // index 2. As lookups start at the highest index, it wins over both.
    const size_t riceCount = loaded.fileSystems.size();
    for (ReplacementPack& pack : packs) {
        loaded.fileSystems.push_back(std::move(pack.fileSystem));
        // An empty name map keeps riceMaps in step with fileSystems for packs that have no Rice
        // names.
        loaded.riceMaps.emplace_back();
    }
    // Only a lone folder, with no zip and no Rice folder beside it, keeps its database in the map
    // after the load. With several packs there is no single database to hold.
    loaded.singleDirectory = riceCount == 0 && packs.size() == 1 && packs[0].folder && directories.size() <= 1;
    const size_t count = loaded.fileSystems.size();
    loaded.resolvedMaps.assign(count, {});
    loaded.packHashVersions.assign(count, 0);
    for (size_t i = 0; i < riceCount; i++) loaded.packHashVersions[i] = CurrentHashVersion;
    loaded.queuedPaths.assign(count, {});
    if (riceCount > 0) loaded.versions.insert(CurrentHashVersion);
    readPackContents(loaded);

    bool pushed = false;
    {
        std::lock_guard<std::mutex> lock(textureMapLock);
        // A texture looked up while the maps were empty is looked up again when
        // its batch is published.
        packGeneration++;
        ReplacementMap& map = textureMap.replacementMap;
        map.singleDirectory = loaded.singleDirectory;
        if (loaded.singleDirectory) map.database = std::move(loaded.database);
        map.resolvedMaps = std::move(loaded.resolvedMaps);
        map.packHashVersions = std::move(loaded.packHashVersions);
        map.queuedPaths = std::move(loaded.queuedPaths);
        map.failedPaths.assign(count, {});
        map.waitingRequests.assign(count, {});
        map.lowMipTextures = std::move(loaded.lowMipTextures);
        // Low mips live as long as their pack and cannot be evicted, so they count as used and
        // cached together.
        map.usedBytes += loaded.lowMipBytes;
        map.cachedBytes += loaded.lowMipBytes;
        map.hashVersionsInUse.assign(loaded.versions.begin(), loaded.versions.end());
        map.fileSystems = std::move(loaded.fileSystems);
        map.riceMaps = std::move(loaded.riceMaps);
        // Rice names of textures uploaded under earlier packs are kept in riceNames and matched
        // with the new ones here. This needs both riceMaps and resolvedMaps installed first.
        for (const auto& [hash, name] : riceNames) addRiceReplacement(hash, name);
        std::lock_guard<std::mutex> streamGuard(streamLock);
        for (size_t i = 0; i < count; i++) {
            for (const std::string& path : map.queuedPaths[i]) {
                // The third value marks the request as permanent, so its texture is never listed
                // for eviction. Queuing under textureMapLock ties the request to the generation
                // and file system just installed.
                streamQueue.push_back({u32(i), path, true, packGeneration, map.fileSystems[i]});
                pushed = true;
            }
        }
    }
    if (pushed) streamQueueChanged.notify_all();
    {
        std::unique_lock<std::mutex> streamGuard(streamLock);
        // The queue is tested along with the count, because the workers can all still be idle just
        // after the requests were pushed. When this ends, the preloads have been handed to the
        // upload thread or taken by it.
        streamWorkersIdle.wait(streamGuard, [this] { return streamQueue.empty() && busyStreamWorkers <= 0; });
    }
    // The slots were emptied by dropPacks, so each cached texture needs a new lookup in the packs
    // now installed.
    recheckReplacements(true, 0);
    return true;
}

// Stream workers.

StreamWorker::StreamWorker(TextureCache& cache) : cache(cache) {
    worker = std::make_unique<RenderWorker>(cache.copyWorker->device, "Prismo Stream Worker",
                                            grael::RenderCommandListType::COPY);
    // Started last, since the loop uses the worker as soon as it has a request.
    thread = std::thread(&StreamWorker::threadLoop, this);
}

StreamWorker::~StreamWorker() {
    {
        // Set under the lock the loop waits with, so that the thread cannot test the flag, miss
        // the notification and then sleep on.
        std::lock_guard<std::mutex> lock(cache.streamLock);
        running = false;
    }
    cache.streamQueueChanged.notify_all();
    // A request already taken is served to its end first, and that still uses the staging buffer
    // and worker released below.
    thread.join();
    stagingBuffer.reset();
    worker.reset();
}

void StreamWorker::threadLoop() {
    addCurrentThreadSignalStack();
    setCurrentThreadName("Prismo Stream");
    platform::set_current_thread_priority(platform::ThreadPriority::BelowNormal);
    while (running) {
        StreamRequest request;
        bool have = false;
        {
            std::unique_lock<std::mutex> lock(cache.streamLock);
            // A worker is idle only while it waits here, and the last one to arrive wakes those
            // who wait for all of them. It counts as busy again before it looks at the running
            // flag, so a worker that leaves stays in the count. After the workers are stopped,
            // nothing may wait for them to be idle.
            if (--cache.busyStreamWorkers == 0) cache.streamWorkersIdle.notify_all();
            cache.streamQueueChanged.wait(lock, [this] { return !running || !cache.streamQueue.empty(); });
            cache.busyStreamWorkers++;
            if (!running) break;
            if (!cache.streamQueue.empty()) {
                // Taken from the back, so the newest request is served first and older ones wait.
                request = std::move(cache.streamQueue.back());
                cache.streamQueue.pop_back();
                have = true;
            }
        }
        if (have) serve(request);
    }
}

void StreamWorker::serve(StreamRequest& request) {
    const Timer timer;
    std::vector<u8> bytes;
    const bool read = request.fileSystem != nullptr && readPackFile(*request.fileSystem, request.relativePath, bytes);
    {
        std::lock_guard<std::mutex> lock(cache.streamStatsLock);
        // The time covers reading the file, not decoding or the GPU copy. A failed read counts as
        // a request too.
        cache.totalStreamTime += u64(std::max<s64>(timer.elapsedMicroseconds(), 0));
        cache.streamCount++;
    }
    std::unique_ptr<Texture> texture;
    if (read) {
        worker->commandList->begin();
        try {
            texture = loadReplacementTexture(worker->device, worker->commandList.get(), bytes, stagingBuffer);
        } catch (const std::bad_alloc&) {
            texture.reset();
        }
        worker->commandList->end();
        // Without a texture the closed list is simply not run. The wait matters because the
        // staging buffer is used again for the next request, and the upload thread expects a
        // texture whose copy is complete.
        if (texture != nullptr) {
            worker->execute();
            worker->wait();
        }
    }
    bytes = {};
    request.fileSystem.reset();
    {
        std::lock_guard<std::mutex> lock(cache.uploadLock);
        // A failure is reported as well, with a null texture, so that processStreamResults can
        // mark the path as failed and end the checks waiting for it. The push happens while this
        // worker still counts as busy, so waitForIdle sees either the worker or its result.
        cache.streamResults.push_back({std::move(texture), request.fsIndex, std::move(request.relativePath),
                                       request.permanent, request.generation});
    }
    cache.uploadQueueChanged.notify_all();
}

} // namespace Prismo
