#pragma once

// The symbol file of a code mod ("mod_syms.bin", magic "HXFDSYMS", version 1)
// and the binary it describes ("mod_binary.bin"), read into a SymbolContext.
// Both are untrusted: every count, index, offset and range is checked before
// it is used, and the reason for a refusal is printed on standard output.

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>

#include "hexfold/symbol_context.h"

namespace Hexfold {

enum class ModSymbolsResult {
    Good = 0,
    NotASymbolFile = 1, // shorter than 12 bytes, no data, or the magic is wrong
    UnknownVersion = 2, // the version is not 1
    CorruptTables = 3,  // a check of read_mod_symbol_tables failed
    BeyondBinary = 4,   // a section's or a function's bytes lie past the binary's end
};

// Base-game section ROM address -> the runtime's section index.
using SectionRomMap = std::unordered_map<std::uint32_t, std::uint16_t>;

// Replaces `context`; on any failure it is left newly constructed. On success
// every function holds its words copied from `binary` (unconverted) and every
// section's relocations are sorted by address.
ModSymbolsResult parse_mod_symbols(std::span<const std::uint8_t> symbol_file, std::span<const std::uint8_t> binary,
                                   const SectionRomMap& section_rom_map, SymbolContext& context);

// Reads the header and all tables into `context` with every check. Sections
// must lie inside the first `binary_size` bytes of the binary, so that no
// function's words are sized from a count the binary cannot back, and all
// functions together, overlaps included, may hold at most sixteen times the
// binary's bytes; at most sixteen functions may start at one address. False
// on the first failed check; `context` is then partly filled.
bool read_mod_symbol_tables(std::span<const std::uint8_t> symbol_file, const SectionRomMap& section_rom_map,
                            std::size_t binary_size, SymbolContext& context);

} // namespace Hexfold
