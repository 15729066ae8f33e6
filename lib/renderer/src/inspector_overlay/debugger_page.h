#pragma once
// Where the debugger hooks into the "Game editor" window. The window owns no
// debugger of its own: the application gives it one DebuggerPage, whose two
// calls run inside the inspector's ImGui frame on the gfx thread, with the
// inspector slot's lock held.
//
//   beforeWindow  every inspector frame, before the "Game editor" window is
//                 begun: the free camera, right-click picking and the picking
//                 popup. True makes the "Debugger" tab selected in this frame.
//   draw          the body of the "Debugger" tab, only while that tab is open.
//                 Setting newPresetRequested (with newPresetKey filled) hands the
//                 key to the draw-call library editor.
//
// The frame names the workload being shown: the one about to be submitted at a
// full sync, or the last one while the debugger is paused.
#include "inspector_state/presets.h"

namespace Prismo {

struct DebuggerState;
class InspectorDialogs;
class State;
class TextureCache;
struct Workload;

struct DebuggerFrame {
    State& state;
    // The debugger's state, which the interpreter keeps between frames.
    DebuggerState& debugger;
    Workload& workload;
    TextureCache* textureCache = nullptr;
    // The file pickers (for saving shaders, picking replacement images): their
    // results come back on a later frame.
    InspectorDialogs* dialogs = nullptr;
    // The inspector was made anew since the last frame: its first frame starts
    // with the free camera off.
    bool newInspector = false;
    // Where the VI pass draws the game image on the display (x, y, width,
    // height in display pixels) and the render targets' resolution scale, for
    // right-click picking. Without them (hasOutput false) the image is taken to
    // fill the display at scale 1.
    bool hasOutput = false;
    float outputRect[4] = {};
    float resolutionScale[2] = {1.0f, 1.0f};
};

class DebuggerPage {
public:
    virtual ~DebuggerPage() = default;
    virtual bool beforeWindow(DebuggerFrame& frame) {
        (void)frame;
        return false;
    }
    virtual void draw(DebuggerFrame& frame, DrawCallKey& newPresetKey, bool& newPresetRequested) = 0;
};

} // namespace Prismo
