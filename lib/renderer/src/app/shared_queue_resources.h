#pragma once
// What the application, the workload thread and the present thread exchange
// besides the queued workloads and present requests: copies of the three
// configurations with their hand-shake flags, the display's size and rates, the
// render targets and framebuffer records both threads use, and the counters by
// which the extra display frames of one game frame are handed over.
//
// Locks, in order where two are held: renderMutex before framebufferMutex;
// mutex before the hand-off's lock and before framebufferMutex. Nothing takes
// mutex while holding either of the others.
#include <atomic>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

#include <grael/render_types.h>

#include "app/present_thread.h"
#include "frame/frame_hand_off.h"
#include "records/framebuffer_manager.h"
#include "prismo/services.h"
#include "targets/render_target.h"
#include "targets/render_target_caches.h"
#include "prismo/user_configuration.h"

namespace Prismo {

// What the workload thread takes over from the configuration copies at a workload.
struct ConfigurationSnapshot {
    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;
    float resolutionScale[2] = {1.0f, 1.0f};
    bool userConfigChanged = false;   // the user configuration was replaced since the last snapshot
    bool discardFramebuffers = false; // and the replacement asked for the framebuffers to go
    bool swapChainSizeChanged = false;
};

class SharedQueueResources {
public:
    SharedQueueResources() = default;
    SharedQueueResources(const SharedQueueResources&) = delete;
    SharedQueueResources& operator=(const SharedQueueResources&) = delete;
    // Only after both queue threads were joined: interpolation targets first, then the managers.
    ~SharedQueueResources();

    // The application and the inspector, any time (each takes mutex).
    void replaceUserConfig(const UserConfiguration& config, bool discard);
    void replaceEnhancementConfig(const EnhancementConfiguration& config);
    void replaceEmulatorConfig(const EmulatorConfiguration& config);
    // Whether the workload thread has processed a workload with the last replacement.
    bool isUserConfigApplied();

    // Stores the swap chain's size; the changed flag is set only when it differs.
    // Returns whether it did.
    bool setSwapChainSize(u32 width, u32 height);
    // The display's rate is the window's, limited by the swap chain's when that
    // reports one (0 means no limit).
    void setDisplayRefreshRate(u32 windowRate, u32 swapChainRate);
    static u32 combinedRefreshRate(u32 windowRate, u32 swapChainRate);

    // The workload thread, once per workload: copies the configurations and
    // consumes the flags. A replaced user configuration counts as applied from here.
    ConfigurationSnapshot takeConfiguration();
    // The workload thread, once per workload: what pacing aims at and how far
    // render targets exceed the console's resolution.
    void setFrameSettings(const float scale[2], u32 targetRate);
    void getResolutionScale(float out[2]);

    // Destroys every render target of renderTargetManager and every interpolation
    // target, and then gives the manager `multisampling` when one is given. Holds
    // renderMutex and then framebufferMutex throughout, so that the present thread
    // is never showing one of them while they go.
    void discardRenderTargets(const grael::RenderMultisampling* multisampling = nullptr);
    // As above, and forgets every framebuffer record as well.
    void discardFramebuffersAndTargets();

    // The rebuilt list of framebuffers that may be shown: each address once, in the order given.
    void setDisplayCandidates(const std::vector<u32>& addresses);

    // Guarded by mutex.
    std::mutex mutex;
    float resolutionScale[2] = {1.0f, 1.0f};
    UserConfiguration userConfig;
    EnhancementConfiguration enhancementConfig;
    EmulatorConfiguration emulatorConfig;
    bool swapChainSizeChanged = false;
    bool userConfigChanged = true;
    bool discardFramebuffers = true;
    bool userConfigApplied = false;

    // The display's size and rates. The present and workload threads read them
    // once per frame without a lock, so they are atomics; writers that also keep
    // swapChainSizeChanged go through setSwapChainSize (under mutex).
    PresentDisplayState display;

    // Guarded by framebufferMutex.
    std::mutex framebufferMutex;
    FramebufferManager framebufferManager;
    RenderTargetManager renderTargetManager;
    std::vector<u32> displayCandidates;
    std::unordered_set<u32> displayCandidateSet;
    std::vector<std::unique_ptr<RenderTarget>> interpolationTargets;

    // Change textures holding the game's CPU writes into framebuffers, filled by
    // the interpreter on its own worker. One pool per workload slot: only the
    // interpreter fills it, while it records that slot, and only the workload
    // thread reads it, while it draws that workload. One for the present
    // requests, used under the present queue's operationsMutex.
    RenderTargetPool workloadChangePools[4];
    RenderTargetPool presentChangePool;

    // The two interpolation counter records with their lock and condition
    // variable; every wait there ends when the queues stop.
    FrameHandOff counters;

    // Held by the workload thread for the whole rendering of a display frame, and
    // by the present thread while it shows a target not handed over through counters.
    std::mutex renderMutex;
};

} // namespace Prismo
