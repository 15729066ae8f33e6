/*
 * Records the compute work that turns console pixels into change textures and render targets back
 * into console pixels. uploadEntries is a chain of RAM copies: uploadRAM puts new words in the
 * next entry and has a shader compare them with the entry before, and copyNativeToRAM writes its
 * pixels into the newest entry, so a later upload is compared with what was written back.
 * Write-backs are also copied to readbackEntries, which readBackRows consumes in recording order
 * once the worker's list has run. collapseToLatest then keeps the newest entry as the base of the
 * next round and restarts the read-back queue.
 */
#include "gpu/framebuffer_upload_helper.h"

#include <algorithm>
#include <cstring>

#include "gpu/render_worker.h"
#include "platform/log.h"
#include "shaders/descriptor_sets.h"
#include "shaders/gpu_formats.h"
#include "shaders/shader_library.h"
#include "targets/render_target.h"
#include "targets/render_target_caches.h"

namespace Prismo {

namespace {

using grael::RenderBarrierStage::COMPUTE;
using grael::RenderBarrierStage::COPY;
using grael::RenderBufferAccess::READ;
using grael::RenderBufferAccess::WRITE;

// One buffer plays several parts: it receives staging data, is read by the upload shaders through
// a formatted view, is written by the write-back shader, and is the source of the copy to the
// read-back buffer.
constexpr u32 RAMBufferFlags = grael::RenderBufferFlag::STORAGE | grael::RenderBufferFlag::FORMATTED |
                               grael::RenderBufferFlag::UNORDERED_ACCESS | grael::RenderBufferFlag::COPY_SOURCE |
                               grael::RenderBufferFlag::COPY_DEST;

// siz 0 is half a byte per pixel and each step doubles it: a width of 320 gives 160, 320, 640 and
// 1280 bytes for siz 0 to 3. An odd width at siz 0 rounds down, so 5 pixels give 2 bytes.
u64 rowByteCount(u32 width, u8 siz) { return (u64(width) << siz) >> 1; }

void bufferBarrier(grael::RenderCommandList& list, u32 stage, grael::RenderBuffer* buffer, u32 access) {
    const grael::RenderBufferBarrier barrier{buffer, access};
    list.barriers(stage, &barrier, 1, nullptr, 0);
}

// The flag belongs to the call site, so each kind of failure is reported once on its own.
void warnOnce(bool& warned, const char* message) {
    if (warned) return;
    warned = true;
    platform::log_error("[Prismo] %s", message);
}

} // namespace

u64 imageByteCount(u32 width, u32 height, u8 siz) { return u64(height) * rowByteCount(width, siz); }

u32 transferRowCount(u32 width, u32 rows, u8 siz) {
    const u64 rowBytes = rowByteCount(width, siz);
    // A row of zero bytes would divide by zero below. The count passes through unchanged, and
    // callers in this file stop on the zero byte size instead.
    if (rowBytes == 0) return rows;
    return static_cast<u32>(std::min<u64>(rows, MaxTransferBytes / rowBytes));
}

grael::RenderFormat ramViewFormat(u8 siz) {
    switch (siz) {
    // Half-byte pixels have no element of their own, so siz 0 shares the byte view and one element
    // holds two pixels.
    case 0:
    case 1: return grael::RenderFormat::R8_UINT;
    case 2: return grael::RenderFormat::R16_UINT;
    case 3: return grael::RenderFormat::R32_UINT;
    default: return grael::RenderFormat::UNKNOWN;
    }
}

UploadEntry::UploadEntry() = default;
UploadEntry::~UploadEntry() = default;
UploadEntry::UploadEntry(UploadEntry&&) noexcept = default;
UploadEntry& UploadEntry::operator=(UploadEntry&&) noexcept = default;
ReadbackEntry::ReadbackEntry() = default;
ReadbackEntry::~ReadbackEntry() = default;
ReadbackEntry::ReadbackEntry(ReadbackEntry&&) noexcept = default;
ReadbackEntry& ReadbackEntry::operator=(ReadbackEntry&&) noexcept = default;

FramebufferUploadHelper::FramebufferUploadHelper() = default;
FramebufferUploadHelper::~FramebufferUploadHelper() = default;

// The set and the views refer to the old buffer, so they go before it is replaced. The new
// buffer's contents are undefined, and the staging buffer is left for uploadRAM to make again,
// because entries used only for write-backs need none.
void FramebufferUploadHelper::resizeUploadEntry(RenderWorker* worker, UploadEntry& entry, u64 byteSize) {
    entry.readSet.reset();
    entry.readView.reset();
    entry.previousView.reset();
    entry.writeView.reset();
    entry.stagingBuffer.reset();
    entry.buffer = worker->device->createBuffer({byteSize, grael::RenderHeapType::DEFAULT, RAMBufferFlags, false});
    entry.buffer->setName("Framebuffer RAM");
    entry.capacity = byteSize;
}

// Returns how many pixels changed. A full upload only records its commands and reports width *
// height; a comparing one has to run the worker's list and wait, so everything recorded on it
// earlier runs too and bindings must be set again afterwards. `bytes` must hold the clamped image,
// tightly packed.
u32 FramebufferUploadHelper::uploadRAM(RenderWorker* worker, FramebufferChanges* changes, u32 width, u32 height,
                                       u8 siz, u8 fmt, const u8* bytes, bool forceFull,
                                       const ShaderLibrary* library) {
    grael::RenderDevice* device = worker->device;
    grael::RenderCommandList& list = *worker->commandList;
    // The shaders write pixels of the change textures only; rows past the
    // transfer cap are not moved.
    width = std::min(width, changes->width);
    height = std::min(transferRowCount(width, std::min(height, changes->height), siz), changes->height);
    const u64 byteCount = imageByteCount(width, height, siz);
    if (byteCount == 0) return 0;

    if (counterBuffer == nullptr) {
        const u32 flags = grael::RenderBufferFlag::STORAGE | grael::RenderBufferFlag::UNORDERED_ACCESS |
                          grael::RenderBufferFlag::COPY_SOURCE;
        counterBuffer = device->createBuffer({4, grael::RenderHeapType::DEFAULT, flags, false});
        counterReadback = device->createBuffer({4, grael::RenderHeapType::READBACK, 0, false});
        clearSet = std::make_unique<FbChangesClearDescriptorSet>(device);
        const grael::RenderBufferStructuredView view{4, 0};
        clearSet->descriptorSet->setBuffer(clearSet->gOutputCountIndex, counterBuffer.get(), 4, &view);
    }

    const bool first = forceFull || uploadCount == 0;
    // Growing the vector can move its entries, so the references are taken only after this. With
    // uploadCount at 2, the new words go to entry 2, entry 1 is the one compared with, and the
    // count becomes 3.
    if (uploadEntries.size() <= uploadCount) uploadEntries.resize(uploadCount + 1);
    UploadEntry& entry = uploadEntries[uploadCount];
    UploadEntry* previous = first ? nullptr : &uploadEntries[uploadCount - 1];
    uploadCount++;

    if (entry.capacity < byteCount) resizeUploadEntry(worker, entry, byteCount);
    // Checked apart from the capacity, because an entry sized by copyNativeToRAM has a buffer but
    // no staging buffer.
    if (entry.stagingBuffer == nullptr)
        entry.stagingBuffer = device->createBuffer({entry.capacity, grael::RenderHeapType::UPLOAD, 0, false});
    if (entry.readView == nullptr || entry.readViewSiz != siz) {
        entry.readView = entry.buffer->createBufferFormattedView(ramViewFormat(siz));
        entry.readViewSiz = siz;
    }
    if (entry.readSet == nullptr) entry.readSet = std::make_unique<FbReadAnyDescriptorSet>(device);

    grael::RenderDescriptorSet& set = *entry.readSet->descriptorSet;
    set.setBuffer(entry.readSet->gNewInputIndex, entry.buffer.get(), entry.capacity, nullptr, entry.readView.get());
    const grael::RenderBufferStructuredView counterView{4, 0};
    set.setBuffer(entry.readSet->gOutputCountIndex, counterBuffer.get(), 4, &counterView);
    if (previous != nullptr) {
        const grael::RenderBufferFormattedView* view = nullptr;
        // The previous entry may have been filled by a write-back, and then has no readView, or by
        // an upload of another pixel size. A separate previousView covers both cases; replacing
        // readView would pull it from under a readSet that recorded commands may still use.
        if (previous->readView != nullptr && previous->readViewSiz == siz) {
            view = previous->readView.get();
        } else {
            if (previous->previousView == nullptr || previous->previousViewSiz != siz) {
                previous->previousView = previous->buffer->createBufferFormattedView(ramViewFormat(siz));
                previous->previousViewSiz = siz;
            }
            view = previous->previousView.get();
        }
        set.setBuffer(entry.readSet->gCurInputIndex, previous->buffer.get(), previous->capacity, nullptr, view);
    } else {
        // Not read by the full upload, but the binding must hold a buffer.
        set.setBuffer(entry.readSet->gCurInputIndex, entry.buffer.get(), entry.capacity, nullptr,
                      entry.readView.get());
    }

    // Mapping comes before any command is recorded, so a failure leaves the list untouched. Giving
    // the slot back keeps the next upload comparing with the last entry that was really filled.
    void* mapped = entry.stagingBuffer->map();
    if (mapped == nullptr) {
        static bool warned = false;
        warnOnce(warned, "A framebuffer upload was skipped: its staging buffer couldn't be mapped.");
        uploadCount--;
        return 0;
    }
    std::memcpy(mapped, bytes, byteCount);
    const grael::RenderRange written{0, byteCount};
    entry.stagingBuffer->unmap(0, &written);

    // The counter keeps its value from the comparison before, so it is cleared first, and the
    // second barrier makes the counting shader wait for the clear. The full path never reads the
    // counter and skips this.
    if (!first) {
        bufferBarrier(list, COMPUTE, counterBuffer.get(), WRITE);
        list.setPipeline(library->fbChangesClear.pipeline.get());
        list.setComputePipelineLayout(library->fbChangesClear.pipelineLayout.get());
        list.setComputeDescriptorSet(clearSet->descriptorSet.get(), 0);
        list.dispatch(1, 1, 1);
        bufferBarrier(list, COMPUTE, counterBuffer.get(), WRITE);
    }
    bufferBarrier(list, COPY, entry.buffer.get(), WRITE);
    list.copyBufferRegion({entry.buffer.get(), 0}, {entry.stagingBuffer.get(), 0}, byteCount);
    bufferBarrier(list, COMPUTE, entry.buffer.get(), READ);

    grael::RenderTextureBarrier textures[2] = {{changes->changeTexture.get(), grael::RenderTextureLayout::GENERAL},
                                               {changes->changeMaskTexture.get(), grael::RenderTextureLayout::GENERAL}};
    list.barriers(COMPUTE, nullptr, 0, textures, 2);
    const FixedPipeline& pipeline = first ? library->fbReadAnyFull : library->fbReadAnyChanges;
    list.setPipeline(pipeline.pipeline.get());
    list.setComputePipelineLayout(pipeline.pipelineLayout.get());
    list.setComputeDescriptorSet(entry.readSet->descriptorSet.get(), 0);
    list.setComputeDescriptorSet(changes->readSet->descriptorSet.get(), 1);
    FbCommonCB constants;
    constants.resolution[0] = width;
    constants.resolution[1] = height;
    constants.fmt = fmt;
    constants.siz = siz;
    constants.usesHDR = library->usesHDR ? 1 : 0;
    list.setComputePushConstants(0, &constants, 0, sizeof(constants));
    // Groups are counted in blocks of 8 by 8 pixels and rounded up: a width of 321 needs 41
    // groups, where plain division would drop the last column.
    list.dispatch((width + 7) / 8, (height + 7) / 8, 1);
    textures[0].textureLayout = grael::RenderTextureLayout::SHADER_READ;
    textures[1].textureLayout = grael::RenderTextureLayout::SHADER_READ;
    list.barriers(grael::RenderBarrierStage::GRAPHICS, nullptr, 0, textures, 2);

    if (first) return width * height;
    // The count is needed on the CPU now, so the list is closed, run and waited for. It is begun
    // again before the map, so the caller gets an open list back on the failure path too.
    bufferBarrier(list, COPY, counterBuffer.get(), READ);
    list.copyBufferRegion({counterReadback.get(), 0}, {counterBuffer.get(), 0}, 4);
    bufferBarrier(list, COPY, counterReadback.get(), READ);
    list.end();
    worker->execute();
    worker->wait();
    list.begin();
    const grael::RenderRange range{0, 4};
    const void* counter = counterReadback->map(0, &range);
    if (counter == nullptr) {
        // Without the count every pixel must be taken as changed.
        static bool warned = false;
        warnOnce(warned, "A changed-pixel count couldn't be read back; the whole framebuffer is taken as changed.");
        return width * height;
    }
    u32 count = 0;
    std::memcpy(&count, counter, 4);
    counterReadback->unmap();
    return count;
}

// Converts rows of the target into the newest upload entry and copies them on to a read-back
// entry. Each call adds exactly one read-back entry, even for an empty range. The bytes can be
// read with readBackRows only after the worker's list has run.
void FramebufferUploadHelper::copyNativeToRAM(RenderWorker* worker, RenderTarget* target, u32 width, u32 firstRow,
                                              u32 endRow, u8 siz, u8 fmt, u32 ditherPattern, u32 ditherRandomSeed,
                                              const ShaderLibrary* library, const WordsBefore& before) {
    grael::RenderDevice* device = worker->device;
    grael::RenderCommandList& list = *worker->commandList;
    target->resolveTarget(worker, library);
    // The rows written lie in the target and within the transfer cap.
    width = std::min(width, target->width);
    // The cap is applied to endRow and not to the number of rows, because the buffers are laid out
    // from row 0 and must reach the last row even when firstRow is large.
    endRow = std::min({endRow, target->height, transferRowCount(width, endRow, siz)});
    const u64 rowBytes = rowByteCount(width, siz);
    const u64 byteCount = rowBytes * endRow;
    if (firstRow >= endRow || rowBytes == 0) {
        // Recorded as an empty read-back so that the caller's calls stay paired.
        if (readbackEntries.size() <= readbackCount) readbackEntries.resize(readbackCount + 1);
        // A zero range makes the reader cut its rows to none, so the entry is consumed without
        // touching a buffer.
        readbackEntries[readbackCount].recordedOffset = 0;
        readbackEntries[readbackCount].recordedBytes = 0;
        readbackCount++;
        return;
    }

    if (target->writeBackSourceSet == nullptr) {
        target->writeBackSourceSet = std::make_unique<FbWriteTextureDescriptorSet>(device);
        target->writeBackSourceSet->descriptorSet->setTexture(target->writeBackSourceSet->gInputIndex,
                                                              target->getResolvedTexture(),
                                                              grael::RenderTextureLayout::SHADER_READ,
                                                              target->getResolvedTextureView());
    }
    FbCommonCB constants;
    constants.offset[1] = firstRow;
    constants.resolution[0] = width;
    constants.resolution[1] = endRow - firstRow;
    constants.fmt = fmt;
    constants.siz = siz;
    constants.ditherPattern = ditherPattern;
    constants.ditherRandomSeed = ditherRandomSeed;
    constants.usesHDR = library->usesHDR ? 1 : 0;
    const bool depth = fmt == 5;
    const bool multisampled = target->multisampling.sampleCount >= 2;
    const FixedPipeline& pipeline =
        depth ? (multisampled ? library->fbWriteDepthMS : library->fbWriteDepth) : library->fbWriteColor;

    if (uploadEntries.empty()) {
        uploadEntries.resize(1);
        uploadCount = 1;
    }
    // At least one entry counts as filled from here on, so the next uploadRAM that is not forced
    // compares with the pixels written back instead of taking everything as changed.
    uploadCount = std::max(uploadCount, 1u);
    if (readbackEntries.size() <= readbackCount) readbackEntries.resize(readbackCount + 1);
    ReadbackEntry& readback = readbackEntries[readbackCount];
    readbackCount++;

    UploadEntry* entry = &uploadEntries[uploadCount - 1];
    if (entry->capacity < byteCount && entry->buffer != nullptr) {
        // Rows written back earlier this frame live in the old buffer: carry them over.
        if (uploadEntries.size() <= uploadCount) uploadEntries.resize(uploadCount + 1);
        UploadEntry& old = uploadEntries[uploadCount - 1];
        UploadEntry& next = uploadEntries[uploadCount];
        uploadCount++;
        resizeUploadEntry(worker, next, byteCount);
        bufferBarrier(list, COPY, old.buffer.get(), READ);
        bufferBarrier(list, COPY, next.buffer.get(), WRITE);
        list.copyBufferRegion({next.buffer.get(), 0}, {old.buffer.get(), 0}, old.capacity);
        entry = &next;
    } else if (entry->capacity < byteCount) {
        // There is no earlier buffer here, so nothing has to be carried over.
        resizeUploadEntry(worker, *entry, byteCount);
    }

    if (entry->writeView == nullptr || entry->writeViewSiz != siz) {
        entry->writeView = entry->buffer->createBufferFormattedView(ramViewFormat(siz));
        entry->writeViewSiz = siz;
    }
    if (readback.readbackBuffer == nullptr || readback.capacity < byteCount) {
        readback.readbackBuffer = device->createBuffer({byteCount, grael::RenderHeapType::READBACK, 0, false});
        readback.capacity = byteCount;
    }
    if (readback.writeSet == nullptr) readback.writeSet = std::make_unique<FbWriteBufferDescriptorSet>(device);
    readback.writeSet->descriptorSet->setBuffer(readback.writeSet->gOutputIndex, entry->buffer.get(), byteCount,
                                                nullptr, entry->writeView.get());

    // Offsets count from row 0 in both buffers: rows 10 to 30 at 640 bytes each start at 6400 and
    // take 12800 bytes.
    const u64 offset = firstRow * rowBytes;
    const u64 size = (endRow - firstRow) * rowBytes;
    // The shader reads the words before in the rows it writes.
    if (!depth && before.buffer != nullptr && before.bytes >= offset + size) {
        constants.keepUntouched = 1;
        bufferBarrier(list, COPY, before.buffer, READ);
        bufferBarrier(list, COPY, entry->buffer.get(), WRITE);
        list.copyBufferRegion({entry->buffer.get(), offset}, {before.buffer, offset}, size);
    }
    grael::RenderTextureBarrier source{target->getResolvedTexture(), grael::RenderTextureLayout::SHADER_READ};
    list.barriers(COMPUTE, nullptr, 0, &source, 1);
    bufferBarrier(list, COMPUTE, entry->buffer.get(), WRITE);
    list.setPipeline(pipeline.pipeline.get());
    list.setComputePipelineLayout(pipeline.pipelineLayout.get());
    list.setComputePushConstants(0, &constants, 0, sizeof(constants));
    list.setComputeDescriptorSet(readback.writeSet->descriptorSet.get(), 0);
    list.setComputeDescriptorSet(target->writeBackSourceSet->descriptorSet.get(), 1);
    list.dispatch((width + 7) / 8, (endRow - firstRow + 7) / 8, 1);
    bufferBarrier(list, COPY, entry->buffer.get(), READ);
    list.copyBufferRegion({readback.readbackBuffer.get(), offset}, {entry->buffer.get(), offset}, size);
    bufferBarrier(list, COPY, readback.readbackBuffer.get(), READ);
    // Remembered so that readers can tell which bytes of the buffer this write-back filled; the
    // rest may be left from earlier use.
    readback.recordedOffset = offset;
    readback.recordedBytes = size;
}

bool FramebufferUploadHelper::readBackRows(u32 firstRow, u32 endRow, u32 width, u8 siz, u8* destination) {
    if (readbackIndex >= readbackCount || readbackIndex >= readbackEntries.size()) return false;
    // The entry is used up before the checks, so a failed read does not shift later reads onto the
    // wrong write-back. Width and siz must match the recorded ones, as the offsets are worked out
    // from them again.
    ReadbackEntry& readback = readbackEntries[readbackIndex++];
    const u64 rowBytes = rowByteCount(width, siz);
    if (endRow <= firstRow) return true;
    const u64 offset = u64(firstRow) * rowBytes;
    const u64 size = u64(endRow - firstRow) * rowBytes;
    // Only bytes the recorded copy filled: a request for rows the write-back
    // cut off (past the target or the cap) must not read past the buffer.
    if (readback.readbackBuffer == nullptr || offset < readback.recordedOffset ||
        offset + size > readback.recordedOffset + readback.recordedBytes) {
        return false;
    }
    const grael::RenderRange range{offset, offset + size};
    const u8* mapped = static_cast<const u8*>(readback.readbackBuffer->map(0, &range));
    if (mapped == nullptr) return false;
    // The mapped pointer stands for the start of the buffer, not of the range, so the offset is
    // added here.
    std::memcpy(destination, mapped + offset, size);
    readback.readbackBuffer->unmap();
    return true;
}

// With three entries in use, entries 0 and 2 trade places and the count drops to 1; the others
// keep their buffers for reuse. Call it only when the recorded work has finished, since later
// transfers overwrite those buffers and unread write-backs are dropped.
void FramebufferUploadHelper::collapseToLatest() {
    if (uploadCount >= 2) {
        std::swap(uploadEntries.front(), uploadEntries[uploadCount - 1]);
        uploadCount = 1;
    }
    readbackCount = 0;
    readbackIndex = 0;
}

} // namespace Prismo
