#pragma once
// The debugger as the "Game editor" window's page: the free camera, picking
// and its popup before the window, the "Debugger" tab's body inside it, and
// the views' file pickers run through the inspector's pickers.
#include <memory>

#include "debugger/debugger_dialogs.h"
#include "inspector_overlay/debugger_page.h"
#include "debugger/tile_replacement.h"

namespace Prismo {

class InspectorDebuggerPage final : public DebuggerPage {
public:
    bool beforeWindow(DebuggerFrame& frame) override;
    void draw(DebuggerFrame& frame, DrawCallKey& newPresetKey, bool& newPresetRequested) override;

    // The views' pickers, for tests.
    DebuggerDialogs& views() { return dialogs; }

private:
    void forwardPicker(InspectorDialogs* inspectorDialogs);

    DebuggerDialogs dialogs;
    s32 lastMouse[2] = {};
    TextureCache* replacementsOf = nullptr;
    std::unique_ptr<TextureCacheReplacements> replacements;
};

} // namespace Prismo
