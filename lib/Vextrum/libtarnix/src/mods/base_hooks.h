#pragma once

// Hook points in base-game functions: the hooked functions are translated
// again from the game's MIPS code with calls of their hook slots, and the
// entries of their ahead-of-time host functions jump to the new code. A
// function that the program's own patch code replaced is translated from the
// patch code instead.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "hexfold/symbol_context.h"
#include "mods/mod_manager.h"

namespace tarnix::mods {

struct BaseHook {
    std::uint32_t section_rom = 0;
    std::uint32_t function_vram = 0;
    bool at_return = false;
    std::uint64_t slot = 0;
};

// What is to be translated again.
struct HookedFunctionSet {
    struct Section {
        std::uint32_t rom = 0;
        std::uint32_t ram = 0;
        std::uint16_t index = 0; // the section's number in the runtime's tables
        std::size_t first_function = 0;
        std::size_t first_reloc = 0;
        bool relocatable = false;
    };
    struct Function {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    struct Reloc {
        std::uint32_t offset = 0;
        std::uint32_t target_section = 0;
        std::uint32_t target_offset = 0;
        std::uint8_t type = 0;
    };
    struct PatchedHook {
        std::uint16_t patch_section = 0;
        std::size_t function = 0;
        bool at_return = false;
        std::uint64_t slot = 0;
    };
    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<Reloc> relocs;
    std::vector<GuestFunction*> host_functions;
    std::unordered_map<std::size_t, std::uint64_t> entry_hooks;
    std::unordered_map<std::size_t, std::uint64_t> return_hooks;
    std::vector<PatchedHook> patched_hooks;
};

// Fills `set` from base sections; `hooks` sorted by section, then function.
std::vector<ModLoadFailure> collect_hooked_functions(
    const std::vector<BaseHook>& hooks, const std::unordered_map<std::uint32_t, std::uint16_t>& rom_map,
    const std::unordered_map<GuestFunction*, std::pair<std::uint16_t, std::size_t>>& patched, HookedFunctionSet& set);

// The same from the program's patch sections (no patched-function step).
std::vector<ModLoadFailure>
collect_hooked_patch_functions(const std::vector<BaseHook>& hooks,
                               const std::unordered_map<std::uint32_t, std::uint16_t>& patch_rom_map,
                               HookedFunctionSet& set);

// Translates the set's functions from `code_image` with their hook slots;
// null when translation or linking fails.
std::unique_ptr<ModCodeHandle> translate_hooked_functions(const HookedFunctionSet& set,
                                                          std::span<const std::uint8_t> code_image);

// Symbol data of the set's functions, read from `base_image`.
void build_hooked_function_context(Hexfold::SymbolContext& context, const HookedFunctionSet& set,
                                   std::span<const std::uint8_t> base_image);

} // namespace tarnix::mods
