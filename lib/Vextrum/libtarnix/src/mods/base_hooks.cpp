// Translating hooked base-game functions again and patching their host functions.

#include "base_hooks.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "host_patch.h"
#include "mod_code_handles.h"
#include "tarnix/overlays.h"

namespace tarnix::mods {

namespace {

// The longest text is 36 characters, so 64 bytes hold it with the terminator.
ModLoadFailure hook_failure(CodeModLoadError error, std::uint32_t section_rom, std::uint32_t vram) {
    char place[64];
    std::snprintf(place, sizeof(place), "section: 0x%" PRIx32 " func: 0x%08" PRIx32, section_rom, vram);
    return {{}, ModLoadError::CodeLoadFailed, code_mod_load_error_to_string(error) + ":" + place};
}

ModLoadFailure internal_failure() {
    return {{}, ModLoadError::CodeLoadFailed, code_mod_load_error_to_string(CodeModLoadError::InternalError)};
}

} // namespace

namespace {

// Where a walk over hooked functions finds its sections: the game's own or
// the program's patch sections.
struct SectionSource {
    const std::unordered_map<std::uint32_t, std::uint16_t>& rom_map;
    std::uint32_t (*ram_addr)(std::uint16_t section);
    std::span<const overlays::RelocEntry> (*relocs)(std::uint16_t section);
    bool (*find_function)(std::uint16_t section, std::uint32_t offset, overlays::FuncEntry& out);
    // Base functions the patch code replaced; null for the patch sections.
    const std::unordered_map<GuestFunction*, std::pair<std::uint16_t, std::size_t>>* patched;
};

std::uint32_t patch_section_ram(std::uint16_t section) {
    return static_cast<std::uint32_t>(overlays::get_patch_section_vram(section));
}

// Walks the hooks once and compares each with the one before: a new section adds a section record,
// a new function adds a function record, and each hook adds its slot. This relies on the sort
// order. Out of order, a section would be recorded twice, a returning function would be refused by
// the hosts set, and relocations could be missed. The walk stops at the first hook that fails and
// leaves the set partly filled.
std::vector<ModLoadFailure> collect(const std::vector<BaseHook>& hooks, const SectionSource& source,
                                    HookedFunctionSet& set) {
    set = {};
    std::unordered_set<GuestFunction*> hosts;
    std::span<const overlays::RelocEntry> relocs;
    std::size_t reloc_scan = 0;
    const BaseHook* previous = nullptr;
    std::uint32_t section_ram = 0;
    std::uint16_t section_index = 0;
    bool function_patched = false;
    std::pair<std::uint16_t, std::size_t> patch_place;
    for (const BaseHook& hook : hooks) {
        const bool new_section = previous == nullptr || hook.section_rom != previous->section_rom;
        if (new_section) {
            auto found = source.rom_map.find(hook.section_rom);
            if (found == source.rom_map.end()) {
                return {hook_failure(CodeModLoadError::InvalidHook, hook.section_rom, hook.function_vram)};
            }
            section_index = found->second;
            section_ram = source.ram_addr(section_index);
            relocs = source.relocs(section_index);
            reloc_scan = 0;
            // The current sizes mark where this section's functions and relocations begin; they
            // end where the next section's begin. A section whose hooks all hit replaced functions
            // keeps an empty range. Only base sections with relocations are marked relocatable.
            set.sections.push_back({hook.section_rom, section_ram, section_index, set.functions.size(),
                                    set.relocs.size(), source.patched != nullptr && !relocs.empty()});
        }
        if (new_section || hook.function_vram != previous->function_vram) {
            overlays::FuncEntry entry{};
            // The lookup takes an offset from the section start: a function at 0x80001040 in a
            // section at 0x80001000 is looked up as 0x40.
            if (!source.find_function(section_index, hook.function_vram - section_ram, entry)) {
                return {hook_failure(CodeModLoadError::InvalidHook, hook.section_rom, hook.function_vram)};
            }
            // No MIPS code (a native stand-in), or one host function behind two
            // entries, where a patch would hook both.
            const bool shared = source.patched != nullptr && overlays::count_section_entries(entry.func) > 1;
            // The size must be a multiple of 4, as the code is later split into 4-byte words. The
            // insert fails when another hooked function already has this host function; further
            // hooks of the same function do not come through here again.
            if (entry.rom_size == 0 || entry.rom_size % 4 != 0 || shared || !hosts.insert(entry.func).second) {
                return {hook_failure(CodeModLoadError::CannotBeHooked, hook.section_rom, hook.function_vram)};
            }
            function_patched = false;
            // A replaced function gets no function record. Its place in the patch sections is kept
            // for each of its hooks, and hook_base_functions handles those in a second pass.
            if (source.patched != nullptr) {
                if (auto patch = source.patched->find(entry.func); patch != source.patched->end()) {
                    function_patched = true;
                    patch_place = patch->second;
                }
            }
            if (!function_patched) {
                set.functions.push_back({entry.offset, entry.rom_size});
                set.host_functions.push_back(entry.func);
                // The scan only moves forward, so the relocations must be sorted by offset too.
                // For a function at offset 0x40 with size 0x20, entries below 0x40 are skipped,
                // those up to 0x5F are taken, and one at 0x60 is left for the next function.
                while (reloc_scan < relocs.size() && relocs[reloc_scan].offset < entry.offset) {
                    reloc_scan++;
                }
                while (reloc_scan < relocs.size() && relocs[reloc_scan].offset < entry.offset + entry.rom_size) {
                    const overlays::RelocEntry& r = relocs[reloc_scan++];
                    set.relocs.push_back({r.offset, r.target_section, r.target_section_offset, r.type});
                }
            }
        }
        // An unreplaced function is the last one recorded, hence size() - 1 as the key. Entry and
        // return hooks have a map each, so a function can carry one slot of either kind.
        if (function_patched) {
            set.patched_hooks.push_back({patch_place.first, patch_place.second, hook.at_return, hook.slot});
        } else {
            (hook.at_return ? set.return_hooks : set.entry_hooks)[set.functions.size() - 1] = hook.slot;
        }
        previous = &hook;
    }
    return {};
}

} // namespace

std::vector<ModLoadFailure> collect_hooked_functions(
    const std::vector<BaseHook>& hooks, const std::unordered_map<std::uint32_t, std::uint16_t>& rom_map,
    const std::unordered_map<GuestFunction*, std::pair<std::uint16_t, std::size_t>>& patched, HookedFunctionSet& set) {
    return collect(hooks,
                   {rom_map, &overlays::get_section_ram_addr, &overlays::get_section_relocs,
                    &overlays::find_section_function, &patched},
                   set);
}

std::vector<ModLoadFailure>
collect_hooked_patch_functions(const std::vector<BaseHook>& hooks,
                               const std::unordered_map<std::uint32_t, std::uint16_t>& patch_rom_map,
                               HookedFunctionSet& set) {
    // The null pointer turns off the search for replaced functions, the test for shared entries
    // and the relocatable flag.
    return collect(hooks,
                   {patch_rom_map, &patch_section_ram, &overlays::get_patch_section_relocs,
                    &overlays::find_patch_section_function, nullptr},
                   set);
}

// Keeps the numbering of the set: function g and section i have the same index in the context,
// which the hook maps and the host function list depend on. The copy of the words does not check
// bounds, so the set must have passed check_in_image for this image first.
void build_hooked_function_context(Hexfold::SymbolContext& context, const HookedFunctionSet& set,
                                   std::span<const std::uint8_t> base_image) {
    context = Hexfold::SymbolContext{};
    context.code_image.assign(base_image.begin(), base_image.end());
    context.sections.resize(set.sections.size());
    context.section_functions.resize(set.sections.size());
    context.functions.resize(set.functions.size());
    for (std::size_t i = 0; i < set.sections.size(); i++) {
        const HookedFunctionSet::Section& from = set.sections[i];
        const std::size_t functions_end =
            i + 1 < set.sections.size() ? set.sections[i + 1].first_function : set.functions.size();
        const std::size_t relocs_end = i + 1 < set.sections.size() ? set.sections[i + 1].first_reloc : set.relocs.size();
        Hexfold::Section& section = context.sections[i];
        section.rom_addr = from.rom;
        section.ram_addr = from.ram;
        section.name = "patch_section_" + std::to_string(i);
        section.bss_section_index = 0;
        section.executable = true;
        section.relocatable = from.relocatable;
        for (std::size_t g = from.first_function; g < functions_end; g++) {
            Hexfold::Function& function = context.functions[g];
            context.section_functions[i].push_back(g);
            // One offset gives both addresses: offset 0x40 with ram 0x80001000 and rom 0x1000
            // becomes vram 0x80001040 and rom 0x1040.
            function.vram = set.functions[g].offset + from.ram;
            function.rom = set.functions[g].offset + from.rom;
            function.name = "patch_function_" + std::to_string(g);
            function.section_index = static_cast<std::uint16_t>(i);
            function.words.resize(set.functions[g].size / 4);
            std::memcpy(function.words.data(), context.code_image.data() + function.rom, set.functions[g].size);
            context.functions_by_vram[function.vram].push_back(g);
        }
        for (std::size_t k = from.first_reloc; k < relocs_end; k++) {
            const HookedFunctionSet::Reloc& r = set.relocs[k];
            Hexfold::Reloc reloc;
            reloc.address = from.ram + r.offset;
            reloc.target_section_offset = r.target_offset;
            // For an event the target offset doubles as the symbol index; other relocations get 0.
            reloc.symbol_index = r.target_section == Hexfold::kSectionEvent ? r.target_offset : 0;
            reloc.target_section = static_cast<std::uint16_t>(r.target_section);
            reloc.type = r.type;
            reloc.reference = true;
            section.relocs.push_back(reloc);
        }
    }
}

std::unique_ptr<ModCodeHandle> translate_hooked_functions(const HookedFunctionSet& set,
                                                          std::span<const std::uint8_t> code_image) {
    Hexfold::SymbolContext context;
    build_hooked_function_context(context, set, code_image);
    context.all_sections_relocatable = true;
    context.lookup_unresolved_calls = true;
    std::vector<std::uint16_t> base_sections;
    // Entry i is the runtime's number for the context's section i, since the context numbers just
    // the hooked sections, from 0.
    for (const HookedFunctionSet::Section& section : set.sections) {
        base_sections.push_back(section.index);
    }
    auto handle = std::make_unique<LiveGeneratorCodeHandle>(context, runtime_code_handle_inputs(0), set.entry_hooks,
                                                             set.return_hooks, std::move(base_sections), true);
    std::string text;
    // The steps run in this order and stop at the first that fails; the handle is then destroyed
    // and the caller gets null.
    if (!handle->is_valid() || handle->populate_reference_symbols(context, text) != CodeModLoadError::Good ||
        !handle->finish_linking()) {
        return nullptr;
    }
    return handle;
}

namespace {

// The set's functions must lie inside the image they are translated from.
std::optional<ModLoadFailure> check_in_image(const HookedFunctionSet& set, std::span<const std::uint8_t> image) {
    for (std::size_t s = 0; s < set.sections.size(); s++) {
        const std::size_t end = s + 1 < set.sections.size() ? set.sections[s + 1].first_function : set.functions.size();
        for (std::size_t g = set.sections[s].first_function; g < end; g++) {
            // Summed in 64 bits so that it cannot wrap: rom 0xFFFFFFF0 plus offset 0x20 would be
            // 0x10 in 32 bits and could pass. An end equal to the image size is allowed.
            if (std::uint64_t{set.sections[s].rom} + set.functions[g].offset + set.functions[g].size > image.size()) {
                return hook_failure(CodeModLoadError::CannotBeHooked, set.sections[s].rom,
                                    set.sections[s].ram + set.functions[g].offset);
            }
        }
    }
    return std::nullopt;
}

// Puts the earlier code's patches back, then patches the set's host functions
// to jump into `handle`, which replaces `code`. On failure nothing is left
// patched and `code` is released.
bool install(const HookedFunctionSet& set, std::unique_ptr<ModCodeHandle> handle, std::unique_ptr<ModCodeHandle>& code,
             HostPatches& patches) {
    // The functions must stop jumping into the earlier code before it goes.
    const bool restored = patches.restore_all();
    code.reset();
    if (!restored) {
        return false;
    }
    // Host function i pairs with function i of the handle, as both follow the order of the set.
    for (std::size_t i = 0; i < set.host_functions.size(); i++) {
        if (!patches.patch(reinterpret_cast<void*>(set.host_functions[i]),
                           reinterpret_cast<const void*>(handle->get_function_handle(i)), {})) {
            // The handle is destroyed on return, so the patches made so far, which jump into it,
            // must be undone first.
            patches.restore_all();
            return false;
        }
    }
    code = std::move(handle);
    return true;
}

} // namespace

// Works in two passes. The first translates hooked functions from the base image; the second
// translates those that patch code replaced, from the patch data, using the hooks the first walk
// set aside. A pass goes through collection, range check, translation and install, and the first
// failure ends the whole call.
std::vector<ModLoadFailure> ModManager::hook_base_functions(
    const std::vector<BaseHook>& hooks, const std::unordered_map<std::uint32_t, std::uint16_t>& rom_map,
    const std::unordered_map<GuestFunction*, std::pair<std::uint16_t, std::size_t>>& patched,
    std::span<const std::uint8_t> base_image) {
    HookedFunctionSet set;
    std::vector<ModLoadFailure> failures = collect_hooked_functions(hooks, rom_map, patched, set);
    if (!failures.empty()) {
        return failures;
    }
    if (!set.functions.empty()) {
        if (auto outside = check_in_image(set, base_image)) {
            return {*outside};
        }
        std::unique_ptr<ModCodeHandle> handle = translate_hooked_functions(set, base_image);
        if (handle == nullptr || !install(set, std::move(handle), base_hook_code_, *base_hook_patches_)) {
            return {internal_failure()};
        }
    }
    if (set.patched_hooks.empty()) {
        return {};
    }

    // Functions that the program's patch code replaced: translated again from
    // the patch code.
    std::vector<BaseHook> patch_hooks;
    for (const HookedFunctionSet::PatchedHook& hook : set.patched_hooks) {
        const overlays::FuncEntry* function = overlays::get_patch_section_function(hook.patch_section, hook.function);
        const std::int64_t rom = overlays::get_patch_section_rom(hook.patch_section);
        if (function == nullptr || rom < 0) {
            return {internal_failure()};
        }
        // Turned back into an address, since the walk takes hooks by section rom and function
        // vram: a patch section at 0x80400000 and offset 0x80 give 0x80400080.
        patch_hooks.push_back(
            {static_cast<std::uint32_t>(rom),
             static_cast<std::uint32_t>(overlays::get_patch_section_vram(hook.patch_section)) + function->offset,
             hook.at_return, hook.slot});
    }
    // The hooks come in the order of the base functions, which need not match that of their
    // replacements, and the walk needs them sorted. Entry and return hooks of one function compare
    // equal; their order does not matter, as they fill different maps.
    std::sort(patch_hooks.begin(), patch_hooks.end(), [](const BaseHook& a, const BaseHook& b) {
        return a.section_rom != b.section_rom ? a.section_rom < b.section_rom : a.function_vram < b.function_vram;
    });
    const std::unordered_map<std::uint32_t, std::uint16_t> patch_rom_map = overlays::get_patch_section_rom_map();
    HookedFunctionSet patch_set;
    failures = collect_hooked_patch_functions(patch_hooks, patch_rom_map, patch_set);
    if (!failures.empty()) {
        return failures;
    }
    const std::span<const std::uint8_t> patch_data = overlays::get_patch_data();
    if (auto outside = check_in_image(patch_set, patch_data)) {
        return {*outside};
    }
    std::unique_ptr<ModCodeHandle> handle = translate_hooked_functions(patch_set, patch_data);
    // This pass has its own code owner and patch list, because install first restores the list it
    // is given and releases the old code; sharing those of the base pass would undo its work.
    if (handle == nullptr || !install(patch_set, std::move(handle), patch_hook_code_, *patch_hook_patches_)) {
        return {internal_failure()};
    }
    return {};
}

} // namespace tarnix::mods
