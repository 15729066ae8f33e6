#include "gpu/buffer_uploader.h"

#include <cstring>

#include "gpu/render_worker.h"
#include "gpu/thread_support.h"
#include "platform/log.h"

namespace Prismo {

namespace {

// Reused by every uploader recording on this thread, so that recording
// allocates nothing once they have grown.
thread_local std::vector<grael::RenderBufferBarrier> t_uploadBarriers;

void reportSkippedUpload() {
    KVN_LOG_ERROR_ONCE("[Prismo] A buffer upload was skipped: the GPU buffer couldn't be mapped.");
}

} // namespace

BufferUploader::BufferUploader(grael::RenderDevice* device) : device(device) {
    thread = std::thread([this] {
        addCurrentThreadSignalStack();
        run();
    });
}

BufferUploader::~BufferUploader() {
    {
        // Under the lock, so the thread cannot miss the wake-up between its
        // test of the flag and its wait.
        std::lock_guard lock(workMutex);
        running = false;
    }
    workChanged.notify_all();
    thread.join();
}

u64 BufferUploader::capacityFor(u64 bytes) {
    const u64 wanted = (3 * bytes < 514) ? 256 : (3 * bytes) / 2;
    return (wanted + 255) & ~u64(255);
}

void BufferUploader::submit(RenderWorker* worker, const std::vector<BufferUpload>& batch) {
    std::unique_lock lock(workMutex);
    // A batch nobody waited for is finished first: its upload buffers are
    // still mapped, and its producer may have recorded copies from them.
    if (pending) copyBatch();
    if (&batch != &uploads) uploads = batch;
    updateBuffers(worker->device);
    mapBuffers();
    u64 bytes = 0;
    for (const Copy& c : copies) bytes += c.size;
    if (bytes <= kCallerCopyBytes) {
        // Waking the thread and waiting for it would take longer than the copy.
        copyBatch();
        return;
    }
    {
        std::lock_guard done(doneMutex);
        pending = true;
    }
    lock.unlock();
    workChanged.notify_all();
}

void BufferUploader::updateBuffers(grael::RenderDevice* dev) {
    for (BufferUpload& u : uploads) {
        UploadBuffers& t = *u.target;
        const u64 bytes = u.end * u.stride;
        const bool grows = u.data != nullptr && u.begin < u.end && t.capacity < bytes;
        if (t.gpuBuffer != nullptr && !grows) continue;
        t.formattedViews.clear();
        t.capacity = capacityFor(bytes);
        t.uploadBuffer = dev->createBuffer({t.capacity, grael::RenderHeapType::UPLOAD, 0, false});
        t.gpuBuffer = dev->createBuffer({t.capacity, grael::RenderHeapType::DEFAULT, u.bufferFlags, false});
        for (grael::RenderFormat f : u.formats) t.formattedViews.push_back(t.gpuBuffer->createBufferFormattedView(f));
        // New buffers hold nothing yet: the whole array goes up.
        u.begin = 0;
    }
}

// Maps on the producer's thread, before recording, so that an array whose
// buffer cannot be mapped is left out of the recorded copies too: copying an
// unwritten upload buffer would replace good contents with garbage.
void BufferUploader::mapBuffers() {
    batchFailed = false;
    copies.assign(uploads.size(), Copy{});
    for (size_t i = 0; i < uploads.size(); i++) {
        const BufferUpload& u = uploads[i];
        if (u.data == nullptr || u.begin >= u.end) continue;
        void* mapped = mapUploadBuffer(*u.target->uploadBuffer);
        if (mapped == nullptr) {
            reportSkippedUpload();
            batchFailed = true;
            continue;
        }
        copies[i] = Copy{mapped, u.begin * u.stride, (u.end - u.begin) * u.stride};
    }
}

void BufferUploader::copyBatch() {
    for (size_t i = 0; i < uploads.size(); i++) {
        if (!takesPart(i)) continue;
        const BufferUpload& u = uploads[i];
        const Copy& c = copies[i];
        std::memcpy(static_cast<u8*>(c.mapped) + c.offset, static_cast<const u8*>(u.data) + c.offset, c.size);
        const grael::RenderRange written{c.offset, u.end * u.stride};
        u.target->uploadBuffer->unmap(0, &written);
    }
    {
        std::lock_guard done(doneMutex);
        pending = false;
    }
    workDone.notify_all();
}

void BufferUploader::run() {
    setCurrentThreadName("Prismo Buffer");
    std::unique_lock lock(workMutex);
    while (true) {
        workChanged.wait(lock, [this] { return !running || pending; });
        if (!running) break;
        copyBatch();
    }
    // A batch submitted but never copied still holds its mappings.
    if (pending)
        for (size_t i = 0; i < uploads.size(); i++)
            if (takesPart(i)) uploads[i].target->uploadBuffer->unmap(0, nullptr);
}

void BufferUploader::commandListBeforeBarriers(RenderWorker* worker) {
    t_uploadBarriers.clear();
    for (size_t i = 0; i < uploads.size(); i++)
        if (takesPart(i))
            t_uploadBarriers.push_back({uploads[i].target->gpuBuffer.get(), grael::RenderBufferAccess::WRITE});
    if (t_uploadBarriers.empty()) return;
    worker->commandList->barriers(grael::RenderBarrierStage::COPY, t_uploadBarriers.data(),
                                  static_cast<u32>(t_uploadBarriers.size()), nullptr, 0);
}

void BufferUploader::commandListCopyResources(RenderWorker* worker) {
    for (size_t i = 0; i < uploads.size(); i++) {
        if (!takesPart(i)) continue;
        const UploadBuffers& t = *uploads[i].target;
        const Copy& c = copies[i];
        worker->commandList->copyBufferRegion({t.gpuBuffer.get(), c.offset}, {t.uploadBuffer.get(), c.offset}, c.size);
    }
}

void BufferUploader::commandListAfterBarriers(RenderWorker* worker) {
    t_uploadBarriers.clear();
    for (size_t i = 0; i < uploads.size(); i++)
        if (takesPart(i))
            t_uploadBarriers.push_back({uploads[i].target->gpuBuffer.get(), grael::RenderBufferAccess::READ});
    if (t_uploadBarriers.empty()) return;
    const u32 stages = grael::RenderBarrierStage::GRAPHICS | grael::RenderBarrierStage::COMPUTE |
                       grael::RenderBarrierStage::COPY;
    worker->commandList->barriers(stages, t_uploadBarriers.data(), static_cast<u32>(t_uploadBarriers.size()), nullptr, 0);
}

bool BufferUploader::wait() {
    {
        // When the thread has not taken the batch yet (it holds the work lock
        // while it copies), the caller copies it rather than wait for the
        // thread to be scheduled.
        std::unique_lock work(workMutex, std::try_to_lock);
        if (work.owns_lock() && pending) copyBatch();
    }
    std::unique_lock lock(doneMutex);
    workDone.wait(lock, [this] { return !pending; });
    return !batchFailed;
}

void BufferUploadSet::setup(RenderWorker& worker) {
    uploader.reset();
    uploader = std::make_unique<BufferUploader>(worker.device);
}

BufferUploadSet::~BufferUploadSet() {
    uploads.clear();
    uploader.reset();
}

} // namespace Prismo
