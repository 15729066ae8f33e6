#pragma once
// The RDP colour combiner of a draw call as readable text: (A - B) * C + D per
// cycle, for colour and for alpha, each input named with its raw field value.
#include <string>

#include "prismo/types.h"

namespace Prismo {

// Name of an entry of the colour input table (0-20); "C_UNKNOWN" otherwise.
std::string colorCombinerInputName(u32 index);
// combine: the combine command's two words, command word first. cycle: false
// for the first cycle, true for the second.
std::string colorCombinerText(const u32* combine, bool cycle);
std::string alphaCombinerText(const u32* combine, bool cycle);

} // namespace Prismo
