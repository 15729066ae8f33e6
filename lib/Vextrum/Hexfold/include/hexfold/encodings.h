#pragma once

// The decoder's table of encodings, as data: what the decoder matches and what
// a test generates encodings from.

#include <cstdint>
#include <span>
#include <string_view>

#include "hexfold/instruction.h"

namespace Hexfold {

struct Encoding {
    InstructionId id;
    std::string_view mnemonic;
    std::uint32_t mask;     // bits the pattern fixes
    std::uint32_t expected; // their values
    std::string_view syntax;
    std::uint32_t flags;

    bool matches(std::uint32_t word) const { return (word & mask) == expected; }
};

// Every encoding, in table order; index i holds InstructionId(i + 1).
std::span<const Encoding> encodings();

} // namespace Hexfold
