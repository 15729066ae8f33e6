#pragma once
// The hook through which the game moves tagged transforms by a screen offset of
// its own at each interpolation weight (a smoothly moving aiming reticle, for
// one). Tagged transforms are those of groups whose id has 0x5E as its top byte.
#include "prismo/types.h"

namespace Prismo {

// Returns true when (*x, *y) holds the offset to add at that weight. Called on
// the workload thread while the game runs; the game guards its own data.
using TransformOffsetCallback = bool (*)(u32 groupId, float weight, float* x, float* y);

constexpr bool isTaggedTransformGroup(u32 id) { return (id >> 24) == 0x5E; }

// One process-wide slot, exchanged atomically; null removes the callback.
void setTransformOffsetCallback(TransformOffsetCallback callback);
TransformOffsetCallback transformOffsetCallback();

} // namespace Prismo
