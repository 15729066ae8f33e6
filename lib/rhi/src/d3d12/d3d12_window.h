#pragma once
// The platform window behind a RenderWindow (an SDL window) and its client size.

#include "d3d12/d3d12_common.h"

namespace grael {

HWND toNativeWindow(RenderWindow window);
// The drawable size in pixels; 0 x 0 for a minimised window.
void clientSize(RenderWindow window, uint32_t* width, uint32_t* height);

} // namespace grael
