#pragma once

// A linked ELF of console code as the live translator's input, built the way
// the symbol-file writer builds a mod's: used by the differential harness and
// the translator's benchmarks.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "hexfold/symbol_context.h"

namespace hexfold_test {

// The code of a linked ELF as one module section spanning every allocated
// section, its functions the sized STT_FUNC symbols.
struct LoadedElf {
    std::vector<std::uint8_t> file;
    std::uint32_t base = 0;
    Hexfold::SymbolContext context;
};

// False with `error` set when the file is no linked executable inside RDRAM.
bool load_elf(const std::filesystem::path& path, LoadedElf& loaded, std::string& error);

// The address of the sized function symbol `name`, or 0.
std::uint32_t function_address(const LoadedElf& loaded, const std::string& name);

} // namespace hexfold_test
