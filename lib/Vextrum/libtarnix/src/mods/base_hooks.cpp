// Translating hooked base-game functions again and patching their host functions.

#include "base_hooks.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_set>

#include "host_patch.h"
#include "mod_code_handles.h"
#include "tarnix/overlays.h"

namespace tarnix::mods {

namespace {

ModLoadFailure hook_failure(CodeModLoadError error, std::uint32_t section_rom, std::uint32_t vram) {
    char place[64];
    std::snprintf(place, sizeof(place), "section: 0x%" PRIx32 " func: 0x%08" PRIx32, section_rom, vram);
    return {{}, ModLoadError::CodeLoadFailed, code_mod_load_error_to_string(error) + ":" + place};
}

ModLoadFailure internal_failure() {
    return {{}, ModLoadError::CodeLoadFailed, code_mod_load_error_to_string(CodeModLoadError::InternalError)};
}

} // namespace

std::vector<ModLoadFailure> collect_hooked_functions(
    const std::vector<BaseHook>& hooks, const std::unordered_map<std::uint32_t, std::uint16_t>& rom_map,
    const std::unordered_map<GuestFunction*, std::pair<std::uint16_t, std::size_t>>& patched, HookedFunctionSet& set) {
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
            auto found = rom_map.find(hook.section_rom);
            if (found == rom_map.end()) {
                return {hook_failure(CodeModLoadError::InvalidHook, hook.section_rom, hook.function_vram)};
            }
            section_index = found->second;
            section_ram = overlays::get_section_ram_addr(section_index);
            relocs = overlays::get_section_relocs(section_index);
            reloc_scan = 0;
            set.sections.push_back({hook.section_rom, section_ram, section_index, set.functions.size(),
                                    set.relocs.size(), !relocs.empty()});
        }
        if (new_section || hook.function_vram != previous->function_vram) {
            overlays::FuncEntry entry{};
            if (!overlays::find_section_function(section_index, hook.function_vram - section_ram, entry)) {
                return {hook_failure(CodeModLoadError::InvalidHook, hook.section_rom, hook.function_vram)};
            }
            // No MIPS code (a native stand-in), or one host function behind two
            // entries, where a patch would hook both.
            if (entry.rom_size == 0 || entry.rom_size % 4 != 0 || !hosts.insert(entry.func).second) {
                return {hook_failure(CodeModLoadError::CannotBeHooked, hook.section_rom, hook.function_vram)};
            }
            auto patch = patched.find(entry.func);
            function_patched = patch != patched.end();
            if (function_patched) {
                patch_place = patch->second;
            } else {
                set.functions.push_back({entry.offset, entry.rom_size});
                set.host_functions.push_back(entry.func);
                while (reloc_scan < relocs.size() && relocs[reloc_scan].offset < entry.offset) {
                    reloc_scan++;
                }
                while (reloc_scan < relocs.size() && relocs[reloc_scan].offset < entry.offset + entry.rom_size) {
                    const overlays::RelocEntry& r = relocs[reloc_scan++];
                    set.relocs.push_back({r.offset, r.target_section, r.target_section_offset, r.type});
                }
            }
        }
        if (function_patched) {
            set.patched_hooks.push_back({patch_place.first, patch_place.second, hook.at_return, hook.slot});
        } else {
            (hook.at_return ? set.return_hooks : set.entry_hooks)[set.functions.size() - 1] = hook.slot;
        }
        previous = &hook;
    }
    return {};
}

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
            reloc.symbol_index = r.target_section == Hexfold::kSectionEvent ? r.target_offset : 0;
            reloc.target_section = static_cast<std::uint16_t>(r.target_section);
            reloc.type = r.type;
            reloc.reference = true;
            section.relocs.push_back(reloc);
        }
    }
}

std::vector<ModLoadFailure> ModManager::hook_base_functions(
    const std::vector<BaseHook>& hooks, const std::unordered_map<std::uint32_t, std::uint16_t>& rom_map,
    const std::unordered_map<GuestFunction*, std::pair<std::uint16_t, std::size_t>>& patched,
    std::span<const std::uint8_t> base_image) {
    HookedFunctionSet set;
    std::vector<ModLoadFailure> failures = collect_hooked_functions(hooks, rom_map, patched, set);
    if (!failures.empty()) {
        return failures;
    }
    if (!set.patched_hooks.empty()) {
        // Hooks on functions that the program's own patch code replaced are
        // not translated by this build.
        return {internal_failure()};
    }
    if (set.functions.empty()) {
        return {};
    }
    for (std::size_t s = 0; s < set.sections.size(); s++) {
        const std::size_t end = s + 1 < set.sections.size() ? set.sections[s + 1].first_function : set.functions.size();
        for (std::size_t g = set.sections[s].first_function; g < end; g++) {
            if (std::uint64_t{set.sections[s].rom} + set.functions[g].offset + set.functions[g].size > base_image.size()) {
                return {hook_failure(CodeModLoadError::CannotBeHooked, set.sections[s].rom,
                                     set.sections[s].ram + set.functions[g].offset)};
            }
        }
    }

    Hexfold::SymbolContext context;
    build_hooked_function_context(context, set, base_image);
    context.all_sections_relocatable = true;
    context.lookup_unresolved_calls = true;
    std::vector<std::uint16_t> base_sections;
    for (const HookedFunctionSet::Section& section : set.sections) {
        base_sections.push_back(section.index);
    }
    auto handle = std::make_unique<LiveTarnixilerCodeHandle>(context, runtime_code_handle_inputs(0), set.entry_hooks,
                                                             set.return_hooks, std::move(base_sections), true);
    std::string text;
    if (!handle->is_valid() || handle->populate_reference_symbols(context, text) != CodeModLoadError::Good ||
        !handle->finish_linking()) {
        return {internal_failure()};
    }
    // The functions must stop jumping into the earlier code before it goes.
    if (!base_hook_patches_->restore_all()) {
        return {internal_failure()};
    }
    base_hook_code_.reset();
    for (std::size_t i = 0; i < set.host_functions.size(); i++) {
        if (!base_hook_patches_->patch(reinterpret_cast<void*>(set.host_functions[i]),
                                       reinterpret_cast<const void*>(handle->get_function_handle(i)), {})) {
            base_hook_patches_->restore_all();
            return {internal_failure()};
        }
    }
    base_hook_code_ = std::move(handle);
    return {};
}

} // namespace tarnix::mods
