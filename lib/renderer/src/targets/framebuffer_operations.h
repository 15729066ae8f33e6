#pragma once
// The GPU half of the framebuffer operations the interpreter records: drawing
// RAM changes over a target, copying a rectangle of a target into a tile copy
// that draw calls sample, and reinterpreting a tile copy under another pixel
// size or format, optionally through a palette.
//
// Performing makes or grows the GPU objects; recording writes the commands. An
// instance is used by one thread at a time (the workload or present thread under
// the framebuffer lock), with the worker it is given; its scratch lists are its own.
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include <grael/render_interface.h>

#include "records/framebuffer_manager.h"
#include "prismo/records/framebuffer_operation.h"
#include "shaders/gpu_formats.h"
#include "prismo/types.h"

namespace Prismo {

struct RenderWorker;
class RenderTarget;
class RenderTargetManager;
class RenderTargetPool;
class ShaderLibrary;
class FbReinterpretDescriptorSet;
class TextureCopyDescriptorSet;

// A tile copy with its GPU texture (render-target colour format, sides in
// multiples of 32). Tile copies keep their framebuffer; reinterpretations have none.
struct TileCopy : TileCopyEntry {
    TileCopy();
    ~TileCopy();
    TileCopy(TileCopy&&) noexcept;
    TileCopy& operator=(TileCopy&&) noexcept;

    u64 id = 0;
    std::unique_ptr<grael::RenderTexture> texture;
    std::unique_ptr<grael::RenderFramebuffer> framebuffer;
};

// Palettes by the TMEM hash they were loaded under: the texture cache's TMEM
// texture (1D, R8_UINT, 4096 texels), or null when it does not hold it.
class TLUTSource {
public:
    virtual ~TLUTSource() = default;
    virtual grael::RenderTexture* findTLUT(u64 tmemHash, u64 submissionId) = 0;
};

class FramebufferOperations {
public:
    FramebufferOperations();
    ~FramebufferOperations();
    FramebufferOperations(const FramebufferOperations&) = delete;
    FramebufferOperations& operator=(const FramebufferOperations&) = delete;

    // Makes or grows tile-copy textures and the render targets they read; the
    // targets that grew are added to resizedTargets (their cached framebuffers
    // must be dropped by the caller).
    void performOperations(RenderWorker* worker, const std::vector<FramebufferOperation>& operations,
                           const float resolutionScale[2], const FramebufferManager& framebuffers,
                           RenderTargetManager& targets, std::set<RenderTarget*>& resizedTargets);
    // Draws changes at once; tile copies are drawn after the whole list, and
    // reinterpretations run after them, so one list may copy and reinterpret.
    void recordOperations(RenderWorker* worker, RenderTargetPool& changes, const ShaderLibrary* library,
                          TLUTSource* tluts, const std::vector<FramebufferOperation>& operations,
                          FramebufferManager& framebuffers, RenderTargetManager& targets, u64 submissionId);
    void performAndRecordOperations(RenderWorker* worker, RenderTargetPool& changes, const ShaderLibrary* library,
                                    TLUTSource* tluts, const std::vector<FramebufferOperation>& operations,
                                    const float resolutionScale[2], FramebufferManager& framebuffers,
                                    RenderTargetManager& targets, std::set<RenderTarget*>& resizedTargets,
                                    u64 submissionId);

    // Reinterpretation sets are reused by position from frame to frame.
    void resetReinterpretSets() { reinterpretSetsUsed = 0; }
    void resetTileCopies() { tileCopies.clear(); }

    std::unordered_map<u64, TileCopy> tileCopies;
    std::vector<std::unique_ptr<FbReinterpretDescriptorSet>> reinterpretSets;
    u32 reinterpretSetsUsed = 0;
    // Bound where a reinterpretation reads no palette.
    std::unique_ptr<grael::RenderTexture> dummyTLUTTexture;

private:
    struct TileCopyDraw {
        grael::RenderTexture* source = nullptr;
        grael::RenderTexture* destination = nullptr;
        const grael::RenderFramebuffer* framebuffer = nullptr;
        TextureCopyDescriptorSet* sourceSet = nullptr;
        float rect[4] = {};
    };
    struct ReinterpretDispatch {
        grael::RenderTexture* source = nullptr;
        grael::RenderTexture* destination = nullptr;
        FbReinterpretCB constants;
        FbReinterpretDescriptorSet* set = nullptr;
    };

    void prepareTileCopy(RenderWorker* worker, const FramebufferOperation& operation, const float resolutionScale[2],
                         const FramebufferManager& framebuffers, RenderTargetManager& targets,
                         std::set<RenderTarget*>& resizedTargets);
    void prepareReinterpret(RenderWorker* worker, const FramebufferOperation& operation, bool usesHDR);
    void drawChangesOperation(RenderWorker* worker, RenderTargetPool& changes, const ShaderLibrary* library,
                              const FramebufferOperation& operation, FramebufferManager& framebuffers,
                              RenderTargetManager& targets);
    void recordTileCopy(RenderWorker* worker, const ShaderLibrary* library, const FramebufferOperation& operation,
                        FramebufferManager& framebuffers, RenderTargetManager& targets);
    void recordReinterpret(RenderWorker* worker, const ShaderLibrary* library, TLUTSource* tluts,
                           const FramebufferOperation& operation, const FramebufferManager& framebuffers,
                           u64 submissionId);
    grael::RenderTexture* dummyTLUT(RenderWorker* worker);
    void ensureTexture(RenderWorker* worker, TileCopy& copy, u32 width, u32 height, bool usesHDR, bool framebuffer);

    std::vector<TileCopyDraw> tileCopyDraws;
    std::set<RenderTarget*> sourceTargets;
    std::vector<ReinterpretDispatch> reinterpretDispatches;
    std::vector<grael::RenderTexture*> createdTextures;
    std::vector<grael::RenderTextureBarrier> barrierScratch;
};

} // namespace Prismo
