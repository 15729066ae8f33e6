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

} // namespace Prismo
