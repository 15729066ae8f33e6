// S2DEX object texture loads and backgrounds (filled in with the 2D families).
#include "command.h"
#include "prismo/state.h"

namespace Prismo {
void objectTextureLoad(State &, const u8 *&) {}
void backgroundCopy(State &, const u8 *&) {}
void backgroundScaled(State &, const u8 *&) {}
} // namespace Prismo
