// Editing the database of a pack loaded as a single folder, while the game runs.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "gpu/render_worker.h"
#include "prismo/replacement/replacement_image.h"
#include "prismo/texture/texture_cache.h"

#include "platform/durable_file.h"
#include "platform/log.h"

namespace Prismo {

namespace {

void reportError(int error) { platform::log_error("%s", std::strerror(error)); }

} // namespace

// Works only for a pack that is one folder, and returns false otherwise. The map lock is held for
// the whole save, so the setters below cannot change the database while it is being written out.
// Each failure returns before the rename, which leaves the current prismo.json in place.
bool TextureCache::saveReplacementDatabase() {
    std::lock_guard<std::mutex> lock(textureMapLock);
    ReplacementMap& map = textureMap.replacementMap;
    if (!map.singleDirectory || map.directories.empty()) return false;
    const std::filesystem::path folder = map.directories.front().path;
    const std::filesystem::path target = folder / "prismo.json";
    const std::filesystem::path temporary = folder / "prismo.json.new";
    const std::filesystem::path backup = folder / "prismo.json.old";

    {
        // The inner scope closes the stream, and so flushes its buffer, before the file is synced
        // by path below.
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        if (!stream.is_open()) {
            reportError(errno);
            return false;
        }
        if (!map.saveDatabase(stream)) return false;
    }
    // The new text is on the disk before it replaces anything, and a complete
    // database stays under its own name at every moment: the backup is a second
    // name (or a synced copy) of the current file, then one rename swaps.
    if (!platform::sync_file(temporary)) {
        reportError(errno);
        return false;
    }
    std::error_code error;
    // A first save finds no prismo.json and goes straight to the rename. When there is one, a
    // failed backup stops the save.
    if (std::filesystem::exists(target, error) && !platform::keep_backup(target, backup)) {
        reportError(errno);
        return false;
    }
    if (!platform::replace_file(temporary, target)) {
        reportError(errno);
        return false;
    }
    // The rename has already succeeded here, so the outcome of the folder sync does not change the
    // result.
    platform::sync_parent_folder(target);
    return true;
}

// A new default can change the outcome for many entries, so the whole map of the single folder is
// resolved again, where applyReplacementEntry resolves one hash. The recheck runs under the lock
// taken here; textureMapLock is not recursive, so nothing called from here may lock it again.
void TextureCache::setReplacementDefaultOperation(ReplacementOperation operation) {
    std::lock_guard<std::mutex> lock(textureMapLock);
    ReplacementMap& map = textureMap.replacementMap;
    if (!map.singleDirectory || map.resolvedMaps.empty()) return;
    map.database.configuration.defaultOperation = operation;
    map.database.resolveOperations(map.resolvedMaps[0]);
    recheckReplacementsLocked(false, 0);
}

void TextureCache::setReplacementDefaultShift(ReplacementShift shift) {
    std::lock_guard<std::mutex> lock(textureMapLock);
    ReplacementMap& map = textureMap.replacementMap;
    if (!map.singleDirectory || map.resolvedMaps.empty()) return;
    map.database.configuration.defaultShift = shift;
    map.database.resolveShifts(map.resolvedMaps[0]);
    recheckReplacementsLocked(false, 0);
}

// Works on a copy of the database entry, changes one field and hands the copy on to be stored. An
// entry without a hash string means that the database has nothing for this hash, and the call then
// does nothing.
void TextureCache::setReplacementOperation(u64 hash, ReplacementOperation operation) {
    std::lock_guard<std::mutex> lock(textureMapLock);
    if (!textureMap.replacementMap.singleDirectory) return;
    ReplacementTexture entry = textureMap.replacementMap.database.getReplacement(hash);
    if (entry.hashes.prismo.empty()) return;
    entry.operation = operation;
    applyReplacementEntry(hash, entry);
}

void TextureCache::setReplacementShift(u64 hash, ReplacementShift shift) {
    std::lock_guard<std::mutex> lock(textureMapLock);
    if (!textureMap.replacementMap.singleDirectory) return;
    ReplacementTexture entry = textureMap.replacementMap.database.getReplacement(hash);
    if (entry.hashes.prismo.empty()) return;
    entry.shift = shift;
    applyReplacementEntry(hash, entry);
}

// Expects textureMapLock to be held, as both setters do. The database is updated first and keeps
// the edit even if the hash has no resolved check. The configured values hold what the entry asks
// for, while operation and shift hold what that gives for the entry's path, so both pairs must
// change together.
void TextureCache::applyReplacementEntry(u64 hash, const ReplacementTexture& entry) {
    ReplacementMap& map = textureMap.replacementMap;
    map.database.addReplacement(entry);
    if (map.resolvedMaps.empty()) return;
    const auto it = map.resolvedMaps[0].find(hash);
    if (it == map.resolvedMaps[0].end()) return;
    ReplacementCheck& resolved = it->second;
    resolved.configuredOperation = entry.operation;
    resolved.configuredShift = entry.shift;
    resolved.operation = map.database.resolveOperation(resolved.relativePath, entry.operation);
    resolved.shift = map.database.resolveShift(resolved.relativePath, entry.shift);
    recheckReplacementsLocked(false, hash);
}

void TextureCache::removeUnusedReplacementEntries() {
    std::lock_guard<std::mutex> lock(textureMapLock);
    if (!textureMap.replacementMap.singleDirectory) return;
    textureMap.replacementMap.removeUnusedEntries();
}

// Binds a file of the pack folder to a hash without reloading the pack. The database and the
// resolved map are touched only after the file has been read and, if needed, decoded, so a false
// return leaves both as they were.
bool TextureCache::addReplacementFromFile(u64 hash, const std::string& relativePath, ReplacementShift shift) {
    // Let work that could still change the replacement state finish first.
    waitForStreamWorkers(false);
    waitForUploads();

    std::lock_guard<std::mutex> lock(textureMapLock);
    ReplacementMap& map = textureMap.replacementMap;
    if (!map.singleDirectory || map.fileSystems.empty()) return false;
    FileSystem& files = *map.fileSystems[0];
    // The path serves as a lookup key below, so separators are brought to one form: "a\b.png"
    // becomes "a/b.png".
    std::string path = relativePath;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    // The size is checked before the buffer is allocated, so an oversized file costs no memory. A
    // size of zero counts as failure.
    const u64 size = files.getSize(path);
    if (size == 0 || size > kMaxReplacementFileSize) return false;
    std::vector<u8> bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!files.load(path, bytes.data(), size)) return false;

    // A texture the map already holds for this path is used again, and the decoding and GPU copy
    // are skipped.
    const bool loaded = map.getFromRelativePath(0, path) != nullptr;
    std::unique_ptr<Texture> texture;
    if (!loaded) {
        std::unique_ptr<grael::RenderBuffer> staging;
        loadCommandList->begin();
        texture = loadReplacementTexture(copyWorker->device, loadCommandList.get(), bytes, staging);
        loadCommandList->end();
        // The command list is ended even if decoding failed, but it is submitted only when there
        // is a texture.
        if (texture != nullptr) {
            const grael::RenderCommandList* lists[] = {loadCommandList.get()};
            copyWorker->commandQueue->executeCommandLists(lists, 1, nullptr, 0, nullptr, 0, loadFence.get());
            // The staging buffer is the source of the copy, so it may be released only after the
            // fence shows that the GPU has finished.
            copyWorker->commandQueue->waitForCommandFence(loadFence.get());
        }
        staging.reset();
        if (texture == nullptr) return false;
    }

    ReplacementTexture entry;
    // The database stores the path without its extension, while the resolved check below keeps the
    // full path.
    entry.path = removeReplacementExtension(path);
    entry.hashes.prismo = ReplacementDatabase::hashToString(hash);
    entry.operation = ReplacementOperation::Auto;
    entry.shift = shift;
    map.database.addReplacement(entry);
    ReplacementCheck resolved;
    resolved.fsIndex = 0;
    resolved.hash = hash;
    resolved.relativePath = path;
    resolved.configuredOperation = ReplacementOperation::Auto;
    resolved.operation = map.database.resolveOperation(path, ReplacementOperation::Auto);
    resolved.configuredShift = shift;
    resolved.shift = map.database.resolveShift(path, shift);
    // Assignment replaces an earlier check for the same hash, so adding a second file for a
    // texture overrides the first.
    map.resolvedMaps[0][hash] = resolved;

    {
        // uploadLock is taken inside textureMapLock; code that needs both must keep this order or
        // risk a deadlock. A loaded texture needs only a pending check. A new one is queued as a
        // stream result, with a waiting request under the same path to tie it to the hash. Both
        // carry the current pack generation.
        std::lock_guard<std::mutex> uploadGuard(uploadLock);
        if (loaded) {
            pendingReplacementChecks.push_back({resolved, packGeneration});
        } else {
            streamResults.push_back({std::move(texture), 0, path, false, packGeneration});
            map.waitingRequests[0].emplace(path, resolved);
        }
    }
    uploadQueueChanged.notify_all();
    return true;
}

} // namespace Prismo
