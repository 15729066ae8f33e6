#pragma once
// The inspector's state that outlives its window: the presets, the draw-call
// library editor's request, the debugger's state and the request to save the
// user configuration. The interpreter keeps it
// for the program's lifetime; the State reads it through InspectorHooks, and
// the inspector's window and debugger edit it on the gfx thread.
#include <functional>

#include "inspector_state/debugger_state.h"
#include "inspector_state/draw_call_library_editor.h"
#include "inspector_state/presets.h"
#include "interpreter/inspector_hooks.h"

namespace Prismo {

class InspectorState final : public InspectorHooks {
public:
    PresetLibrary& presetLibrary() override { return presets; }
    bool paused() const override { return debugger.paused; }
    bool drawCallSelected() const override { return debugger.viewDrawCall >= 0; }
    void copyInto(Workload& workload) const override { debugger.copyInto(workload); }
    void buildWindow(State& state) override {
        if (gameEditorWindow) gameEditorWindow(state);
    }

    // Draw-call, material and light presets; the full sync applies them.
    PresetLibrary presets;
    DrawCallLibraryEditor drawCallLibraryEditor;
    // The debugger's state, copied into every workload and present.
    DebuggerState debugger;
    // The inspector's editor window, set by the application.
    std::function<void(State&)> gameEditorWindow;

    // The window asks for the user configuration to be saved once the workload
    // thread has taken it over; the application saves it and clears the request.
    void requestConfigurationSave() { saveConfigurationRequested = true; }
    bool configurationSaveRequested() const { return saveConfigurationRequested; }
    void clearConfigurationSaveRequest() { saveConfigurationRequested = false; }

private:
    bool saveConfigurationRequested = false;
};

} // namespace Prismo
