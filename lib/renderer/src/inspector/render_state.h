#pragma once
// The render state view's analysis of a draw call's blender: how many cycles
// it runs and computes, and whether the renderer can emulate it simply.
#include "prismo/types.h"

namespace Prismo {

struct BlenderAnalysis {
    u32 cyclesUsed = 0;     // 1 in one-cycle, 2 in two-cycle, 0 in copy and fill mode
    u32 cyclesComputed = 0; // cyclesUsed with force blender, else one fewer
    bool passthrough[2] = {};
    bool numeratorCanOverflow[2] = {};
    bool usesFramebufferColor[2] = {};
    bool simpleEmulation = false;
    u32 approximation = 0; // 0 none, 1 or 2 when simpleEmulation is false
};

// otherModeL and otherModeH: the draw call's other-mode words.
BlenderAnalysis analyzeBlender(u32 otherModeL, u32 otherModeH);

// Input names of the blender selectors P and M, A, and B (values 0-3).
const char* blenderColorInputName(u32 value);
const char* blenderAlphaInputName(u32 value);
const char* blenderWeightInputName(u32 value);

} // namespace Prismo
