#pragma once
// What the debugger's views share while they draw one frame of the page.
#include "debugger/debugger_dialogs.h"
#include "inspector_state/debugger_state.h"
#include "inspector_state/presets.h"
#include "debugger/tile_replacement.h"

namespace Prismo {

class FramebufferManager;

struct DebuggerViewContext {
    DebuggerState* state = nullptr;
    Workload* workload = nullptr;                           // only its draw calls' highlight colours are written
    const FramebufferManager* framebufferManager = nullptr; // its tile copies; may be null
    TextureReplacementContext replacement;
    DebuggerDialogs* dialogs = nullptr;
    DrawCallKey* newPresetKey = nullptr;
    bool* newPresetRequested = nullptr;
};

} // namespace Prismo
