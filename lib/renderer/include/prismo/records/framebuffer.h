#pragma once
// The renderer's record of one console framebuffer, and the per-workload RAM log.
#include <memory>
#include <unordered_map>
#include <vector>

#include "prismo/records/fixed_rect.h"
#include "prismo/types.h"

namespace Prismo {

// Framebuffer bytes copied out of RDRAM while a workload is built (host word order).
class RAMLog {
public:
    struct Entry {
        u32 key = 0;
        u32 address = 0;
        u32 position = 0;
        u32 length = 0;
    };

    void clear() {
        writePosition = 0;
        entries.clear();
    }
    void append(u32 key, u32 address, const u8* source, u32 length);
    // The last entry appended whose key is at most `key` and whose byte range
    // holds `address`, or null. Keys grow with the framebuffer pair the bytes
    // were logged for, so this is the RAM as it stood when that pair began.
    const Entry* find(u32 key, u32 address) const;
    const u8* entryBytes(const Entry& e) const { return bytes.data() + e.position; }

    u32 writePosition = 0;
    std::vector<u8> bytes;
    std::vector<Entry> entries;
};

// What the GPU half keeps with a record (its RAM transfers' buffers), so that
// it goes when the record does. The interpreter never looks inside.
struct FramebufferGPUState {
    virtual ~FramebufferGPUState() = default;
};

struct Framebuffer {
    u32 address = 0;
    u32 addressEnd = 0;
    u8 siz = 0;
    u32 width = 0;
    u32 height = 0;
    u32 maxHeight = 0;
    u32 readHeight = 0;
    std::unique_ptr<FramebufferGPUState> gpuState;
    std::vector<u8> wordBuffer;
    FixedRect changedRegion;
    u8 lastWriteFmt = 0;
    u32 changedRegionKind = 0;
    u64 lastWriteTimestamp = 0;
    u32 pendingChangeBytes = 0;
    u32 ramSize = 0;
    u64 ramHash = 0;
    u32 ditherCounts[4] = {};
    std::unordered_map<u64, u64> tileCopyCache;
    u64 tileCopyCacheEpoch = 0;
    u64 tileCopyCacheTimestamp = 0;
    bool widthChanged = false;
    bool sizChanged = false;
    bool overwritten = false;
    bool displayed = false;
    bool usedAsDepth = false;
    // Drawn by a pair since the renderer last brought RAM up to date (a sync
    // or a full sync rendered to RAM); loads from it then read stale bytes.
    bool ramChanged = false;

    // (pixels << siz) / 2, in 32-bit arithmetic.
    u32 imageRowBytes(u32 pixels) const { return (pixels << siz) / 2; }
    bool overlaps(u32 start, u32 end) const { return start < addressEnd && address < end; }
    void clearChangedRegion() {
        changedRegionKind = 0;
        changedRegion.reset();
    }
    bool hasChangesOfOtherKind(u32 kind) const { return changedRegionKind != 0 && changedRegionKind != kind; }
    void clearFlags() { widthChanged = sizChanged = overwritten = false; }
    void addCounters(const u32 counts[4]) {
        for (int i = 0; i < 4; i++) ditherCounts[i] += counts[i];
    }
    u32 mostFrequentCounter() const;
};

} // namespace Prismo
