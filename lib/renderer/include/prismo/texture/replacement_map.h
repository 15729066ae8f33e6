#pragma once
// What the texture cache knows about the loaded texture packs: each pack's
// file system and resolved entries, the replacement textures loaded so far and
// their references from texture slots, the low-mip placeholders, the streaming
// bookkeeping, the editable database of a single folder, and the pool budget.
// Thread rule: every member is guarded by the owning cache's lock.
#include <filesystem>
#include <iosfwd>
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "prismo/replacement/file_system.h"
#include "prismo/replacement/low_mip_cache.h"
#include "prismo/replacement/replacement_database.h"
#include "prismo/texture/texture.h"
#include "prismo/types.h"

namespace Prismo {

// A requested texture pack: a folder or an archive, and for an archive the
// sub-folder inside it that is the pack's root (empty for its root).
struct ReplacementDirectory {
    std::filesystem::path path;
    std::string zipBasePath;
};

struct LoadedReplacement {
    u32 fsIndex = 0;
    std::string relativePath;
    std::unique_ptr<Texture> texture;
    s32 references = 0; // texture slots that reference it
    bool unreferencedListed = false;
    std::list<Texture*>::iterator unreferencedPosition;
};

using TextureReleaseList = std::vector<std::unique_ptr<Texture>>;
using ReplacementWaitingMap = std::unordered_multimap<std::string, ReplacementCheck>;
using RiceNameMap = std::unordered_map<std::string, std::string>;

class ReplacementMap {
public:
    ReplacementMap();
    ~ReplacementMap();
    ReplacementMap(const ReplacementMap&) = delete;
    ReplacementMap& operator=(const ReplacementMap&) = delete;

    // The key of a file of a pack: XXH3 of the pack index (4 bytes, little-endian)
    // and the path's bytes.
    static u64 key(u32 fsIndex, const std::string& relativePath);

    // Takes `texture` and returns the texture now loaded for the file. When the
    // file already has a texture that one is kept and returned, and `texture` is
    // left with the caller to discard. A streamed texture counts against the
    // budget and may be evicted while no slot references it.
    Texture* add(std::unique_ptr<Texture>& texture, u32 fsIndex, const std::string& relativePath, bool streamed);
    Texture* getFromRelativePath(u32 fsIndex, const std::string& relativePath) const;
    bool isStreamed(const Texture* texture) const { return streamedTextures.count(texture) != 0; }
    // Both ignore a texture that is not streamed.
    void addReference(Texture* texture);
    void removeReference(Texture* texture);
    // Moves unreferenced streamed textures, longest unreferenced first, into
    // releaseList until the cached bytes fit the pool limit.
    void evict(TextureReleaseList& releaseList);
    // Drops every pack and texture; the textures go to releaseList. The file
    // systems, the streaming sets, the database and the limit are kept.
    void clear(TextureReleaseList& releaseList);
    // The database as "prismo.json" text; false (with a message) when it cannot be written.
    bool saveDatabase(std::ostream& stream);
    // Drops database entries that have no path and resolve to no file of pack 0.
    void removeUnusedEntries();

    std::unordered_map<u64, LoadedReplacement> loadedTextures;
    std::unordered_map<const Texture*, u64> streamedTextures; // texture -> its loadedTextures key
    std::list<Texture*> unreferencedTextures;                 // most recently unreferenced first
    std::vector<u32> hashVersionsInUse;                       // ascending
    LowMipTextureMap lowMipTextures;
    // Shared so that a reader that took one before a reload keeps it alive.
    std::vector<std::shared_ptr<FileSystem>> fileSystems;
    std::vector<ReplacementResolvedMap> resolvedMaps;
    std::vector<u32> packHashVersions;
    std::vector<ReplacementPathSet> queuedPaths; // handed to the stream workers: queued, loading or loaded
    std::vector<ReplacementPathSet> failedPaths; // streams that failed; not asked for again until the next load
    std::vector<ReplacementWaitingMap> waitingRequests;
    std::vector<RiceNameMap> riceMaps;
    std::vector<ReplacementDirectory> directories;
    u64 usedBytes = 0;
    u64 cachedBytes = 0;
    u64 poolLimit = 0;
    ReplacementDatabase database;
    bool singleDirectory = false;
};

} // namespace Prismo
