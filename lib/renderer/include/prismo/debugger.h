#pragma once
// The renderer inspector's debugger, for the glue that makes the application:
// it is built apart from the renderer (it draws with Dear ImGui) and reaches
// the application only through its debugger page.
namespace Prismo {

class Application;

// Gives the inspector's "Debugger" tab its page: the free camera, picking, the
// framebuffer pair tree and the draw-call views. Set before setup, or between
// frames on the gfx thread.
void setInspectorDebuggerPage(Application& app);

} // namespace Prismo
