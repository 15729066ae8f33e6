#pragma once
// The "Debugger" page of the inspector: pause and view controls, frame
// statistics, the VI registers, the frame's warnings and records, and the
// framebuffer pair tree. Drawn into the current ImGui window each frame the
// inspector is built.
#include "debugger/debugger_views.h"

namespace Prismo {

struct VI;

struct DebuggerPageInputs {
    DebuggerState* state = nullptr;
    const VI* vi = nullptr;
    Workload* workload = nullptr;
    const FramebufferManager* framebufferManager = nullptr;
    TextureReplacementSource* textureCache = nullptr; // may be null: no replacement controls
    DebuggerDialogs* dialogs = nullptr;               // may be null: no file is saved or picked
    DrawCallKey* newPresetKey = nullptr;
    bool* newPresetRequested = nullptr;
    bool pauseKeyPressed = false; // F4 as the platform reports it, repeats included
};

void drawDebugger(const DebuggerPageInputs& page);

// Colours the draw calls for the view modes; the hovered call of the picking
// popup keeps its colour.
void colorDrawCalls(const DebuggerState& state, Workload& workload);

} // namespace Prismo
