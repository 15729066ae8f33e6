/*
 * Moves a framebuffer record's rows between emulated RAM and the GPU, leaving the GPU commands to
 * the record's FramebufferUploadHelper. Uploads narrow the RAM window to whole words, bound the
 * rows by it, unpack them into fb.wordBuffer and hand that to the helper, which fills a change
 * record. The way back takes two calls: copyRenderTargetToNative records the conversion, and once
 * the worker's list has run, copyNativeToRAM fetches the rows through the same wordBuffer.
 * Write-backs are read in the order they were recorded, so the two calls must stay paired.
 */
#include "gpu/framebuffer_transfers.h"

#include <algorithm>

#include "gpu/framebuffer_upload_helper.h"
#include "gpu/ram_transfer.h"
#include "gpu/render_worker.h"
#include "shaders/shader_library.h"
#include "targets/render_target_caches.h"

namespace Prismo {

namespace {

// The window cut to the whole host words inside it: a word that is only
// partly inside holds console bytes the window does not have.
RAMWindow wholeWords(const RAMWindow& ram) {
    // Rounds the start up and the end down to a multiple of 4: address 0x101 with length 10 ends
    // at 0x10B, so only 0x104 to 0x108 is left and base moves on by 3. The sums are 64-bit because
    // an end near the top of the address space would wrap in 32 bits.
    const u64 begin = (u64(ram.address) + 3) & ~u64(3);
    const u64 end = (u64(ram.address) + ram.length) & ~u64(3);
    if (ram.base == nullptr || end <= begin) return {};
    return {ram.base + (begin - ram.address), static_cast<u32>(begin), static_cast<u32>(end - begin)};
}

// Rows [rowStart, rowStart + rowCount) of the record's image that lie whole in
// the window, cut to the most one transfer moves.
RAMRows rowsInside(const Framebuffer& fb, const RAMWindow& words, u32 rowStart, u32 rowCount) {
    rowCount = transferRowCount(fb.width, rowCount, fb.siz);
    return boundRAMRows(fb.address, fb.width, fb.siz, rowStart, rowCount, words.address, words.length);
}

} // namespace

// The static_cast is unchecked, so gpuState may hold nothing but a FramebufferUploadHelper.
FramebufferUploadHelper& uploadHelper(Framebuffer& fb) {
    if (fb.gpuState == nullptr) fb.gpuState = std::make_unique<FramebufferUploadHelper>();
    return static_cast<FramebufferUploadHelper&>(*fb.gpuState);
}

u32 uploadRAMIntoTexture(Framebuffer& fb, RenderWorker* worker, FramebufferChanges* changes, const RAMWindow& ram,
                         u32 rowStart, u32 rowCount, u8 fmt, bool full, const ShaderLibrary* library) {
    const RAMWindow words = wholeWords(ram);
    const RAMRows rows = rowsInside(fb, words, rowStart, rowCount);
    if (rows.rowCount == 0) return 0;
    // The buffer only grows here and serves both uploads and write-backs of the record, so its
    // contents last only until the next transfer.
    if (fb.wordBuffer.size() < rows.bytes) fb.wordBuffer.resize(rows.bytes);
    readConsoleBytes(words.base, words.address, rows.address, rows.bytes, fb.wordBuffer.data());
    return uploadHelper(fb).uploadRAM(worker, changes, fb.width, rows.rowCount, fb.siz, fmt, fb.wordBuffer.data(), full,
                                      library);
}

FramebufferChanges* uploadRAMToTexture(Framebuffer& fb, RenderWorker* worker, RenderTargetPool& pool, u32 kind, u8 fmt,
                                       const RAMWindow& ram, u32 rowStart, u32 rowCount, const ShaderLibrary* library) {
    // Rows are bounded before the pool is asked, so an empty request takes no entry. The inner
    // upload can still return 0, for example when its staging buffer does not map, and the entry
    // then goes back to the pool.
    const RAMRows rows = rowsInside(fb, wholeWords(ram), rowStart, rowCount);
    if (rows.rowCount == 0) return nullptr;
    FramebufferChanges* changes = pool.use(worker, kind == 2, fb.width, rows.rowCount, library->usesHDR);
    if (uploadRAMIntoTexture(fb, worker, changes, ram, rowStart, rows.rowCount, fmt, true, library) == 0) {
        pool.release(changes->id);
        return nullptr;
    }
    return changes;
}

FramebufferChanges* uploadLoggedRAMToTexture(Framebuffer& fb, RenderWorker* worker, const RAMLog& log,
                                             RenderTargetPool& pool, u32 kind, u8 fmt, u32 key, u32 rowStart,
                                             u32 rowCount, const ShaderLibrary* library) {
    // Computed in 64 bits, since a far row could pass 0xFFFFFFFF and the narrowed address would
    // then name an unrelated row.
    const u64 rowAddress = u64(fb.address) + u64(fb.imageRowBytes(fb.width)) * rowStart;
    if (rowAddress > 0xFFFFFFFFull) return nullptr;
    const RAMLog::Entry* entry = log.find(key, static_cast<u32>(rowAddress));
    if (entry == nullptr) return nullptr;
    const RAMWindow window{log.entryBytes(*entry), entry->address, entry->length};
    return uploadRAMToTexture(fb, worker, pool, kind, fmt, window, rowStart, rowCount, library);
}

void copyRenderTargetToNative(Framebuffer& fb, RenderWorker* worker, RenderTarget* target, u32 width, u32 rowStart,
                              u32 rowEnd, u8 fmt, u32 sequence, const ShaderLibrary* library) {
    uploadHelper(fb).copyNativeToRAM(worker, target, width, rowStart, rowEnd, fb.siz, fmt, fb.mostFrequentCounter(),
                                     sequence, library);
}

bool copyNativeToRAM(Framebuffer& fb, u8* rdram, u32 rdramSize, u32 width, u32 rowStart, u32 rowEnd) {
    FramebufferUploadHelper& helper = uploadHelper(fb);
    const u64 rowBytes = consoleRowBytes(width, fb.siz);
    if (helper.readbackIndex < helper.readbackCount && helper.readbackIndex < helper.readbackEntries.size() &&
        rowBytes != 0) {
        // The write-back converts no rows past its target or the transfer cap.
        const ReadbackEntry& recorded = helper.readbackEntries[helper.readbackIndex];
        // This only looks at the next write-back; readBackRows is what consumes it. With 640-byte
        // rows, a recorded offset of 6400 and 12800 bytes end at row 30, so a rowEnd of 40 becomes
        // 30.
        const u64 recordedEnd = (recorded.recordedOffset + recorded.recordedBytes) / rowBytes;
        rowEnd = static_cast<u32>(std::min<u64>(rowEnd, std::max<u64>(rowStart, recordedEnd)));
    }
    // An empty range still goes through readBackRows, which uses up the entry and keeps later
    // write-backs paired with their calls.
    if (rowEnd < rowStart) rowEnd = rowStart;
    const u64 length = u64(rowEnd - rowStart) * rowBytes;
    if (fb.wordBuffer.size() < length) fb.wordBuffer.resize(length);
    if (!helper.readBackRows(rowStart, rowEnd, width, fb.siz, fb.wordBuffer.data())) return false;
    const u64 address = u64(fb.address) + u64(rowStart) * rowBytes;
    // Whole words only: the host word of a console byte past a ragged end
    // would lie past the memory.
    if (address < rdramSize && length != 0)
        writeConsoleBytes(rdram, 0, rdramSize & ~3u, static_cast<u32>(address), fb.wordBuffer.data(),
                          static_cast<u32>(std::min<u64>(length, rdramSize - address)));
    return true;
}

void uploadChangedFramebuffers(RenderWorker* worker, Framebuffer* const* records, u64 count, RenderTargetPool& pool,
                               const u8* rdram, u32 rdramSize, bool discardLarge,
                               std::vector<FramebufferOperation>& operations, std::vector<u32>& discardAddresses,
                               const ShaderLibrary* library) {
    // operations is rebuilt by each call, while discardAddresses is only appended to.
    operations.clear();
    const RAMWindow ram{rdram, 0, rdramSize};
    bool gaveUp = false;
    for (u64 i = 0; i < count; i++) {
        Framebuffer& fb = *records[i];
        FramebufferChanges* changes = pool.use(worker, fb.lastWriteFmt == 5, fb.width, fb.height, library->usesHDR);
        const u32 changed =
            uploadRAMIntoTexture(fb, worker, changes, ram, 0, fb.height, fb.lastWriteFmt, false, library);
        // The shifts turn pixels into bytes: 100 changed pixels are 50 bytes at siz 0 and 200 at
        // siz 2. The sum carries over between calls and is capped at the 32-bit maximum, so it
        // cannot wrap back below the threshold.
        const u64 bytes = u64(fb.pendingChangeBytes) + ((u64(changed) << fb.siz) >> 1);
        fb.pendingChangeBytes = static_cast<u32>(std::min<u64>(bytes, 0xFFFFFFFFull));
        if (discardLarge && fb.pendingChangeBytes >= fb.ramSize / 4) {
            discardAddresses.push_back(fb.address);
            gaveUp = true;
            continue;
        }
        FramebufferOperation operation;
        operation.type = FramebufferOperationType::DrawChanges;
        operation.address = fb.address;
        operation.changesId = changes->id;
        operations.push_back(operation);
    }
    if (gaveUp) {
        // The caller erases the given-up records with their transfer buffers;
        // the list that copies out of them must have run by then.
        worker->commandList->end();
        worker->execute();
        worker->wait();
        worker->commandList->begin();
    }
}

} // namespace Prismo
