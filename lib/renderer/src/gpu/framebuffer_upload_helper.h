#pragma once
// The GPU transfers of one console framebuffer between RAM bytes and its render
// target. RAM bytes go up through a buffer that a compute pass decodes into a
// pooled change record; target rows come back through a compute pass that encodes
// console pixels into the same kind of buffer, copied to a read-back buffer.
//
// Used by the thread that records the framebuffer's work, with the worker it is
// given. Buffers, views and sets only grow and are kept for later transfers.
#include <memory>
#include <vector>

#include <grael/render_interface.h>

#include "prismo/records/framebuffer.h"
#include "prismo/types.h"

namespace Prismo {

struct RenderWorker;
struct FramebufferChanges;
class RenderTarget;
class ShaderLibrary;
class FbChangesClearDescriptorSet;
class FbReadAnyDescriptorSet;
class FbWriteBufferDescriptorSet;

// Bytes of `height` rows of `width` pixels of size code `siz` (0 4-bit … 3
// 32-bit). 64-bit, so that no width, height or size wraps the product.
u64 imageByteCount(u32 width, u32 height, u8 siz);

// The most bytes one transfer moves: more than any console framebuffer covers,
// and small enough that a corrupt width or height cannot make the helper ask for
// gigabytes of buffers. Rows past it are not transferred.
constexpr u64 MaxTransferBytes = 64ull << 20;

// Rows of [0, rows) whose bytes stay within MaxTransferBytes.
u32 transferRowCount(u32 width, u32 rows, u8 siz);

// Format of a formatted view of RAM words for a pixel size; UNKNOWN above 3.
grael::RenderFormat ramViewFormat(u8 siz);

struct UploadEntry {
    UploadEntry();
    ~UploadEntry();
    UploadEntry(UploadEntry&&) noexcept;
    UploadEntry& operator=(UploadEntry&&) noexcept;

    std::unique_ptr<grael::RenderBuffer> buffer;
    std::unique_ptr<grael::RenderBuffer> stagingBuffer;
    std::unique_ptr<grael::RenderBufferFormattedView> readView;
    std::unique_ptr<grael::RenderBufferFormattedView> previousView;
    std::unique_ptr<grael::RenderBufferFormattedView> writeView;
    std::unique_ptr<FbReadAnyDescriptorSet> readSet;
    u64 capacity = 0;
    u8 readViewSiz = 0;
    u8 previousViewSiz = 0;
    u8 writeViewSiz = 0;
};

struct ReadbackEntry {
    ReadbackEntry();
    ~ReadbackEntry();
    ReadbackEntry(ReadbackEntry&&) noexcept;
    ReadbackEntry& operator=(ReadbackEntry&&) noexcept;

    std::unique_ptr<FbWriteBufferDescriptorSet> writeSet;
    std::unique_ptr<grael::RenderBuffer> readbackBuffer;
    u64 capacity = 0;
    // The bytes the recorded copy filled, so a read-back asks for no others.
    u64 recordedOffset = 0;
    u64 recordedBytes = 0;
};

// The words RAM holds for a target's texels (console byte order, row after row
// from row 0): a write-back given them keeps a pixel's word where the target's
// texel is still the one that word widens to.
struct WordsBefore {
    grael::RenderBuffer* buffer = nullptr;
    u64 bytes = 0;
};

class FramebufferUploadHelper : public FramebufferGPUState {
public:
    FramebufferUploadHelper();
    ~FramebufferUploadHelper() override;
    FramebufferUploadHelper(const FramebufferUploadHelper&) = delete;
    FramebufferUploadHelper& operator=(const FramebufferUploadHelper&) = delete;

    // Records the decoding of `height` rows of RAM bytes (console byte order, row
    // after row, at least imageByteCount(width, height, siz) of them) into the
    // change record. The first upload of a frame, or a forced full one, reports
    // every pixel without waiting; a later one compares with the upload before it,
    // submits the worker's list, waits for it, begins it again and returns the
    // number of changed pixels. The region is cut to the record's textures.
    u32 uploadRAM(RenderWorker* worker, FramebufferChanges* changes, u32 width, u32 height, u8 siz, u8 fmt,
                  const u8* bytes, bool forceFull, const ShaderLibrary* library);

    // Records the encoding of rows [firstRow, endRow) of the target (native
    // resolution) into console pixels, into the latest upload entry (so that the
    // next comparison sees them), and their copy into the next read-back buffer.
    // The caller executes the list and then calls readBackRows once per call here.
    // With `before` (colour only, and holding every row written) untouched pixels
    // keep their words.
    void copyNativeToRAM(RenderWorker* worker, RenderTarget* target, u32 width, u32 firstRow, u32 endRow, u8 siz,
                         u8 fmt, u32 ditherPattern, u32 ditherRandomSeed, const ShaderLibrary* library,
                         const WordsBefore& before = {});

    // Copies the rows of the next recorded read-back, still in console byte order.
    // False (and nothing copied) when there is no such read-back or its buffer does
    // not map; the read-back is used up either way.
    bool readBackRows(u32 firstRow, u32 endRow, u32 width, u8 siz, u8* destination);

    void resizeUploadEntry(RenderWorker* worker, UploadEntry& entry, u64 byteSize);

    // Between frames: the latest upload becomes the first entry of the next frame.
    void collapseToLatest();

    std::unique_ptr<grael::RenderBuffer> counterBuffer;
    std::unique_ptr<grael::RenderBuffer> counterReadback;
    std::unique_ptr<FbChangesClearDescriptorSet> clearSet;
    std::vector<UploadEntry> uploadEntries;
    std::vector<ReadbackEntry> readbackEntries;
    u32 uploadCount = 0;
    u32 readbackCount = 0;
    u32 readbackIndex = 0;
};

} // namespace Prismo
