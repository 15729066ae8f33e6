/*
 * Hands out and takes back byte offsets inside one memory block, as bookkeeping that touches no
 * memory. place and release pick one of two independent records, freeRanges for general use or
 * ring for linear use, so a block has to be used with the same linear flag throughout. A placement
 * that does not fit returns false and leaves the record unchanged.
 */
#include "block_ranges.h"

#include <iterator>

namespace grael {

namespace {

uint64_t alignTo(uint64_t value, uint64_t alignment) {
    // Block alignments need not be powers of two (a texel-size alignment is not).
    return alignment <= 1 ? value : (value + alignment - 1) / alignment * alignment;
}

// First fit in address order, with the alignment gap counted in. From a free range 100..300, 64
// bytes aligned to 128 land at 128 and leave 100..128 and 192..300 free.
bool placeGeneral(BlockRanges& block, uint64_t size, uint64_t alignment, uint64_t* offset) {
    for (auto it = block.freeRanges.begin(); it != block.freeRanges.end(); ++it) {
        const uint64_t start = it->first, length = it->second;
        const uint64_t aligned = alignTo(start, alignment);
        if (aligned + size > start + length) continue;
        // Erased first because the front piece reuses the key start, and emplace would keep the
        // old entry.
        block.freeRanges.erase(it);
        if (aligned > start) block.freeRanges.emplace(start, aligned - start);
        if (aligned + size < start + length) block.freeRanges.emplace(aligned + size, start + length - aligned - size);
        *offset = aligned;
        return true;
    }
    return false;
}

// With 0..64 and 192..256 free, returning 64..192 first absorbs the right neighbour, then grows
// the left one to 0..256.
void releaseGeneral(BlockRanges& block, uint64_t offset, uint64_t size) {
    auto next = block.freeRanges.lower_bound(offset);
    if (next != block.freeRanges.end() && offset + size == next->first) {
        size += next->second;
        next = block.freeRanges.erase(next);
    }
    if (next != block.freeRanges.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == offset) {
            prev->second += size;
            return;
        }
    }
    block.freeRanges.emplace(offset, size);
}

// Linear placement: after the newest allocation, or wrapping to the start of the block
// when the oldest live allocation has left room there (ring use).
bool placeLinear(BlockRanges& block, uint64_t size, uint64_t alignment, uint64_t* offset) {
    if (block.ring.empty()) {
        if (size > block.size) return false;
        *offset = 0;
    } else {
        const auto& oldest = block.ring.front();
        const auto& newest = block.ring.back();
        const bool wrapped = newest.offset < oldest.offset;
        const uint64_t candidate = alignTo(newest.offset + newest.size, alignment);
        // After a wrap the free room ends at the oldest range, not at the end of the block.
        const uint64_t limit = wrapped ? oldest.offset : block.size;
        if (candidate + size <= limit) {
            *offset = candidate;
        } else if (!wrapped && size <= oldest.offset) {
            *offset = 0;
        } else {
            return false;
        }
    }
    block.ring.push_back({*offset, size, true});
    return true;
}

// Releases may come out of order: a range in the middle is only marked dead, and its bytes become
// usable once it reaches an end of the ring.
void releaseLinear(BlockRanges& block, uint64_t offset) {
    for (auto& range : block.ring) {
        if (range.live && range.offset == offset) {
            range.live = false;
            break;
        }
    }
    while (!block.ring.empty() && !block.ring.front().live) block.ring.pop_front();
    while (!block.ring.empty() && !block.ring.back().live) block.ring.pop_back();
}

} // namespace

bool BlockRanges::place(bool linear, uint64_t bytes, uint64_t alignment, uint64_t* offset) {
    return linear ? placeLinear(*this, bytes, alignment, offset) : placeGeneral(*this, bytes, alignment, offset);
}

void BlockRanges::release(bool linear, uint64_t offset, uint64_t bytes) {
    if (linear) {
        releaseLinear(*this, offset);
    } else {
        releaseGeneral(*this, offset, bytes);
    }
}

} // namespace grael
