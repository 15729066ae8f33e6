#pragma once
// What the UI framework registers with the renderer application.
#include <functional>

#include <grael/render_interface.h>

namespace Prismo {

// The hooks the UI framework registers for the renderer; any may be empty.
// init runs once the device exists, draw on the present thread over every
// presented image, shutdown before the device goes.
struct UIHooks {
    std::function<void(grael::RenderInterface*, grael::RenderDevice*)> init;
    std::function<void(grael::RenderCommandList*, grael::RenderFramebuffer*)> draw;
    std::function<void()> shutdown;
};

// For a draw hook that cannot return until something outside the renderer
// happens (the player closing a fatal error's box, after which the process
// ends): on the present thread, inside the draw hook, ends and presents the
// frame being drawn, lets go of the present thread's hold on its queue, and
// presents frames of the draw hook alone, over black, resizing the swap chain
// as the window changes, for as long as `waiting` returns true. The draw hook
// is called again inside itself for those frames. Then takes the hold again
// and returns true; the frame the hook was called for is over, and the present
// thread returns from the hook without finishing it. Anywhere else it returns
// false at once.
bool presentUIWhile(const std::function<bool()>& waiting);

} // namespace Prismo
