/*
 * Tracks which translated functions sit at which guest address as the game moves code from ROM
 * into RAM, and answers lookups by address, section number or ROM position. The register functions
 * store the tables in one shared state; init_overlays must run after them, because it sorts the
 * section table by ROM address and builds the maps from it. load_overlays and unload_overlays then
 * keep three things in step: the address-to-function map, the list of loaded sections and the
 * current section addresses. Patch sections have a table of their own, whose functions enter the
 * map at init.
 */
#include "tarnix/overlays.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/log.h"
#include "tarnix/function_map.h"
#include "tarnix/rdram.h"
#include "tarnix/traps.h"

namespace tarnix {
namespace {

// The position is valid only while the table keeps its order, so init_overlays empties this list
// before it sorts.
struct LoadedSection {
    std::int32_t loaded_ram;
    std::size_t position; // in the sorted section table
};

// Built on the main thread and at game start, then changed and read only by
// translated code and the mod loader, which never run at the same time.
struct OverlayState {
    overlays::SectionTableRecord sections{};
    overlays::SectionNumberRecord numbers{};
    overlays::SectionTableEntry* patch_sections = nullptr;
    std::size_t num_patch_sections = 0;
    std::vector<std::uint8_t> patch_data;

    std::vector<LoadedSection> loaded_sections;
    std::unordered_map<std::uint32_t, std::uint16_t> rom_map;
    // The values are places in the patch table, while those of rom_map are section numbers, so the
    // two cannot be swapped.
    std::unordered_map<std::uint32_t, std::uint16_t> patch_rom_map;
    std::vector<std::size_t> position_of_index; // section number -> place in the sorted table
    // Indexed by section number: where the section was last loaded, or its table address before a
    // load and after an unload. A number without a table entry keeps 0.
    std::vector<std::int32_t> section_addresses;
    std::unordered_map<std::uint32_t, GuestFunction*> range_functions; // nothing fills it here

    std::unordered_map<std::string, GuestFunction*> exports;
    std::unordered_map<std::string, GuestFunctionWithMod*> exports_with_mod;
    std::unordered_map<std::string, std::int32_t> events;
};

OverlayState& state() {
    static OverlayState s;
    return s;
}

// Empty until register_overlays has supplied a table, so loops and searches over it find nothing.
std::span<overlays::SectionTableEntry> sections() {
    auto& s = state().sections;
    if (s.code_sections == nullptr) {
        return {};
    }
    return {s.code_sections, s.num_code_sections};
}

std::uint32_t section_end(const overlays::SectionTableEntry& section) { return section.rom_addr + section.size; }

constexpr std::size_t no_position = static_cast<std::size_t>(-1);

// The section with that number, or null.
const overlays::SectionTableEntry* section_by_index(std::uint16_t index) {
    const OverlayState& s = state();
    // A number below the total can still lack a table entry, hence the second test.
    if (index >= s.position_of_index.size() || s.position_of_index[index] == no_position) {
        return nullptr;
    }
    return &sections()[s.position_of_index[index]];
}

// Matches only the exact start of a function, not an address inside it. On failure `out` is left
// as it was.
bool find_in(const overlays::SectionTableEntry& section, std::uint32_t offset, overlays::FuncEntry& out) {
    if (offset >= section.size) {
        return false;
    }
    for (std::size_t i = 0; i < section.num_funcs; i++) {
        if (section.funcs[i].offset == offset) {
            out = section.funcs[i];
            return true;
        }
    }
    return false;
}

} // namespace

namespace detail {

// Probed on every indirect call, so kept out of the lazily built state.
FunctionMap g_loaded_functions;

void missing_function(std::int32_t address) {
    // %X expects an unsigned value, so the signed guest address is cast before printing.
    platform::log_error("Failed to find function at 0x%08X", static_cast<std::uint32_t>(address));
    exit_now(EXIT_FAILURE);
}

} // namespace detail

using detail::g_loaded_functions;

namespace overlays {

GuestFunction* find_loaded_function(std::int32_t address) {
    return g_loaded_functions.find(static_cast<std::uint32_t>(address));
}

// Copies the records but not the section array behind them. init_overlays sorts that array in
// place, so it must be writable and outlive the lookups.
void register_overlays(const SectionTableRecord& sections, const SectionNumberRecord& numbers) {
    state().sections = sections;
    state().numbers = numbers;
}

void register_patches(SectionTableEntry* patch_sections, std::size_t num_patch_sections) {
    state().patch_sections = patch_sections;
    state().num_patch_sections = num_patch_sections;
}

// Takes a copy of the bytes, so the caller's buffer may go away afterwards, unlike the table given
// to register_patches.
void register_patch_data(std::span<const std::uint8_t> data) { state().patch_data.assign(data.begin(), data.end()); }

void init_overlays() {
    OverlayState& s = state();
    g_loaded_functions.clear();
    s.loaded_sections.clear();
    s.rom_map.clear();
    s.patch_rom_map.clear();
    s.section_addresses.assign(s.sections.total_num_sections, 0);

    auto table = sections();
    // load_overlays uses binary search on ROM addresses, and position_of_index records places in
    // the table, so the sort has to come before either.
    std::sort(table.begin(), table.end(),
              [](const SectionTableEntry& a, const SectionTableEntry& b) { return a.rom_addr < b.rom_addr; });
    s.position_of_index.assign(s.sections.total_num_sections, no_position);
    for (std::size_t p = 0; p < table.size(); p++) {
        // An entry whose number is past the total cannot be found by number or ROM address, but
        // load_overlays can still load it.
        if (table[p].index < s.section_addresses.size()) {
            s.section_addresses[table[p].index] = static_cast<std::int32_t>(table[p].ram_addr);
            s.position_of_index[table[p].index] = p;
            s.rom_map[table[p].rom_addr] = static_cast<std::uint16_t>(table[p].index);
        }
    }
    for (std::size_t p = 0; p < s.num_patch_sections; p++) {
        const SectionTableEntry& patch = s.patch_sections[p];
        s.patch_rom_map[patch.rom_addr] = static_cast<std::uint16_t>(p);
        for (std::size_t f = 0; f < patch.num_funcs; f++) {
            // Patch functions are mapped right away at their table address, while base sections
            // wait for load_overlays.
            g_loaded_functions.insert(patch.ram_addr + patch.funcs[f].offset, patch.funcs[f].func);
        }
    }
}

// With rom 0x1000, size 0x300 and ram 0x80200000, sections at 0x1000 (size 0x100) and 0x1100 (size
// 0x200) load at 0x80200000 and 0x80200100. A section of size 0x80 at 0x1300 ends at 0x1380, past
// the end 0x1300, and stays out.
void load_overlays(std::uint32_t rom, std::int32_t ram, std::uint32_t size) {
    OverlayState& s = state();
    auto table = sections();
    std::uint32_t end = rom + size;
    // A section is loaded when it lies wholly inside [rom, rom + size).
    auto first = std::lower_bound(table.begin(), table.end(), rom,
                                  [](const SectionTableEntry& e, std::uint32_t r) { return e.rom_addr < r; });
    // This search needs the section ends to rise together with their starts, which holds when
    // sections do not overlap in ROM.
    auto last =
        std::partition_point(first, table.end(), [end](const SectionTableEntry& e) { return section_end(e) <= end; });
    for (auto it = first; it != last; ++it) {
        const SectionTableEntry& section = *it;
        // The sum is done unsigned, since guest addresses from 0x80000000 up are negative as int32
        // and signed overflow would be undefined.
        std::int32_t loaded = static_cast<std::int32_t>(static_cast<std::uint32_t>(ram) + (section.rom_addr - rom));
        for (std::size_t f = 0; f < section.num_funcs; f++) {
            g_loaded_functions.insert(static_cast<std::uint32_t>(loaded) + section.funcs[f].offset,
                                      section.funcs[f].func);
        }
        s.loaded_sections.push_back({loaded, static_cast<std::size_t>(it - table.begin())});
        if (section.index < s.section_addresses.size()) {
            s.section_addresses[section.index] = loaded;
        }
    }
}

// Sections outside the range stay, those wholly inside are dropped, and one that straddles an edge
// ends the program. For a section of size 0x200 loaded at 0x80200100, unloading 0x300 bytes from
// 0x80200000 drops it; unloading 0x200 bytes stops at 0x80200200, in its middle, and is fatal.
void unload_overlays(std::int32_t ram, std::uint32_t size) {
    OverlayState& s = state();
    auto table = sections();
    std::uint32_t start = static_cast<std::uint32_t>(ram);
    std::uint32_t end = start + size;
    for (auto it = s.loaded_sections.begin(); it != s.loaded_sections.end();) {
        const SectionTableEntry& section = table[it->position];
        std::uint32_t loaded = static_cast<std::uint32_t>(it->loaded_ram);
        std::uint32_t loaded_end = loaded + section.size;
        // Both ranges are half-open, so a section that merely touches the range is not an overlap.
        if (loaded_end <= start || loaded >= end) {
            ++it;
            continue;
        }
        if (loaded < start || loaded_end > end) {
            platform::log_error("Cannot partially unload section\n"
                                "  rom: 0x%08X size: 0x%08X loaded_addr: 0x%08X\n"
                                "  unloaded_ram: 0x%08X unloaded_size : 0x%08X",
                                section.rom_addr, section.size, loaded, start, size);
            exit_now(EXIT_FAILURE);
        }
        for (std::size_t f = 0; f < section.num_funcs; f++) {
            g_loaded_functions.erase(loaded + section.funcs[f].offset);
        }
        if (section.index < s.section_addresses.size()) {
            s.section_addresses[section.index] = static_cast<std::int32_t>(section.ram_addr);
        }
        // erase returns the element after the removed one, so this path must not advance the
        // iterator again.
        it = s.loaded_sections.erase(it);
    }
}

// Leaves loaded_sections alone, so unload_overlays removes this entry only when a section it drops
// has a function at the same address.
void add_loaded_function(std::int32_t ram, GuestFunction* func) {
    g_loaded_functions.insert(static_cast<std::uint32_t>(ram), func);
}

void load_patch_data(std::uint8_t* rdram, std::int32_t address) {
    copy_to_rdram(rdram, sign_extend(static_cast<std::uint32_t>(address)), state().patch_data);
}

const std::unordered_map<std::uint32_t, std::uint16_t>& get_section_rom_map() { return state().rom_map; }

const std::unordered_map<std::uint32_t, std::uint16_t>& get_patch_section_rom_map() { return state().patch_rom_map; }

// Gives the address from the table, not the place where the section is loaded now, which
// get_section_addresses holds. An unknown number gives 0.
std::uint32_t get_section_ram_addr(std::uint16_t section) {
    const SectionTableEntry* entry = section_by_index(section);
    return entry == nullptr ? 0 : entry->ram_addr;
}

std::span<const RelocEntry> get_section_relocs(std::uint16_t section) {
    const SectionTableEntry* entry = section_by_index(section);
    if (entry == nullptr || entry->relocs == nullptr) {
        return {};
    }
    return {entry->relocs, entry->num_relocs};
}

bool find_section_function(std::uint16_t section, std::uint32_t offset, FuncEntry& out) {
    const SectionTableEntry* entry = section_by_index(section);
    return entry != nullptr && find_in(*entry, offset, out);
}

GuestFunction* get_section_function(std::uint16_t section, std::uint32_t offset) {
    FuncEntry entry;
    if (find_section_function(section, offset, entry)) {
        return entry.func;
    }
    // For this section number the offset is a whole guest address and serves directly as the key;
    // both bounds are included.
    if (section == address_range_section && offset >= 0x8F000000 && offset <= 0x8FFFFFFF) {
        auto& ranges = state().range_functions;
        auto it = ranges.find(offset);
        return it == ranges.end() ? nullptr : it->second;
    }
    return nullptr;
}

// `ram` is measured from the section's table address, not its loaded one: with a table address of
// 0x80100000, ram 0x80100040 looks up offset 0x40. A `ram` below the table address wraps to a huge
// offset, which find_in rejects as past the section's size.
GuestFunction* get_function_by_section_rom(std::uint32_t rom, std::int32_t ram) {
    auto& rom_map = state().rom_map;
    auto it = rom_map.find(rom);
    if (it == rom_map.end()) {
        return nullptr;
    }
    std::uint16_t index = it->second;
    return get_section_function(index, static_cast<std::uint32_t>(ram) - get_section_ram_addr(index));
}

// Loading and unloading change the elements in place, so the pointer holds until init_overlays
// assigns the vector again.
const std::int32_t* get_section_addresses() { return state().section_addresses.data(); }

std::size_t get_section_address_count() { return state().section_addresses.size(); }

// Counts table entries, not sections: a function listed at two offsets of one section counts as 2.
std::size_t count_section_entries(GuestFunction* func) {
    std::size_t count = 0;
    for (const SectionTableEntry& section : sections()) {
        for (std::size_t f = 0; f < section.num_funcs; f++) {
            count += section.funcs[f].func == func ? 1 : 0;
        }
    }
    return count;
}

// Finds the functions whose pointers appear in both the patch table and the base table. Each maps
// to its patch section and its place in that section's function list, the pair
// get_patch_section_function takes. When a pointer occurs more than once in the patch table,
// emplace keeps the first place.
std::unordered_map<GuestFunction*, std::pair<std::uint16_t, std::size_t>> get_patched_base_functions() {
    OverlayState& s = state();
    std::unordered_map<GuestFunction*, std::pair<std::uint16_t, std::size_t>> patch_functions;
    for (std::size_t p = 0; p < s.num_patch_sections; p++) {
        const SectionTableEntry& patch = s.patch_sections[p];
        for (std::size_t f = 0; f < patch.num_funcs; f++) {
            patch_functions.emplace(patch.funcs[f].func, std::pair{static_cast<std::uint16_t>(p), f});
        }
    }
    std::unordered_map<GuestFunction*, std::pair<std::uint16_t, std::size_t>> result;
    for (const SectionTableEntry& section : sections()) {
        for (std::size_t f = 0; f < section.num_funcs; f++) {
            auto it = patch_functions.find(section.funcs[f].func);
            if (it != patch_functions.end()) {
                result.emplace(it->first, it->second);
            }
        }
    }
    return result;
}

std::int32_t get_patch_section_vram(std::uint16_t section) {
    OverlayState& s = state();
    return section < s.num_patch_sections ? static_cast<std::int32_t>(s.patch_sections[section].ram_addr) : -1;
}

// The 64-bit result keeps -1 apart from every 32-bit ROM address: 0xFFFFFFFF would come back as
// 4294967295.
std::int64_t get_patch_section_rom(std::uint16_t section) {
    OverlayState& s = state();
    return section < s.num_patch_sections ? std::int64_t{s.patch_sections[section].rom_addr} : -1;
}

// `function` is a place in the section's list, whereas find_patch_section_function takes a byte
// offset.
const FuncEntry* get_patch_section_function(std::uint16_t section, std::size_t function) {
    OverlayState& s = state();
    if (section >= s.num_patch_sections || function >= s.patch_sections[section].num_funcs) {
        return nullptr;
    }
    return &s.patch_sections[section].funcs[function];
}

bool find_patch_section_function(std::uint16_t section, std::uint32_t offset, FuncEntry& out) {
    OverlayState& s = state();
    return section < s.num_patch_sections && find_in(s.patch_sections[section], offset, out);
}

std::span<const RelocEntry> get_patch_section_relocs(std::uint16_t section) {
    OverlayState& s = state();
    if (section >= s.num_patch_sections || s.patch_sections[section].relocs == nullptr) {
        return {};
    }
    return {s.patch_sections[section].relocs, s.patch_sections[section].num_relocs};
}

std::span<const std::uint8_t> get_patch_data() { return state().patch_data; }

// emplace does not overwrite, so the first function registered under a name stays and later ones
// are ignored.
void register_base_export(const std::string& name, GuestFunction* func) { state().exports.emplace(name, func); }

void register_base_export_with_mod(const std::string& name, GuestFunctionWithMod* func) {
    state().exports_with_mod.emplace(name, func);
}

GuestFunction* get_base_export(const std::string& name) {
    auto it = state().exports.find(name);
    return it == state().exports.end() ? nullptr : it->second;
}

GuestFunctionWithMod* get_base_export_with_mod(const std::string& name) {
    auto it = state().exports_with_mod.find(name);
    return it == state().exports_with_mod.end() ? nullptr : it->second;
}

// The result is the number stored for the name, or -1 when the name is unknown.
std::int32_t get_base_event_index(const std::string& name) {
    auto it = state().events.find(name);
    return it == state().events.end() ? -1 : it->second;
}

std::size_t num_base_events() { return state().events.size(); }

} // namespace overlays
} // namespace tarnix
