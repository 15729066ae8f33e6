#pragma once
// RAM transfers of a console framebuffer record: its rows go from emulated RAM
// (or a workload's RAM log) into change records that are drawn over its render
// target, and the target's pixels come back into RAM in the console's format.
//
// Every read is bounded by the memory it comes from: the RDRAM window, or the
// bytes of one log entry. Rows that do not fit whole are not transferred, and
// nothing outside the window is written. Rows of odd-width 16-bit images end
// in the middle of a word and keep their last pixel both ways.
//
// A record's transfer buffers live in its gpuState, made on first use. The
// functions run on the thread that owns the record: the interpreter's thread
// for its own records, the workload or present thread under the framebuffer
// lock for the shared ones.
#include <vector>

#include "prismo/records/framebuffer.h"
#include "prismo/records/framebuffer_operation.h"
#include "prismo/types.h"

namespace Prismo {

struct RenderWorker;
struct FramebufferChanges;
class FramebufferUploadHelper;
class RenderTarget;
class RenderTargetPool;
class ShaderLibrary;

// Host-order RAM words holding console addresses [address, address + length);
// base points at the byte of `address`. Neither end needs to be word-aligned:
// only the whole words inside are read.
struct RAMWindow {
    const u8* base = nullptr;
    u32 address = 0;
    u32 length = 0;
};

// The record's transfer buffers, made on first use.
FramebufferUploadHelper& uploadHelper(Framebuffer& fb);

// Uploads rows [rowStart, rowStart + rowCount) of the record's image (its
// address, width and pixel size) into the change record and returns the number
// of changed pixels (every uploaded pixel when `full` or first in the frame).
// Rows are cut to those that lie whole inside the window.
u32 uploadRAMIntoTexture(Framebuffer& fb, RenderWorker* worker, FramebufferChanges* changes, const RAMWindow& ram,
                         u32 rowStart, u32 rowCount, u8 fmt, bool full, const ShaderLibrary* library);

// The same into an entry of the pool (a depth one for kind 2), uploaded in
// full; null when no row could be uploaded.
FramebufferChanges* uploadRAMToTexture(Framebuffer& fb, RenderWorker* worker, RenderTargetPool& pool, u32 kind, u8 fmt,
                                       const RAMWindow& ram, u32 rowStart, u32 rowCount, const ShaderLibrary* library);

// The same from the log entry that holds row rowStart for the pair `key`
// (RAMLog::find); only rows inside that entry are uploaded. Null without one.
FramebufferChanges* uploadLoggedRAMToTexture(Framebuffer& fb, RenderWorker* worker, const RAMLog& log,
                                             RenderTargetPool& pool, u32 kind, u8 fmt, u32 key, u32 rowStart,
                                             u32 rowCount, const ShaderLibrary* library);

// Records the conversion of the target's rows [rowStart, rowEnd) into console
// pixels (fmt 5: depth) with the image's most frequent dither mode; the rows
// reach RAM with copyNativeToRAM once the worker's list has run.
void copyRenderTargetToNative(Framebuffer& fb, RenderWorker* worker, RenderTarget* target, u32 width, u32 rowStart,
                              u32 rowEnd, u8 fmt, u32 sequence, const ShaderLibrary* library);

// Writes the rows of the next recorded write-back into RDRAM at the record's
// address, as host-order words; bytes past rdramSize are dropped, neighbouring
// bytes of partly covered words keep their values. Rows the write-back did not
// convert (cut at the target's height) are left alone. False when there was no
// write-back to read or its buffer did not map; RAM is then unchanged.
bool copyNativeToRAM(Framebuffer& fb, u8* rdram, u32 rdramSize, u32 width, u32 rowStart, u32 rowEnd);

// CPU writes of the given records, found by their RAM hashes, into pooled
// change records: one draw-changes operation per record, or, with
// discardLarge, the record's address in discardAddresses once a quarter or
// more of its RAM was rewritten (it is then given up rather than uploaded
// frame after frame). When a record is given up, the worker's list is
// executed and waited for before returning (and begun again), so that the
// caller may erase the record and its buffers at once.
void uploadChangedFramebuffers(RenderWorker* worker, Framebuffer* const* records, u64 count, RenderTargetPool& pool,
                               const u8* rdram, u32 rdramSize, bool discardLarge,
                               std::vector<FramebufferOperation>& operations, std::vector<u32>& discardAddresses,
                               const ShaderLibrary* library);

} // namespace Prismo
