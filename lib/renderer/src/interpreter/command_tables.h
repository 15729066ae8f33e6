#pragma once
// Parts of the command tables that several families share.

namespace Prismo {
class State;
struct GBI;

// The image commands (0xFD-0xFF) every family has.
void setImageCommands(GBI& g);
// Matrix, texture, shading and cull constants of the F3D encoding (F3D, F3DEX, S2DEX)
// and of the F3DEX2 encoding (F3DEX2 and its variants, S2DEX2).
void setF3DConstants(GBI& g);
void setF3DEX2Constants(GBI& g);
// Reset of the F3D and F3DEX tables: default look-at vectors and fog.
void f3dReset(State& s);
} // namespace Prismo
