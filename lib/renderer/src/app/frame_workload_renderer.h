#pragma once
// The workload thread's renderer: once per game frame it takes the configuration,
// matches the frame against the previous one, lists the framebuffers the frame may
// show and uploads its draw arrays; once per display frame it interpolates the
// transforms, views, tiles and look-ats at the frame's weights and draws every
// framebuffer pair through the framebuffer renderer, into the game's own render
// targets or, for an extra display frame, into an interpolation target that
// stands in for the shown framebuffer's colour target.
//
// Threads: every call runs on the workload thread. It holds renderMutex for a
// whole display frame, takes framebufferMutex for each call into the shared
// managers, and holds the texture cache's frame lock from the table copy until
// the frame's GPU work has finished.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "app/frame_targets.h"
#include "frame/frame_match.h"
#include "frame/frame_settings.h"
#include "framebuffer_renderer/framebuffer_renderer.h"
#include "passes/rsp_world_pass.h"
#include "app/workload_thread.h"
#include "draw_data/draw_buffers.h"
#include "gpu/buffer_uploader.h"
#include "passes/rsp_processor.h"
#include "targets/framebuffer_operations.h"

namespace Prismo {

class IdleThread;
class ShaderLibrary;
class TextureService;

// Where the renderer's configuration comes from and where the frame's choices go.
class FrameConfigurationSource {
public:
    virtual ~FrameConfigurationSource() = default;
    // Under the configuration lock: a copy of the configuration and the display,
    // with the one-shot flags (swap-chain size changed, discard requested), which
    // it clears.
    virtual FrameConfiguration take() = 0;
    // The scale and target rate of the game frame, for the present thread, the
    // pacing of the next game frame and the inspector.
    virtual void publish(const FrameSettings& settings) = 0;
    // A game frame drawn with a configuration that take() reported as changed is done.
    virtual void applied() = 0;
};

// A configuration record of its own, behind one lock.
class LocalFrameConfiguration final : public FrameConfigurationSource {
public:
    FrameConfiguration take() override;
    void publish(const FrameSettings& settings) override;
    void applied() override;

    void setUserConfiguration(const UserConfiguration& user, bool discard);
    void setDisplay(u32 width, u32 height, u32 refreshRate);
    FrameSettings published();
    bool isApplied();
    // Called with each published target rate (the pacing's display state, say).
    std::function<void(u32)> onTargetRate;

private:
    std::mutex mutex;
    FrameConfiguration configuration;
    FrameSettings last;
    bool userConfigApplied = false;
};

struct FrameWorkloadRendererSetup {
    grael::RenderDevice* device = nullptr;
    RenderWorker* worker = nullptr; // "Workload Graphics"
    const ShaderLibrary* shaderLibrary = nullptr;
    const RasterShaderLookup* shaders = nullptr;
    DrawTextureTable* textureTable = nullptr; // null: draws sample the placeholder
    TextureService* textureLock = nullptr;    // the texture cache's frame lock; null: none
    WorkloadQueue* workloadQueue = nullptr;   // the ring the workloads live in
    FrameHandOff* handOff = nullptr;          // a discard waits until the present thread caught up
    SharedFrameTargets targets;
    FrameConfigurationSource* configuration = nullptr;
    const std::atomic<bool>* ubershadersOnly = nullptr;
    const std::atomic<bool>* ubershadersVisible = nullptr;
    IdleThread* idleThread = nullptr; // follows the configuration's idle-work switch; null: none
};

class FrameWorkloadRenderer final : public WorkloadRenderer {
public:
    explicit FrameWorkloadRenderer(const FrameWorkloadRendererSetup& setup);
    ~FrameWorkloadRenderer() override;
    FrameWorkloadRenderer(const FrameWorkloadRenderer&) = delete;
    FrameWorkloadRenderer& operator=(const FrameWorkloadRenderer&) = delete;

    bool prepare(Workload& workload) override;
    void renderDisplayFrame(Workload& workload, const FrameWeights& weights, u32 target, u32 frame,
                            u32 frameCount) override;

    // After an antialiasing change, with the threads idle: the framebuffers over
    // the old targets and the fallback depth target go.
    void resetRenderTargets() override;

    // What the last prepare decided, for tests and the inspector.
    const FrameSettings& frameSettings() const { return settings; }
    const MatchResult& lastMatch() const { return match; }
    const RenderTargetKey& displayedFramebuffer() const { return displayedKey; }
    u64 displayFramesRendered() const { return framesRendered.load(); }

private:
    struct PairSetup {
        bool drawn = false;
        float scale[2] = {1.0f, 1.0f};
        Framebuffer* color = nullptr;
        Framebuffer* depth = nullptr;
        u32 width = 0, height = 0;
        RenderTarget* colorTarget = nullptr;
        RenderTarget* depthTarget = nullptr; // the fallback when the pair has no depth image
        bool ownDepth = false;
        u32 targetSize[2] = {};
        RenderFramebufferKey key;
    };

    u32 slotOf(const Workload& workload) const;
    void discardFramebuffers();
    void listDisplayCandidates(const Workload& workload);
    // The draw arrays go up with the first display frame's list: prepare hands
    // them to the uploader, and the copies are recorded ahead of the frame.
    void recordDrawDataCopies();
    // Copies still pending when no display frame took them go up on their own.
    void flushDrawDataCopies();
    void interpolate(Workload& workload, const FrameWeights& weights, WorkloadBuffers& buffers);
    bool setUpFramebufferPair(const Workload& workload, u32 pair, RenderTarget* interpolationTarget, u32 targetNumber,
                              PairSetup& out);
    // True when rows of the log were drawn into the target.
    bool uploadLoggedRAM(const Workload& workload, u32 pair, Framebuffer& record, RenderTarget* target, bool depth,
                         u8 fmt, WorkloadBuffers& buffers);
    RenderTarget* interpolationTarget(u32 number);
    // The phases of a display frame, in their order.
    void beginFrameList();
    void prepareVertexPasses(Workload& workload, const FrameWeights& weights, WorkloadBuffers& buffers, bool matched);
    void setUpPairs(const Workload& workload, u32 pairCount, RenderTarget* interpolationTarget, u32 targetNumber);
    void beginFramebufferPasses(const Workload& workload, u32 pairCount);
    void bindDrawBuffers(const DrawData& drawData, WorkloadBuffers& buffers);
    void addFramebufferPasses(Workload& workload, u32 pairCount);
    void uploadTiles(Workload& workload, WorkloadBuffers& buffers);
    void recordPair(const Workload& workload, u32 pair, u32 targetNumber, WorkloadBuffers& buffers);
    void takeOverChanges(Framebuffer& record, RenderTarget* into, bool reset, u32 usage);
    void markDrawnRegions(const FramebufferPair& pair, PairSetup& setup, bool depthFromOtherSource);
    void submitFrame();

    FrameWorkloadRendererSetup in;
    WorkloadBuffers slotBuffers[4];
    std::unique_ptr<BufferUploader> drawUploader;
    std::unique_ptr<BufferUploader> frameUploader;
    std::vector<BufferUpload> frameUploads;
    std::unique_ptr<BufferUploader> tileUploader;
    std::vector<BufferUpload> tileUploads;
    std::unique_ptr<FramebufferRenderer> renderer;
    std::unique_ptr<RenderFramebufferManager> renderFramebuffers;
    std::unique_ptr<RSPProcessor> rsp;
    std::unique_ptr<RSPWorldPass> worldPass;
    std::unique_ptr<RenderTarget> fallbackDepthTarget;
    // Two timestamps around each display frame's GPU work (none on a CPU device).
    std::unique_ptr<grael::RenderQueryPool> timestamps;
    RenderTargetPool targetPool;
    FramebufferOperations operations;
    // Palettes of the pairs' reinterpretations, from the texture table; null without one.
    std::unique_ptr<TLUTSource> tluts;
    FrameMatchPair matches;
    FrameSettings settings;
    MatchResult match;
    RenderTargetKey displayedKey;
    s32 displayedPair = -1;
    bool configurationChanged = false;
    bool drawCopiesPending = false;
    bool worldInterpolated = false; // this display frame's world transforms were interpolated
    FrameDrawBuffers drawBuffers;
    std::vector<PairSetup> pairs;
    std::set<RenderTarget*> marked;
    std::vector<u32> candidateScratch;
    std::vector<u32> passScratch; // per pair, its position among the frame's passes
    std::vector<u8> bytesScratch;
    std::atomic<u64> framesRendered{0};
};

} // namespace Prismo
