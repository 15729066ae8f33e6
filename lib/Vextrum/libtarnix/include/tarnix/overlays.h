#pragma once

// The function table of the translated code: its code sections, the sections
// loaded at RAM addresses (the game's overlays), the lookup by guest address,
// patch sections and patch data, and the registries of named native exports.
//
// Section numbers: a code section's number is its `index` as the translator
// generated it, whatever the order of the table (which init_overlays sorts by
// ROM address). The number is the slot of the section in the table of section
// addresses, the value the section ROM map gives, what relocations' target
// sections hold, and what every query below that takes a section takes.
// Patch sections are numbered by their position in the registered list.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "tarnix/function_map.h"
#include "tarnix/register_context.h"

namespace tarnix {

namespace detail {
// The map of loaded functions. Every indirect call of translated code probes
// it, so the hit path of get_function is inlined into the caller.
extern FunctionMap g_loaded_functions;
[[noreturn]] void missing_function(std::int32_t address);
} // namespace detail

// The host function loaded at a guest address. A miss is fatal: it prints
// "Failed to find function at 0x%08X" and ends the process with status 1.
inline GuestFunction* get_function(std::int32_t address) {
    GuestFunction* func = detail::g_loaded_functions.find(static_cast<std::uint32_t>(address));
    if (func == nullptr) [[unlikely]] {
        detail::missing_function(address);
    }
    return func;
}

namespace overlays {
// The host function loaded at a guest address, or null.
GuestFunction* find_loaded_function(std::int32_t address);
} // namespace overlays

namespace overlays {

struct FuncEntry {
    GuestFunction* func;
    std::uint32_t offset;
    std::uint32_t rom_size; // 0: a native stand-in for a console-library function
};

// Relocation of a code section, read only by the mod system.
struct RelocEntry {
    std::uint32_t offset;
    std::uint32_t target_section_offset;
    std::uint16_t target_section;
    std::uint8_t type;
};

struct SectionTableEntry {
    std::uint32_t rom_addr;
    std::uint32_t ram_addr;
    std::uint32_t size;
    FuncEntry* funcs;
    std::size_t num_funcs;
    RelocEntry* relocs;
    std::size_t num_relocs;
    std::size_t index; // the section's number (see above); below total_num_sections
};

// The generated table as the program registers it.
struct SectionTableRecord {
    SectionTableEntry* code_sections;
    std::size_t num_code_sections;
    std::size_t total_num_sections;
};

// A list of section numbers registered with the table; kept, never read.
struct SectionNumberRecord {
    const std::int32_t* table;
    std::size_t len;
};

void register_overlays(const SectionTableRecord& sections, const SectionNumberRecord& numbers);
void register_patches(SectionTableEntry* patch_sections, std::size_t num_patch_sections);
void register_patch_data(std::span<const std::uint8_t> data);

void init_overlays();
void load_overlays(std::uint32_t rom, std::int32_t ram, std::uint32_t size);
void unload_overlays(std::int32_t ram, std::uint32_t size);
void add_loaded_function(std::int32_t ram, GuestFunction* func);
void load_patch_data(std::uint8_t* rdram, std::int32_t address);

// Queries of the mod system.
const std::unordered_map<std::uint32_t, std::uint16_t>& get_section_rom_map();
const std::unordered_map<std::uint32_t, std::uint16_t>& get_patch_section_rom_map();
std::uint32_t get_section_ram_addr(std::uint16_t section);
std::span<const RelocEntry> get_section_relocs(std::uint16_t section);
bool find_section_function(std::uint16_t section, std::uint32_t offset, FuncEntry& out);
GuestFunction* get_section_function(std::uint16_t section, std::uint32_t offset);
GuestFunction* get_function_by_section_rom(std::uint32_t rom, std::int32_t ram);
const std::int32_t* get_section_addresses();
// The number of entries of that table: one per section number.
std::size_t get_section_address_count();
std::unordered_map<GuestFunction*, std::pair<std::uint16_t, std::size_t>> get_patched_base_functions();
// How many entries of the code sections name this host function. An entry
// patch over a host function behind two entries would change both.
std::size_t count_section_entries(GuestFunction* func);

std::int32_t get_patch_section_vram(std::uint16_t section);
std::int64_t get_patch_section_rom(std::uint16_t section);
const FuncEntry* get_patch_section_function(std::uint16_t section, std::size_t function);
bool find_patch_section_function(std::uint16_t section, std::uint32_t offset, FuncEntry& out);
std::span<const RelocEntry> get_patch_section_relocs(std::uint16_t section);
std::span<const std::uint8_t> get_patch_data();

// Section number that asks for the address-range functions at 0x8F000000-0x8FFFFFFF.
inline constexpr std::uint16_t address_range_section = 0xFFFE;

// Named native exports; a name keeps the first function registered under it.
void register_base_export(const std::string& name, GuestFunction* func);
void register_base_export_with_mod(const std::string& name, GuestFunctionWithMod* func);
GuestFunction* get_base_export(const std::string& name);
GuestFunctionWithMod* get_base_export_with_mod(const std::string& name);
std::int32_t get_base_event_index(const std::string& name);
std::size_t num_base_events();

} // namespace overlays
} // namespace tarnix
