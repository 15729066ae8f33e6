#pragma once
// Applying an antialiasing change to the render targets that depend on it.
// Called with no command list using the targets still executing (the caller
// stopped the queues), on the thread that owns them.
#include <functional>
#include <memory>

#include <grael/render_interface.h>

#include "prismo/types.h"

namespace Prismo {

class RenderTarget;
class RenderTargetManager;
class RenderFramebufferManager;

struct MultisamplingTargets {
    RenderTargetManager* targets = nullptr;
    RenderFramebufferManager* framebuffers = nullptr;
    std::unique_ptr<RenderTarget>* dummyDepthTarget = nullptr; // may be null
    // Lets the framebuffer renderer release what it sized for the old targets.
    std::function<void()> resetFramebufferRenderer;
};

// Builds the device's record for the user's count (multisamplingFor), then
// drops every framebuffer and render target, the dummy depth target and the
// framebuffer renderer's resources, and hands the record to the target
// manager for the targets made from now on. Returns the record; its sample
// count is what the draws must use.
grael::RenderMultisampling applyMultisampling(const grael::RenderDevice& device, u32 sampleCount,
                                              grael::RenderFormat colorFormat, MultisamplingTargets& targets);

} // namespace Prismo
