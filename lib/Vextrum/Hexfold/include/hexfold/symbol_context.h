#pragma once

// One module's symbol data as the live translator sees it: its sections with
// their functions and relocations, its code image, and the imports, exports,
// events, callbacks, hooks and replacements the mod linker binds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace Hexfold {

// Section indices above the module's own sections name other things.
inline constexpr std::uint16_t kSectionAbsolute = 0xFFFE;
inline constexpr std::uint16_t kSectionImport = 0xFFFD;
inline constexpr std::uint16_t kSectionEvent = 0xFFFC;
// A relocation's section index at or above this is one of the special ones.
inline constexpr std::uint16_t kFirstSpecialSection = 65500;

// MIPS ELF relocation types that the translator reads (low byte of the type).
inline constexpr std::uint8_t kRelocNone = 0;
inline constexpr std::uint8_t kRelocMips32 = 2;
inline constexpr std::uint8_t kRelocMips26 = 4;
inline constexpr std::uint8_t kRelocHi16 = 5;
inline constexpr std::uint8_t kRelocLo16 = 6;

struct Reloc {
    std::uint32_t address = 0; // the relocated word, at the section's built address
    std::uint32_t target_section_offset = 0;
    std::uint32_t symbol_index = 0; // import or event index
    std::uint16_t target_section = 0;
    std::uint8_t type = 0;
    bool reference = false; // the target lies outside this module
};

struct Section {
    std::uint32_t rom_addr = 0; // offset in the code image
    std::uint32_t ram_addr = 0;
    std::uint32_t size = 0;
    std::uint32_t bss_size = 0;
    std::vector<Reloc> relocs; // sorted by address
    std::string name;
    std::int16_t bss_section_index = -1;
    bool executable = false; // set by the base-hook builder only
    bool relocatable = false;
    bool fixed_address = false;
    bool globally_loaded = false;
    std::uint32_t gp_address = 0;
    bool uses_got = false;
};

struct Function {
    std::uint32_t vram = 0;
    std::uint32_t rom = 0;            // offset in the code image
    std::vector<std::uint32_t> words; // as they lie in the image: big-endian, unconverted
    std::string name;                 // empty unless exported
    std::uint16_t section_index = 0;
};

struct SymbolRecord {
    std::string name;
    std::int16_t section_index = 0;
    std::uint32_t section_offset = 0;
    bool is_function = false;
};

struct ReferenceSection {
    bool relocatable = false;
};

struct SymbolReference {
    std::int16_t section_index = 0;
    std::size_t symbol_index = 0;
};

struct ImportSymbol {
    SymbolRecord base;
    std::size_t dependency_index = 0;
};

struct DependencyEvent {
    std::size_t dependency_index = 0;
    std::string event_name;
};

// The four words of a replacement or hook record, as the file gives them.
struct FunctionPatch {
    std::uint32_t function_index = 0;
    std::uint32_t original_section_vrom = 0;
    std::uint32_t original_vram = 0;
    std::uint32_t flags = 0;
};

struct Callback {
    std::size_t function_index = 0;
    std::size_t dependency_event_index = 0;
};

struct SymbolContext {
    std::vector<ReferenceSection> reference_sections;
    std::vector<SymbolRecord> reference_symbols;
    std::unordered_map<std::string, SymbolReference> reference_symbols_by_name;
    bool all_sections_relocatable = false;
    std::vector<Section> sections;
    std::vector<Function> functions;
    std::vector<std::vector<std::size_t>> section_functions;
    std::unordered_map<std::uint32_t, std::vector<std::size_t>> functions_by_vram;
    std::unordered_map<std::uint16_t, std::uint16_t> section_index_map;
    std::vector<std::uint8_t> code_image;
    bool skip_reference_addend_check = true;
    bool lookup_unresolved_calls = false;
    std::vector<std::string> dependencies;
    std::unordered_map<std::string, std::size_t> dependencies_by_name;
    std::vector<ImportSymbol> imports;
    std::vector<DependencyEvent> dependency_events;
    std::vector<std::unordered_map<std::string, std::size_t>> dependency_events_by_name;
    std::vector<std::unordered_map<std::string, std::size_t>> imports_by_name;
    std::vector<FunctionPatch> replacements;
    std::vector<std::size_t> exported_functions;
    std::vector<Callback> callbacks;
    std::vector<SymbolRecord> events;
    std::vector<FunctionPatch> hooks;
    bool trace_mode = false;

    // False when the id is already held; it is not added again.
    bool add_dependency(const std::string& id);
    void add_import(const std::string& name, std::size_t dependency_index);
    // False (nothing added) for a dependency index out of range; an event name
    // already held for that dependency gives its existing index.
    bool add_dependency_event(const std::string& name, std::size_t dependency_index, std::size_t& index);
    void add_callback(std::size_t dependency_event_index, std::size_t function_index);
    void add_event(const std::string& name);
};

} // namespace Hexfold
