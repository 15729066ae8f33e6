#pragma once
// The draw call under the mouse in the debugger's picking popup. Every index
// triple is a real draw call, (0, 0, 0) included, so whether anything is
// hovered is a flag of its own.
#include "inspector_state/presets.h"
#include "prismo/types.h"

namespace Prismo {

struct DebuggerHover {
    bool active = false;
    u32 pair = 0, projection = 0, call = 0;

    // At the start of every frame of the popup.
    void clear() { *this = DebuggerHover(); }
    void set(u32 p, u32 j, u32 c) {
        active = true;
        pair = p;
        projection = j;
        call = c;
    }
    bool isHovered(u32 p, u32 j, u32 c) const { return active && pair == p && projection == j && call == c; }
};

// Highlight colour of a hovered draw call, red in the high byte; 0 is none.
inline u32 hoverHighlightColor() { return Float4ToRGBA32({1, 0, 1, 0.5f}); }

} // namespace Prismo
