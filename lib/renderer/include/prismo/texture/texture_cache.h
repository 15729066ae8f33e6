#pragma once
// The texture cache: GPU textures made from TMEM and the replacements that
// texture packs supply for them, keyed by texture hash and handed to draw calls
// as small texture indices.
//
// Threads: the display-list thread queues uploads, evicts and counts frames in
// flight; the frame renderer's workload thread looks textures up; one upload
// thread ("Prismo Texture") copies, decodes and replaces what was queued; stream
// workers ("Prismo Stream") read and decode replacement files in the
// background; pack loads and edits come from the renderer-context glue and the
// inspector.
//
// Locks, in order: the cache lock (textureMapLock: the map, its replacement map,
// the lock count and the Rice names) may be held while uploadLock or streamLock
// is taken, never the reverse. Pack loads and clears are serialised by
// packLoadLock, taken before the cache lock; a load holds the cache lock only to
// drop the old packs and to install the new ones, so that the frame's lookups
// never wait for a database, a low-mip cache or a preload to be read. Stream
// workers never take the cache lock: each request carries the
// file system it reads and the pack generation it was made for, and results and
// checks of an older generation are dropped.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <grael/render_builders.h>
#include <grael/render_interface.h>

#include "prismo/replacement/file_system.h"
#include "prismo/replacement/replacement_database.h"
#include "prismo/texture/replacement_map.h"
#include "prismo/texture/texture_map.h"
#include "prismo/texture/texture_upload.h"
#include "prismo/types.h"

namespace Prismo {

struct RenderWorker;
class ShaderLibrary;
class TextureCache;

// The process-wide list of active texture-pack folders (Rice-named packs).
void setActiveTexturePackPaths(const std::vector<std::filesystem::path>& paths);
bool hasActiveTexturePacks();
std::vector<std::filesystem::path> getActiveTexturePackPaths();

// How many stream workers a cache runs on a machine with this many hardware threads.
u32 streamWorkerCount(u32 hardwareThreads);

// Largest replacement file read into memory.
constexpr u64 kMaxReplacementFileSize = u64(1) << 30;

// One pack handed to a load: its file system, and whether it is a folder (only a
// single folder's database may be edited and saved).
struct ReplacementPack {
    std::shared_ptr<FileSystem> fileSystem;
    bool folder = false;
};

struct StreamRequest {
    u32 fsIndex = 0;
    std::string relativePath;
    bool permanent = false; // a preload: never evicted
    u64 generation = 0;
    std::shared_ptr<FileSystem> fileSystem;
};

// A worker's answer; a null texture reports a file that could not be read or decoded.
struct StreamResult {
    std::unique_ptr<Texture> texture;
    u32 fsIndex = 0;
    std::string relativePath;
    bool permanent = false;
    u64 generation = 0;
};

struct PendingReplacementCheck {
    ReplacementCheck check;
    u64 generation = 0;
};

class StreamWorker {
public:
    explicit StreamWorker(TextureCache& cache);
    ~StreamWorker();
    StreamWorker(const StreamWorker&) = delete;
    StreamWorker& operator=(const StreamWorker&) = delete;

private:
    void threadLoop();
    void serve(StreamRequest& request);

    std::unique_ptr<RenderWorker> worker;
    TextureCache& cache;
    std::thread thread;
    std::atomic<bool> running{true};
    std::unique_ptr<grael::RenderBuffer> stagingBuffer;
};

class TextureCache final : public TextureCacheTarget {
public:
    TextureCache(RenderWorker* directWorker, RenderWorker* copyWorker, u32 streamWorkerCount,
                 const ShaderLibrary* shaderLibrary);
    ~TextureCache() override;
    TextureCache(const TextureCache&) = delete;
    TextureCache& operator=(const TextureCache&) = delete;

    // The display-list thread.
    void queueUpload(TextureUpload upload) override;
    bool hasAnyHashSetEntry(u64 hash) override;
    void waitForUploads() override;
    void incrementLock() override;
    void decrementLock() override;
    bool evict(u64 now, std::vector<u64>& evictedHashes) override;

    // The frame renderer. An index is valid for the workload that obtained it.
    bool useTexture(u64 hash, u64 now, TextureUse& out);
    // With the replacement switch as the frame saw it when it copied the table,
    // so that every tile of the frame agrees with the textures it has bound.
    bool useTexture(u64 hash, u64 now, TextureUse& out, bool useReplacements);
    bool useTextureIndex(u64 hash, u64 now, u32& index);
    // Null for an index past the table.
    Texture* getTexture(u32 index);
    // The replacement bound at index, or null (also while replacements are off,
    // and for an index past the table).
    Texture* getReplacementTexture(u32 index);
    void setReplacementsEnabled(bool enabled) { textureMap.replacementsEnabled.store(enabled); }
    bool replacementsEnabled() const { return textureMap.replacementsEnabled.load(); }

    // Statistics and budget.
    u64 averageStreamTime();
    void setPoolLimit(u64 bytes);
    void getPoolStats(u64& used, u64& cached, u64& limit);
    void waitForStreamWorkers(bool clearQueue);
    // Returns once the upload thread and the stream workers have nothing left
    // to do: every queued upload, check, request and result is done with.
    void waitForIdle();

    // Packs. Every load starts from nothing: the active Rice folders come first,
    // then the given packs. A pack that cannot be opened is reported and skipped;
    // the rest load, and the result is false.
    bool loadReplacements(const std::vector<ReplacementDirectory>& directories);
    bool loadReplacementPacks(std::vector<ReplacementPack> packs,
                              const std::vector<ReplacementDirectory>& directories = {});
    void reloadTexturePacks();
    bool loadReplacementDirectory(const ReplacementDirectory& directory);
    void clearReplacements();
    void recheckReplacements(bool clearPending, u64 onlyHash);

    // Editing the database of a pack loaded as a single folder; elsewhere they do nothing.
    bool saveReplacementDatabase();
    void setReplacementDefaultOperation(ReplacementOperation operation);
    void setReplacementDefaultShift(ReplacementShift shift);
    void setReplacementOperation(u64 hash, ReplacementOperation operation);
    void setReplacementShift(u64 hash, ReplacementShift shift);
    void removeUnusedReplacementEntries();
    bool addReplacementFromFile(u64 hash, const std::string& relativePath, ReplacementShift shift);

    // The map and its lock, for the frame renderer's binding snapshot and for tests.
    std::mutex textureMapLock;
    TextureMap textureMap;

private:
    friend class StreamWorker;
    struct BatchCheck {
        ReplacementCheck check;
        u64 generation = 0;
    };
    struct Assignment {
        u64 hash = 0;
        Texture* replacement = nullptr;
        ReplacementShift shift = ReplacementShift::None;
        bool referenced = false;
        u64 generation = 0;
    };

    struct UploadBatch;
    // The upload thread's loop and the phases of one batch, in their order.
    void uploadThreadLoop();
    bool takeUploadBatch(UploadBatch& batch);
    void finishEmptyBatch(UploadBatch& batch);
    void reserveUploadResources(size_t uploadCount);
    void createTextureRecords(UploadBatch& batch);
    void recordCopiesAndLookups(UploadBatch& batch);
    void resolveReplacementCheck(const BatchCheck& check, UploadBatch& batch);
    void submitBatch(UploadBatch& batch);
    void publishBatch(UploadBatch& batch);
    void processStreamResults(std::vector<StreamResult>& results, std::vector<BatchCheck>& checks,
                              std::vector<grael::RenderTextureBarrier>& finalBarriers,
                              std::vector<std::unique_ptr<Texture>>& discarded);
    void findReplacement(u64 hash, const Texture& texture, std::vector<BatchCheck>& pending, u64 onlyHash);
    void findReplacementFields(u64 hash, u32 width, u32 height, u32 tlut, const LoadTile& loadTile,
                               const std::vector<u8>& bytes, bool decodeTMEM, std::vector<BatchCheck>& pending,
                               u64 onlyHash);
    void addRiceReplacement(u64 hash, const std::string& riceName);
    struct LoadedPacks;
    // Callers hold packLoadLock and not the cache lock.
    void dropPacks();
    void findRicePacks(LoadedPacks& loaded);
    void readPackContents(LoadedPacks& loaded);
    // Callers hold the cache lock.
    void recheckReplacementsLocked(bool clearPending, u64 onlyHash);
    void releaseLockLocked();
    void applyReplacementEntry(u64 hash, const ReplacementTexture& entry);
    void drainStreamWorkers(bool clearQueue);

    const ShaderLibrary* shaderLibrary = nullptr;
    RenderWorker* directWorker = nullptr;
    RenderWorker* copyWorker = nullptr;

    std::vector<TextureUpload> uploadQueue;
    std::vector<PendingReplacementCheck> pendingReplacementChecks;
    std::vector<StreamResult> streamResults;
    std::mutex uploadLock;
    std::condition_variable uploadQueueChanged;
    std::condition_variable uploadsFinished;
    std::atomic<bool> uploadThreadRunning{false}; // cleared under uploadLock
    bool uploadBatchRunning = false;              // under uploadLock

    std::deque<StreamRequest> streamQueue;
    std::mutex streamLock;
    std::condition_variable streamQueueChanged;
    std::condition_variable streamWorkersIdle; // busyStreamWorkers reached 0
    s32 busyStreamWorkers = 0;
    std::vector<std::unique_ptr<StreamWorker>> streamWorkers;

    std::mutex streamStatsLock;
    u64 totalStreamTime = 0;
    u64 streamCount = 0;

    // One pack load or clear at a time; taken before the cache lock.
    std::mutex packLoadLock;

    // Under the cache lock.
    s32 lockCount = 0;
    std::unordered_map<u64, std::string> riceNames;
    u64 packGeneration = 1;

    std::unique_ptr<grael::RenderPool> uploadPool;
    std::mutex uploadBufferLock;
    std::vector<std::unique_ptr<grael::RenderBuffer>> uploadBuffers;
    std::vector<std::unique_ptr<grael::RenderBuffer>> replacementStagingBuffers;
    std::vector<std::unique_ptr<grael::TwoBindingDescriptorSet>> decodeDescriptorSets;
    std::unique_ptr<grael::RenderCommandList> loadCommandList;
    std::unique_ptr<grael::RenderCommandFence> loadFence;
    std::unique_ptr<grael::RenderCommandSemaphore> copySemaphore;

    std::thread uploadThread;
};

} // namespace Prismo
