/*
 * Holds the replacement textures loaded from packs under a key made of pack index and path, and
 * keeps the byte counts that bound the streamed ones. A streamed texture enters through add
 * without references, leaves and rejoins the unreferenced list as its references come and go, and
 * is handed to a release list by evict when the pool is over its limit. Textures added as not
 * streamed are unknown to streamedTextures, so reference calls pass them by and evict does not
 * reach them. No method locks, so callers must keep threads apart.
 */
#include "prismo/texture/replacement_map.h"

#include <exception>
#include <ostream>

#include <xxhash.h>

#include "platform/log.h"

namespace Prismo {

ReplacementMap::ReplacementMap() = default;

ReplacementMap::~ReplacementMap() {
    // The textures (and their GPU objects) go before the containers and file systems.
    loadedTextures.clear();
    lowMipTextures.clear();
}

// The index goes in front of the path as four bytes, lowest first: index 1 gives 01 00 00 00 and
// then the path. The same path in two packs therefore hashes different bytes.
u64 ReplacementMap::key(u32 fsIndex, const std::string& relativePath) {
    std::string bytes(4 + relativePath.size(), '\0');
    for (u32 i = 0; i < 4; i++) bytes[i] = char(u8(fsIndex >> (8 * i)));
    relativePath.copy(bytes.data() + 4, relativePath.size());
    return XXH3_64bits(bytes.data(), bytes.size());
}

Texture* ReplacementMap::add(std::unique_ptr<Texture>& texture, u32 fsIndex, const std::string& relativePath,
                             bool streamed) {
    const u64 k = key(fsIndex, relativePath);
    LoadedReplacement& entry = loadedTextures[k];
    // The caller's pointer is moved from only when the file is new. A pointer still set after the
    // call tells the caller that its texture is a spare copy.
    if (entry.texture != nullptr) return entry.texture.get(); // slots may point at the one already loaded
    entry.fsIndex = fsIndex;
    entry.relativePath = relativePath;
    entry.texture = std::move(texture);
    Texture* added = entry.texture.get();
    if (streamed) {
        // New textures join at the front and evict takes from the back, so the one unreferenced
        // longest goes first. The bytes count as cached at once, but as used only from the first
        // reference.
        unreferencedTextures.push_front(added);
        entry.unreferencedListed = true;
        entry.unreferencedPosition = unreferencedTextures.begin();
        streamedTextures[added] = k;
        cachedBytes += added->memorySize;
    }
    return added;
}

Texture* ReplacementMap::getFromRelativePath(u32 fsIndex, const std::string& relativePath) const {
    const auto it = loadedTextures.find(key(fsIndex, relativePath));
    return it == loadedTextures.end() ? nullptr : it->second.texture.get();
}

void ReplacementMap::addReference(Texture* texture) {
    const auto it = streamedTextures.find(texture);
    if (it == streamedTextures.end()) return;
    LoadedReplacement& entry = loadedTextures.at(it->second);
    // Taking the texture off the list is what protects it from evict while a slot uses it.
    if (entry.references == 0) {
        if (entry.unreferencedListed) unreferencedTextures.erase(entry.unreferencedPosition);
        entry.unreferencedListed = false;
        usedBytes += texture->memorySize;
    }
    entry.references++;
}

void ReplacementMap::removeReference(Texture* texture) {
    const auto it = streamedTextures.find(texture);
    if (it == streamedTextures.end()) return;
    LoadedReplacement& entry = loadedTextures.at(it->second);
    if (entry.references <= 0) return;
    entry.references--;
    if (entry.references == 0) {
        unreferencedTextures.push_front(texture);
        entry.unreferencedListed = true;
        entry.unreferencedPosition = unreferencedTextures.begin();
        usedBytes -= texture->memorySize;
    }
}

void ReplacementMap::evict(TextureReleaseList& releaseList) {
    // With a limit of 100 and 130 cached, two unreferenced textures of 20 both go: 110 is still
    // over, 90 is not. When everything left is referenced, the loop ends over the limit.
    while (cachedBytes > poolLimit && !unreferencedTextures.empty()) {
        Texture* texture = unreferencedTextures.back();
        unreferencedTextures.pop_back();
        const auto streamed = streamedTextures.find(texture);
        const auto loaded = loadedTextures.find(streamed->second);
        // Streamed again when a check needs the file again.
        if (loaded->second.fsIndex < queuedPaths.size())
            queuedPaths[loaded->second.fsIndex].erase(loaded->second.relativePath);
        // Only cachedBytes shrinks, as usedBytes dropped with the last reference. Ownership moves
        // to the release list, so the GPU objects outlive this call.
        cachedBytes -= texture->memorySize;
        releaseList.push_back(std::move(loaded->second.texture));
        loadedTextures.erase(loaded);
        streamedTextures.erase(streamed);
    }
}

// The file systems, the queued and failed paths, the database and the pool limit are left as they
// are; a caller that drops the packs must clear the first three itself.
void ReplacementMap::clear(TextureReleaseList& releaseList) {
    for (auto& [k, entry] : loadedTextures) {
        if (entry.texture != nullptr) releaseList.push_back(std::move(entry.texture));
    }
    for (auto& [path, lowMip] : lowMipTextures) {
        if (lowMip.texture != nullptr) releaseList.push_back(std::move(lowMip.texture));
    }
    loadedTextures.clear();
    streamedTextures.clear();
    unreferencedTextures.clear();
    lowMipTextures.clear();
    directories.clear();
    hashVersionsInUse.clear();
    waitingRequests.clear();
    resolvedMaps.clear();
    packHashVersions.clear();
    riceMaps.clear();
    singleDirectory = false;
    usedBytes = 0;
    cachedBytes = 0;
}

bool ReplacementMap::saveDatabase(std::ostream& stream) {
    try {
        stream << writeReplacementDatabase(database);
        stream.flush();
    } catch (const std::exception& e) {
        platform::log_error("JSON writing error: %s", e.what());
        return false;
    }
    return !stream.bad() && !stream.fail();
}

void ReplacementMap::removeUnusedEntries() {
    std::vector<ReplacementTexture> kept;
    kept.reserve(database.textures.size());
    for (ReplacementTexture& texture : database.textures) {
        bool keep = !texture.path.empty();
        // An entry without a path of its own is still kept when the first pack's resolved map has
        // a file for its hash.
        if (!keep && !resolvedMaps.empty()) {
            const auto it = resolvedMaps[0].find(ReplacementDatabase::stringToHash(texture.hashes.prismo));
            keep = it != resolvedMaps[0].end() && !it->second.relativePath.empty();
        }
        if (keep) kept.push_back(std::move(texture));
    }
    database.textures = std::move(kept);
    database.buildHashMap();
}

} // namespace Prismo
