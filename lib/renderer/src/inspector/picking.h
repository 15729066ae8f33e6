#pragma once
// Draw-call picking: a right click on the game image lists every draw call
// under the pointer in a popup, nearest first, and a choice there selects the
// call in the debugger. The two calls must run under the same ImGui id stack
// (the game editor calls both outside its windows).
#include "inspector/debugger_state.h"

namespace Prismo {

// Name of the picking popup.
inline constexpr const char* PickPopupName = "##popupCallindices";

// cursor: the pointer in framebuffer pixels. Fills state.pickedCalls and opens
// the popup when a draw call lies under it; otherwise changes nothing.
void pickDrawCalls(DebuggerState& state, const Workload& workload, const float cursor[2]);

// Draws the popup while it is open and returns state.openSelection. Hovering an
// entry gives that call the hover colour; choosing one selects it.
bool drawPickPopup(DebuggerState& state, Workload& workload);

} // namespace Prismo
