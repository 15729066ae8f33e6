#pragma once
// Draw-call picking: a right click on the game image lists every draw call
// under the pointer in a popup, nearest first, and a choice there selects the
// call in the debugger. The two calls must run under the same ImGui id stack
// (the game editor calls both outside its windows).
#include "inspector_state/debugger_state.h"

namespace Prismo {

// Name of the picking popup.
inline constexpr const char* PickPopupName = "##popupCallindices";

// The pointer's place in the framebuffer the VI shows. outputRect is where the
// VI pass draws the game image on the display (x, y, width, height in display
// pixels), resolutionScale the render targets' scale over the console's
// resolution, mouse the pointer in display pixels. The horizontal offset from
// the image's centre, as a fraction of its half width, is multiplied by the
// scale's aspect (x over y). False, with cursor untouched, when the rectangle
// or the vertical scale is empty.
bool pickCursor(const float outputRect[4], const float resolutionScale[2], u32 framebufferWidth,
                u32 framebufferHeight, const float mouse[2], float cursor[2]);

// cursor: the pointer in framebuffer pixels. Fills state.pickedCalls and opens
// the popup when a draw call lies under it; otherwise changes nothing.
void pickDrawCalls(DebuggerState& state, const Workload& workload, const float cursor[2]);

// Draws the popup while it is open and returns state.openSelection. Hovering an
// entry gives that call the hover colour; choosing one selects it.
bool drawPickPopup(DebuggerState& state, Workload& workload);

} // namespace Prismo
