#pragma once
// State of the inspector's "Draw call library" editor. The debugger's "Create
// draw call mod" button hands it the selected draw call's key; the overlay
// expands and focuses the window when windowFocusRequested is set, and clears it.
#include <string>

#include "inspector_state/presets.h"

namespace Prismo {

struct DrawCallLibraryEditor {
    std::string newPresetLabel = "New preset name";
    std::string deletePresetLabel = "Delete preset";
    char nameInput[257] = {};
    std::string windowName = "Draw call library";
    PresetDrawCall preset;
    bool editRequested = false;
    bool windowFocusRequested = false;

    DrawCallLibraryEditor() { preset.enabled = true; }

    // The preset being edited matches only draw calls equal to this one in
    // every compared part.
    void editDrawCall(const DrawCallKey& key) {
        preset.key = key;
        preset.mask.otherModeL = preset.mask.otherModeH = preset.mask.geometryMode = 0xFFFFFFFFu;
        preset.mask.attribute = ~u64(0);
        editRequested = true;
        windowFocusRequested = true;
    }
};

} // namespace Prismo
