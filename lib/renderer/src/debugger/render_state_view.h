#pragma once
// The render state of one draw call, decoded: its combiner formulas, the
// other-mode words with the blender analysis, and the geometry mode. Four tree
// nodes, drawn inside the draw call view.
#include "prismo/records/draw_call.h"

namespace Prismo {

void drawRenderStateView(const DrawCall& call);

} // namespace Prismo
