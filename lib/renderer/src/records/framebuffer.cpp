/*
 * Keeps a log of RAM snapshots that is searched from the newest entry back, and holds small
 * helpers for tiles and dither counts.
 */
#include "prismo/records/framebuffer.h"

#include <cstring>

#include <xxhash.h>

#include "prismo/records/framebuffer_operation.h"

namespace Prismo {

u64 hashTileLoad(const FramebufferTile& tile) { return XXH3_64bits(&tile, sizeof(tile)); }

void RAMLog::append(u32 key, u32 address, const u8* source, u32 length) {
    const u32 position = writePosition;
    writePosition += length;
    // Grows by half to spare later appends: 1000 bytes needed gives 1500.
    if (bytes.size() < writePosition) bytes.resize(static_cast<u32>(static_cast<u64>(writePosition) * 3 / 2));
    if (length > 0 && source != nullptr) std::memcpy(bytes.data() + position, source, length);
    entries.push_back(Entry{key, address, position, length});
}

const RAMLog::Entry* RAMLog::find(u32 key, u32 address) const {
    // Subtracting the start avoids overflow at the range's end; empty entries never match.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (it->key <= key && address >= it->address && address - it->address < it->length) return &*it;
    return nullptr;
}

u32 Framebuffer::mostFrequentCounter() const {
    u32 best = 0;
    // Ties go to the lowest index: {3,5,5,0} gives 1.
    for (u32 i = 1; i < 4; i++)
        if (ditherCounts[i] > ditherCounts[best]) best = i;
    return best;
}

} // namespace Prismo
