#pragma once

// A linked ELF of console code as the live translator's input, built the way
// the symbol-file writer builds a mod's: used by the differential harness and
// the translator's benchmarks.

#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "hexfold/symbol_context.h"
#include "tarnix/register_context.h"

namespace hexfold_test {

// The code of a linked ELF as one module section spanning every allocated
// section, its functions the sized STT_FUNC symbols.
struct LoadedElf {
    std::vector<std::uint8_t> file;
    std::uint32_t base = 0;
    Hexfold::SymbolContext context;
    // The writable sections as the ELF gives them (zeros for bss), to start
    // each run of the code from.
    struct Writable {
        std::uint32_t address;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Writable> writable;
};

// False with `error` set when the file is no linked executable inside RDRAM.
bool load_elf(const std::filesystem::path& path, LoadedElf& loaded, std::string& error);

// Puts the writable sections back as the ELF has them.
void restore_writable(const LoadedElf& loaded, std::uint8_t* rdram);

// The address of the sized function symbol `name`, or 0.
std::uint32_t function_address(const LoadedElf& loaded, const std::string& name);

// The translated functions by console address, for the calls the generated code
// makes; filled by whoever translated the corpus.
extern std::unordered_map<std::int32_t, tarnix::GuestFunction*> g_functions;
// The function at `address`; ends the process when there is none.
tarnix::GuestFunction* lookup(std::int32_t address);
[[noreturn]] void switch_error(const char* function, std::uint32_t jr_vram, std::uint32_t table_vram);

} // namespace hexfold_test
