/*
 * Wires the workload renderer and the present painter to the state they share, so that neither
 * factory's caller deals with their setup structures. Both sides receive pointers into the same
 * SharedQueueResources, including its mutexes and framebuffer managers, but each gets its own
 * render worker. Configuration reaches the renderer through an adapter it can query, while the
 * painter gets a callback that copies its settings under the shared mutex. The objects pointed to
 * must outlive both results.
 */
#include "app/application_frame_parts.h"

#include <mutex>

#include "app/frame_workload_renderer.h"
#include "app/vi_present_painter.h"
#include "app/shared_queue_resources.h"
#include "raster/raster_shader_cache.h"

namespace Prismo {

namespace {

// Gathers addresses and copies no managers or locks, so two calls on the same resources describe
// the same targets guarded by the same mutexes.
SharedFrameTargets frameTargetsOf(SharedQueueResources& shared) {
    SharedFrameTargets t;
    t.renderMutex = &shared.renderMutex;
    t.framebufferMutex = &shared.framebufferMutex;
    t.framebufferManager = &shared.framebufferManager;
    t.renderTargetManager = &shared.renderTargetManager;
    t.displayCandidates = &shared.displayCandidates;
    t.interpolationTargets = &shared.interpolationTargets;
    t.workloadChangePools = shared.workloadChangePools;
    t.presentChangePool = &shared.presentChangePool;
    return t;
}

// The workload renderer's view of the shared configuration copies: it takes them
// once per game frame and publishes the frame's scale and target rate back. The
// swap chain's size is the one the present thread last stored; a size that
// differs from the one seen at the previous game frame counts as a change.
class SharedFrameConfiguration final : public FrameConfigurationSource {
public:
    explicit SharedFrameConfiguration(SharedQueueResources& shared) : shared(shared) {}

    // Each call moves the remembered size forward, so a second call within one game frame would no
    // longer report a size change that the first one saw.
    FrameConfiguration take() override {
        const ConfigurationSnapshot snapshot = shared.takeConfiguration();
        FrameConfiguration c;
        c.user = snapshot.userConfig;
        c.emulator = snapshot.emulatorConfig;
        c.swapChainWidth = shared.display.swapChainWidth.load();
        c.swapChainHeight = shared.display.swapChainHeight.load();
        c.displayRefreshRate = shared.display.displayRefreshRate.load();
        // Either source is enough to report a change. The remembered size starts at 0x0, so a
        // first call that finds 1280x720 reports one; the next call at 1280x720 does so only if
        // the snapshot's flag is set.
        c.swapChainSizeChanged =
            snapshot.swapChainSizeChanged || c.swapChainWidth != lastWidth || c.swapChainHeight != lastHeight;
        // Must follow the comparison above, which would otherwise compare the new size with
        // itself.
        lastWidth = c.swapChainWidth;
        lastHeight = c.swapChainHeight;
        c.discardFramebuffers = snapshot.discardFramebuffers;
        c.userConfigChanged = snapshot.userConfigChanged;
        return c;
    }

    void publish(const FrameSettings& settings) override {
        shared.setFrameSettings(settings.resolutionScale, settings.targetRate);
    }

    // Taking a replaced configuration already marked it applied.
    void applied() override {}

private:
    SharedQueueResources& shared;
    u32 lastWidth = 0, lastHeight = 0;
};

class ApplicationWorkloadRenderer final : public WorkloadRenderer {
public:
    // Dereferences sharedResources before the body runs, so it must not be null.
    explicit ApplicationWorkloadRenderer(const ApplicationFrameParts& parts) : configuration(*parts.sharedResources) {
        FrameWorkloadRendererSetup s;
        s.device = parts.device;
        s.worker = parts.workloadWorker;
        s.shaderLibrary = parts.shaderLibrary;
        s.shaders = parts.rasterShaderCache;
        s.textureTable = parts.textureTable;
        s.textureLock = parts.textureLock;
        s.workloadQueue = parts.workloadQueue;
        s.handOff = &parts.sharedResources->counters;
        s.targets = frameTargetsOf(*parts.sharedResources);
        // The renderer gets the address of this object's own member, which ties the
        // configuration's lifetime to the adapter's.
        s.configuration = &configuration;
        s.ubershadersOnly = parts.ubershadersOnly;
        s.ubershadersVisible = parts.ubershadersVisible;
        s.idleThread = parts.idleThread;
        renderer = std::make_unique<FrameWorkloadRenderer>(s);
    }

    bool prepare(Workload& workload) override { return renderer->prepare(workload); }
    void renderDisplayFrame(Workload& workload, const FrameWeights& weights, u32 target, u32 frame,
                            u32 frameCount) override {
        renderer->renderDisplayFrame(workload, weights, target, frame, frameCount);
    }
    void resetRenderTargets() override { renderer->resetRenderTargets(); }

private:
    // Keep this declared before renderer: members are destroyed in reverse order, so the renderer
    // goes first and its configuration pointer stays valid until then.
    SharedFrameConfiguration configuration;
    std::unique_ptr<FrameWorkloadRenderer> renderer;
};

} // namespace

std::unique_ptr<WorkloadRenderer> make_workload_renderer(const ApplicationFrameParts& parts) {
    return std::make_unique<ApplicationWorkloadRenderer>(parts);
}

std::unique_ptr<PresentPainter> make_present_painter(const ApplicationFrameParts& parts) {
    // A local pointer lets the lambda below capture it by value; the callback then doesn't depend
    // on parts, which may be gone when it runs.
    SharedQueueResources* shared = parts.sharedResources;
    VIPresentPainterSetup s;
    s.device = parts.device;
    s.worker = parts.presentWorker;
    s.shaderLibrary = parts.shaderLibrary;
    s.presentQueue = parts.presentQueue;
    s.targets = frameTargetsOf(*shared);
    s.settings = [shared] {
        PresentSettings out;
        // One lock covers the reads, so the scale and the user's choices belong to the same
        // moment. The mutex isn't recursive: a thread already holding it must not call this.
        std::lock_guard<std::mutex> lock(shared->mutex);
        out.resolutionScale[0] = shared->resolutionScale[0];
        out.resolutionScale[1] = shared->resolutionScale[1];
        out.presentationMode = shared->enhancementConfig.presentationMode;
        out.removeBlackBorders = shared->enhancementConfig.removeBlackBorders;
        out.filtering = static_cast<u32>(shared->userConfig.filtering);
        return out;
    };
    // Passes the flag's address instead of its present value, so presentQueue must be non-null
    // here and outlive the painter.
    s.showRAMFramebuffer = &parts.presentQueue->showRAMFramebuffer;
    s.textureTable = parts.textureTable;
    s.textureLock = parts.textureLock;
    return std::make_unique<VIPresentPainter>(s);
}

} // namespace Prismo
