#pragma once
// Mirrors large CPU arrays in device-local GPU buffers. A thread of the
// uploader's own copies each array's changed range into a mapped upload
// buffer while the producer records the barriers and buffer copies that move
// it into the device-local buffer. A batch of at most kCallerCopyBytes is
// copied by submit itself.
//
// Calling order for one batch, all on the producer's thread:
//   submit, commandListBeforeBarriers, commandListCopyResources,
//   commandListAfterBarriers, wait, and only then execute the worker's list.
// The producer must not change the arrays between submit and wait.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <grael/render_interface.h>

#include "prismo/types.h"

namespace Prismo {

struct RenderWorker;

// The GPU side of one array, kept from batch to batch by its producer. Both
// buffers only grow, and are rebuilt together when they do.
struct UploadBuffers {
    std::unique_ptr<grael::RenderBuffer> uploadBuffer;
    std::unique_ptr<grael::RenderBuffer> gpuBuffer;
    std::vector<std::unique_ptr<grael::RenderBufferFormattedView>> formattedViews;
    u64 capacity = 0;
};

// One array to mirror: elements [begin, end) of `data` are copied; end * stride
// is also the size the GPU buffer must hold. A null `data` uploads nothing but
// still makes the buffers.
struct BufferUpload {
    const void* data = nullptr;
    u64 begin = 0;
    u64 end = 0;
    u64 stride = 0;
    u32 bufferFlags = 0;
    std::vector<grael::RenderFormat> formats;
    UploadBuffers* target = nullptr;
};

class BufferUploader {
public:
    explicit BufferUploader(grael::RenderDevice* device);
    // Stops and joins the thread.
    virtual ~BufferUploader();
    BufferUploader(const BufferUploader&) = delete;
    BufferUploader& operator=(const BufferUploader&) = delete;

    // Takes a new batch: (re)creates targets that are missing or too small
    // (a rebuilt target is uploaded whole), maps the upload buffers and wakes
    // the thread, or copies a small batch at once. A batch still being copied
    // is finished first.
    void submit(RenderWorker* worker, const std::vector<BufferUpload>& uploads);

    // Record the batch's GPU side on the worker's command list. Arrays with
    // nothing to copy, or whose upload buffer could not be mapped, take no part.
    void commandListBeforeBarriers(RenderWorker* worker);
    void commandListCopyResources(RenderWorker* worker);
    void commandListAfterBarriers(RenderWorker* worker);

    // Blocks until the batch's upload buffers are filled (by the caller
    // itself when the thread has not started on them yet). False
    // when an array of the batch could not be mapped: its GPU buffer keeps the
    // previous contents. An idle uploader returns at once.
    bool wait();

    // The batch as submit left it (begin reset to 0 for rebuilt targets).
    const std::vector<BufferUpload>& batch() const { return uploads; }

    // Bytes a target is (re)created with for an array of `bytes`: half again
    // the size, in 256-byte steps, at least 256.
    static u64 capacityFor(u64 bytes);

    // Batches up to this many bytes are copied on the producer's thread.
    static constexpr u64 kCallerCopyBytes = 64 * 1024;

protected:
    // Maps an upload buffer for the thread to fill; null when it cannot be
    // mapped. Tests replace it to make a map fail.
    virtual void* mapUploadBuffer(grael::RenderBuffer& buffer) { return buffer.map(0, nullptr); }

private:
    struct Copy {
        void* mapped = nullptr; // null: skipped (nothing to copy, or the map failed)
        u64 offset = 0;
        u64 size = 0;
    };

    void updateBuffers(grael::RenderDevice* device);
    void mapBuffers();
    // Fills the mapped upload buffers and marks the batch done; workMutex held.
    void copyBatch();
    void run();
    bool takesPart(size_t i) const { return copies[i].mapped != nullptr; }

    std::thread thread;
    std::atomic<bool> running{true};
    bool pending = false;
    bool batchFailed = false;
    std::mutex workMutex;
    std::mutex doneMutex;
    std::condition_variable workChanged;
    std::condition_variable workDone;
    grael::RenderDevice* device = nullptr;
    std::vector<BufferUpload> uploads;
    std::vector<Copy> copies;
};

// A producer that keeps its own batch next to its uploader.
struct BufferUploadSet {
    void setup(RenderWorker& worker);
    // The batch goes first, then the uploader stops.
    ~BufferUploadSet();

    std::unique_ptr<BufferUploader> uploader;
    std::vector<BufferUpload> uploads;
};

} // namespace Prismo
