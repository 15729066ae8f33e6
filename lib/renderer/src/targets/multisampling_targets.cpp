/*
 * Switches the renderer to a new sample count: compute the record, tear down what was built with
 * the old one, then store the record for later targets.
 */
#include "targets/multisampling_targets.h"

#include "shaders/multisampling.h"
#include "targets/render_target.h"
#include "targets/render_target_caches.h"

namespace Prismo {

grael::RenderMultisampling applyMultisampling(const grael::RenderDevice& device, u32 sampleCount,
                                              grael::RenderFormat colorFormat, MultisamplingTargets& targets) {
    const grael::RenderMultisampling multisampling = multisamplingFor(device, sampleCount, colorFormat);
    // Framebuffers first: they are made over the targets' textures.
    if (targets.framebuffers != nullptr) targets.framebuffers->reset();
    if (targets.targets != nullptr) {
        // Existing targets cannot be converted, because each keeps the multisampling record it was
        // constructed with.
        targets.targets->destroyAll();
        targets.targets->setMultisampling(multisampling);
    }
    if (targets.dummyDepthTarget != nullptr) targets.dummyDepthTarget->reset();
    if (targets.resetFramebufferRenderer) targets.resetFramebufferRenderer();
    return multisampling;
}

} // namespace Prismo
