#pragma once
// What the interpreter asks of the renderer inspector, at the points where the
// inspector changes a frame: the presets the full sync applies, the debugger's
// pause and draw-call view, what a submitted workload carries of the debugger,
// and the editor window built on each frame. The State keeps none of the
// inspector's state itself; the interpreter hands it the inspector's.
//
// Threads: called on the gfx thread, like the rest of the State.
namespace Prismo {

class PresetLibrary;
class State;
struct Workload;

class InspectorHooks {
public:
    virtual ~InspectorHooks() = default;
    // The draw-call, material and light presets that the full sync applies
    // (mutable: matching fills the library's cache).
    virtual PresetLibrary& presetLibrary() = 0;
    // Paused by the debugger: display lists are not interpreted, and screen
    // updates replay the last workload.
    virtual bool paused() const = 0;
    // Whether the debugger views one draw call (the present marks it).
    virtual bool drawCallSelected() const = 0;
    // What a workload on its way to the renderer carries of the debugger.
    virtual void copyInto(Workload& workload) const = 0;
    // Builds the inspector's window for the current frame (developer mode
    // only): at every full sync, and at every screen update while paused.
    virtual void buildWindow(State& state) = 0;
};

} // namespace Prismo
