#pragma once
// What the workload thread draws and the present thread shows, as the owner of
// the shared queue resources hands it to both: the console framebuffers' records
// and render targets, the list of framebuffers the last workload may show, the
// interpolation targets of the extra display frames, and the two locks.
//
// Locks: renderMutex before framebufferMutex, never the reverse. The workload
// thread holds renderMutex for a whole display frame; the present thread holds it
// while it shows a target that was not handed over through the counters.
// Every lookup, insertion and removal in the two managers and the lists takes
// framebufferMutex for the length of that call.
#include <memory>
#include <mutex>
#include <vector>

#include "records/framebuffer_manager.h"
#include "targets/render_target.h"
#include "targets/render_target_caches.h"

namespace Prismo {

struct SharedFrameTargets {
    std::mutex* renderMutex = nullptr;
    std::mutex* framebufferMutex = nullptr;
    FramebufferManager* framebufferManager = nullptr;
    RenderTargetManager* renderTargetManager = nullptr;
    // Colour images drawn by the workload processed last, the pair drawn last first.
    std::vector<u32>* displayCandidates = nullptr;
    // One per extra display frame of a game frame; only the workload thread grows it.
    std::vector<std::unique_ptr<RenderTarget>>* interpolationTargets = nullptr;
    // The CPU writes' change textures: four, one per workload slot, and the
    // present requests' one. Null: the renderers' own pools, which nothing fills.
    RenderTargetPool* workloadChangePools = nullptr;
    RenderTargetPool* presentChangePool = nullptr;

    bool complete() const {
        return renderMutex != nullptr && framebufferMutex != nullptr && framebufferManager != nullptr &&
               renderTargetManager != nullptr && displayCandidates != nullptr && interpolationTargets != nullptr;
    }
};

// The same records, owned: for tests and for a renderer without shared resources.
struct OwnedFrameTargets {
    std::mutex renderMutex;
    std::mutex framebufferMutex;
    FramebufferManager framebufferManager;
    RenderTargetManager renderTargetManager;
    std::vector<u32> displayCandidates;
    std::vector<std::unique_ptr<RenderTarget>> interpolationTargets;

    SharedFrameTargets shared() {
        return {&renderMutex,         &framebufferMutex,  &framebufferManager,
                &renderTargetManager, &displayCandidates, &interpolationTargets};
    }
};

} // namespace Prismo
