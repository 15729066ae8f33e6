/*
 * Keeps textures in numbered slots, with one entry per slot in a set of parallel arrays, and finds
 * a slot by hash. Adding a texture fills a free slot or grows every array together, and using it
 * moves the slot to the front of the LRU list. Eviction walks that list from its old end and
 * returns slots to the free list. A replacement sits beside the native texture in the same slot,
 * so the index stays the same whichever is used. A slot's version goes up when its texture or
 * replacement is set, which tells a reused index from its earlier content.
 */
#include "prismo/texture/texture_map.h"

namespace Prismo {

TextureMap::TextureMap() = default;

TextureMap::~TextureMap() {
    textures.clear();
    texturesToRelease.clear();
}

// Index 37 is bit 5 of word 1. The word must already exist; add grows both bit sets along with the
// slots.
void TextureMap::setBit(std::vector<u32>& set, u32 index, bool value) {
    const u32 mask = 1u << (index & 31);
    if (value) {
        set[index / 32] |= mask;
    } else {
        set[index / 32] &= ~mask;
    }
}

bool TextureMap::use(u64 hash, u64 now, TextureUse& out) {
    return use(hash, now, out, replacementsEnabled.load(std::memory_order_relaxed));
}

bool TextureMap::use(u64 hash, u64 now, TextureUse& out, bool useReplacements) {
    out.scale = TextureScale{};
    out.hasMipmaps = false;
    out.shiftHalf = false;
    out.hasReplacement = false;
    const auto it = hashToIndex.find(hash);
    // On a miss the index is 0, which can also be a real slot, so callers must go by the return
    // value. The dimensions are left untouched.
    if (it == hashToIndex.end()) {
        out.index = 0;
        return false;
    }
    const u32 index = it->second;
    out.index = index;
    const Texture* replacement = useReplacements ? replacements[index] : nullptr;
    if (replacement != nullptr) {
        out.hasReplacement = true;
        out.scale = scales[index];
        out.dimensions = replacementDimensions[index];
        out.hasMipmaps = replacement->mipmaps > 1;
        out.shiftHalf = bit(replacementShiftHalf, index);
    } else {
        out.dimensions = textureDimensions[index];
    }
    // An end iterator marks a slot that is not in the list. The old node goes before the new one
    // is added, so a slot appears at most once.
    if (lruPositions[index] != lru.end()) lru.erase(lruPositions[index]);
    lru.push_front({index, now});
    lruPositions[index] = lru.begin();
    return true;
}

// The hash must not be mapped yet: a second add would point it at a new slot while the old one
// stayed in the LRU list.
void TextureMap::add(u64 hash, u64 creationFrame, std::unique_ptr<Texture> texture) {
    u32 index;
    if (!freeIndices.empty()) {
        index = freeIndices.back();
        freeIndices.pop_back();
    } else {
        index = u32(textures.size());
        textures.emplace_back();
        textureDimensions.emplace_back();
        replacements.push_back(nullptr);
        replacementDimensions.emplace_back();
        // One word serves 32 slots, so slot 32 is the first to need a second word.
        if (index / 32 >= replacementShiftHalf.size()) {
            replacementShiftHalf.push_back(0);
            replacementReferenced.push_back(0);
        }
        scales.emplace_back();
        hashes.push_back(0);
        versions.push_back(0);
        creationFrames.push_back(0);
        lruPositions.push_back(lru.end());
    }
    hashToIndex[hash] = index;
    // The size has to be read before the next line moves the texture away.
    textureDimensions[index] = {float(texture->width), float(texture->height), 1.0f};
    textures[index] = std::move(texture);
    replacements[index] = nullptr;
    setBit(replacementShiftHalf, index, false);
    setBit(replacementReferenced, index, false);
    scales[index] = TextureScale{};
    hashes[index] = hash;
    versions[index]++;
    creationFrames[index] = creationFrame;
    changeCount++;
    lru.push_front({index, creationFrame});
    lruPositions[index] = lru.begin();
}

// An unknown hash is ignored. Setting the same texture again updates only the half shift; version
// and reference stay as they are. A replacement that differs from the current one must not be
// null, since its size is read below.
void TextureMap::setReplacement(u64 hash, Texture* replacement, bool shiftHalf, bool referenced) {
    const auto it = hashToIndex.find(hash);
    if (it == hashToIndex.end()) return;
    const u32 index = it->second;
    if (replacements[index] == replacement) {
        setBit(replacementShiftHalf, index, shiftHalf);
        return;
    }
    // Only a slot that took a reference gives one back, so the count in replacementMap stays
    // balanced.
    if (replacements[index] != nullptr && bit(replacementReferenced, index))
        replacementMap.removeReference(replacements[index]);
    replacements[index] = replacement;
    setBit(replacementShiftHalf, index, shiftHalf);
    setBit(replacementReferenced, index, referenced);
    const Texture& native = *textures[index];
    // A 256-wide replacement for a 64-wide native texture gives a horizontal scale of 4.
    scales[index] = {float(replacement->width) / float(native.width),
                     float(replacement->height) / float(native.height)};
    replacementDimensions[index] = {float(replacement->width), float(replacement->height), float(replacement->mipmaps)};
    versions[index]++;
    changeCount++;
    if (referenced) replacementMap.addReference(replacement);
}

// Leaves the scale and dimensions stale, which is harmless because use reads them only when a
// replacement is set. The version is left to the caller.
void TextureMap::dropReplacement(u32 index) {
    if (replacements[index] != nullptr && bit(replacementReferenced, index))
        replacementMap.removeReference(replacements[index]);
    replacements[index] = nullptr;
    setBit(replacementShiftHalf, index, false);
    setBit(replacementReferenced, index, false);
}

bool TextureMap::evict(u64 now, std::vector<u64>& evictedHashes) {
    evictedHashes.clear();
    auto it = lru.end();
    while (it != lru.begin()) {
        --it;
        const u32 index = it->index;
        const u64 lastUse = it->lastUse;
        // The idle time allowed equals the time the texture was in use, held between 8 and 128.
        // Created at 100 and last used at 150, it goes at 200; last used at 103, it goes at 111.
        u64 threshold = lastUse - creationFrames[index];
        if (threshold < 9) threshold = 8;
        if (threshold >= 128) threshold = 128;
        if (now - lastUse >= threshold) {
            // The texture is moved aside rather than destroyed here, and lives on until
            // texturesToRelease is emptied.
            texturesToRelease.push_back(std::move(textures[index]));
            scales[index] = TextureScale{};
            const u64 hash = hashes[index];
            hashes[index] = 0;
            creationFrames[index] = 0;
            freeIndices.push_back(index);
            lruPositions[index] = lru.end();
            hashToIndex.erase(hash);
            evictedHashes.push_back(hash);
            // erase returns the neighbour on the older side, so the decrement at the top of the
            // loop lands on the next more recent entry.
            it = lru.erase(it);
            // A slot's scale is that of its replacement, and its share in the replacement is given
            // up here too, so a reused slot starts clean.
            dropReplacement(index);
        } else if (lastUse == now) {
            break;
        }
    }
    return !evictedHashes.empty();
}

void TextureMap::clearSlotReplacements() {
    for (u32 index = 0; index < replacements.size(); index++) {
        if (replacements[index] == nullptr) continue;
        dropReplacement(index);
        versions[index]++;
    }
    changeCount++;
}

} // namespace Prismo
