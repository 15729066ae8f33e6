#pragma once
// The debugger's tree of the displayed workload: framebuffer pairs, their
// framebuffer operations and projections, and the projections' draw calls.
// Hovering a header highlights every draw call under it; a pending request to
// open the selection opens the tree along exactly that path.
#include "debugger/debugger_views.h"

namespace Prismo {

// The viewport of a view-projection transform in quarter pixels, from its
// scale, translation and clip ratios; left <= right and top <= bottom.
FixedRect viewportRect(const RSPViewport& viewport, const s16 clipRatios[4]);

void drawFramebufferPairTree(DebuggerViewContext& context);

} // namespace Prismo
