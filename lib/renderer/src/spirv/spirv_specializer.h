#pragma once
// Specialises a parsed module: the listed specialisation constants become ordinary
// constants and, when optimising, the integer and boolean expressions over
// constants are folded, branches and switches on folded values become jumps, and
// the blocks and values that nothing reaches any more are removed.
#include "spirv/spirv_module.h"

#include <cstdint>
#include <vector>

namespace Prismo {

struct SpecConstant {
    uint32_t id = 0;              // the SpecId literal
    std::vector<uint32_t> values; // value words in SPIR-V order (64-bit: low word first)
};

// Writes the specialised module into output. Returns false after writing one line
// to stderr; output is then empty, never a partly processed module. Any number of
// threads may specialise the same module at once: working buffers are per thread.
bool specializeSpirv(const SpirvModule& module, const SpecConstant* constants, uint32_t count,
                     std::vector<uint8_t>& output, bool optimize);

} // namespace Prismo
