#pragma once
// The occupied and free byte ranges of one memory block, shared by both back ends'
// allocators: a general free list (best of address order, neighbours merged on release)
// or a linear ring in allocation order.

#include <cstdint>
#include <deque>
#include <map>

namespace grael {

struct BlockRanges {
    struct Range {
        uint64_t offset;
        uint64_t size;
        bool live;
    };

    explicit BlockRanges(uint64_t blockSize) : size(blockSize) { freeRanges.emplace(0, blockSize); }

    // Places size bytes at an offset aligned to alignment; false when they do not fit.
    bool place(bool linear, uint64_t bytes, uint64_t alignment, uint64_t* offset);
    // Returns a range that place handed out.
    void release(bool linear, uint64_t offset, uint64_t bytes);

    uint64_t size;
    std::map<uint64_t, uint64_t> freeRanges; // general algorithm: offset -> size
    std::deque<Range> ring;                  // linear algorithm, in allocation order
};

} // namespace grael
