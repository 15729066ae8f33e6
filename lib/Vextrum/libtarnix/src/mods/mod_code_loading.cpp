// Placing a code mod in emulated RAM and building its code handle.

#include <cstdio>
#include <system_error>

#include "hexfold/mod_symbols.h"
#include "mod_code_handles.h"
#include "mods/mod_manager.h"
#include "tarnix/mod_files.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"

namespace tarnix::mods {

namespace {

// Mods are placed from 0x81000000 and the mod heap takes what follows them up
// to the end of the accessible RAM; a layout that leaves the heap less than
// this is refused rather than placed over the end.
constexpr std::uint64_t minimum_heap_size = 1u << 20;
// Held in 64 bits so that sums near the top of the 32-bit range do not wrap. With 512 MiB
// accessible, `ram_end` is 0xA0000000.
constexpr std::uint64_t ram_start = 0x80000000u;
constexpr std::uint64_t ram_end = ram_start + rdram_accessible_size;

// The length is compared first, because the subtraction would wrap for a text shorter than the
// tail.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

// A translated export is preferred to a native one of the same name. If the code handle has no
// function for it the lookup fails at once, without trying the native exports; those are reached
// only when the name is not a translated export or there is no code handle yet.
bool OpenedMod::get_export_function(const std::string& name, GuestFunction*& function) const {
    auto exported = exported_functions.find(name);
    if (exported != exported_functions.end() && code_handle != nullptr) {
        function = code_handle->get_function_handle(exported->second);
        return function != nullptr;
    }
    auto native = native_library_exports.find(name);
    if (native != native_library_exports.end()) {
        function = native->second;
        return true;
    }
    return false;
}

// The mod's events are numbered from 0 and shifted by its base index: local event 2 with base 10
// is global event 12. The base comes from the code handle, so this fails until one exists.
bool OpenedMod::get_global_event_index(const std::string& name, std::size_t& index) const {
    auto event = event_indices.find(name);
    if (event == event_indices.end() || code_handle == nullptr) {
        return false;
    }
    index = event->second + code_handle->get_base_event_index();
    return true;
}

CodeModLoadError ModManager::load_mod_code(std::uint8_t* rdram,
                                           const std::unordered_map<std::uint32_t, std::uint16_t>& rom_map,
                                           OpenedMod& mod, std::uint32_t load_address, bool hooks_available,
                                           std::uint32_t& size, std::string& text) {
    (void)text;
    bool have_syms = false;
    bool have_binary = false;
    std::vector<std::uint8_t> syms = mod.manifest.file_handle->read_file("mod_syms.bin", have_syms);
    std::vector<std::uint8_t> binary = mod.manifest.file_handle->read_file("mod_binary.bin", have_binary);
    // Either file without the other gets its own error; when both are absent the decision is left
    // to the symbol parser.
    if (have_syms && !have_binary) {
        return CodeModLoadError::HasSymsButNoBinary;
    }
    if (!have_syms && have_binary) {
        return CodeModLoadError::HasBinaryButNoSyms;
    }
    Hexfold::SymbolContext& context = *mod.symbol_context;
    if (Hexfold::parse_mod_symbols(syms, binary, rom_map, context) != Hexfold::ModSymbolsResult::Good) {
        return CodeModLoadError::FailedToParseSyms;
    }
    // Tested before anything is written to guest RAM or added to the hook list.
    if (!hooks_available && !context.hooks.empty()) {
        return CodeModLoadError::HooksUnavailable;
    }
    context.all_sections_relocatable = true;
    context.skip_reference_addend_check = true;

    // An export index past the function table is skipped, not treated as an error. emplace keeps
    // the first entry when a name occurs twice, here and for the events below.
    for (std::size_t index : context.exported_functions) {
        if (index < context.functions.size()) {
            mod.exported_functions.emplace(context.functions[index].name, index);
        }
    }
    for (std::size_t i = 0; i < context.events.size(); i++) {
        mod.event_indices.emplace(context.events[i].name, i);
    }
    // The ids "*" and "." need no manifest entry; any other id the symbols use has to be declared
    // there.
    for (const std::string& id : context.dependencies) {
        if (id != "*" && id != "." && !mod.manifest.dependencies_by_id.contains(id)) {
            return CodeModLoadError::MissingDependencyInManifest;
        }
    }

    // Addresses in 64 bits: a section's size and bss come from the file and
    // must not wrap around into the game's own RAM.
    std::uint64_t current = load_address;
    mod.section_load_addresses.assign(context.sections.size(), 0);
    for (std::size_t i = 0; i < context.sections.size(); i++) {
        const Hexfold::Section& section = context.sections[i];
        // A section with a fixed address keeps it: nothing is copied and it takes no space in the
        // layout.
        if (section.fixed_address) {
            mod.section_load_addresses[i] = section.ram_addr;
            continue;
        }
        const std::uint64_t end = current + section.size + section.bss_size;
        // Everything is checked before the first byte of the section is written: the start of RAM,
        // room for the section plus the smallest heap, and that its bytes really lie inside the
        // binary, which the copy loop indexes unchecked.
        if (current < ram_start || end + minimum_heap_size > ram_end ||
            std::uint64_t{section.rom_addr} + section.size > binary.size()) {
            return CodeModLoadError::FailedToParseSyms;
        }
        for (std::uint32_t n = 0; n < section.size; n++) {
            write_u8(rdram, guest_address(static_cast<std::uint32_t>(current + n)), binary[section.rom_addr + n]);
        }
        // The bss follows the section's bytes directly and has no data in the file, so it is
        // cleared here; the RAM may hold anything before.
        for (std::uint32_t n = 0; n < section.bss_size; n++) {
            write_u8(rdram, guest_address(static_cast<std::uint32_t>(current + section.size + n)), 0);
        }
        mod.section_load_addresses[i] = static_cast<std::uint32_t>(current);
        // Rounds up to 16 bytes and leaves a gap of 1024: an end of 0x81001334 becomes 0x81001340,
        // and the next section starts at 0x81001740.
        current = ((end + 15) & ~std::uint64_t{15}) + 1024;
        // The gap after the last section counts as well, so the heap's minimum is tested again
        // with it.
        if (current + minimum_heap_size > ram_end) {
            return CodeModLoadError::FailedToParseSyms;
        }
    }

    // A second pass, since a word may point into a later section whose address is known only after
    // all are placed.
    for (std::size_t i = 0; i < context.sections.size(); i++) {
        const Hexfold::Section& section = context.sections[i];
        for (const Hexfold::Reloc& reloc : section.relocs) {
            // Only full 32-bit address words that point within the mod are adjusted in RAM.
            if (reloc.type != Hexfold::kRelocMips32 || reloc.reference) {
                continue;
            }
            if (reloc.target_section >= context.sections.size()) {
                return CodeModLoadError::FailedToParseSyms;
            }
            // The word must lie in the bytes this section placed.
            const std::uint64_t offset = std::uint64_t{reloc.address} - section.ram_addr;
            // An address below the section makes `offset` wrap, and adding 4 could bring it back
            // to a small number: 2 bytes below gives 2 in the end. The first test refuses that
            // case. Sections with a fixed address are refused because none of their bytes were
            // placed.
            if (reloc.address < section.ram_addr || offset + 4 > section.size || section.fixed_address) {
                return CodeModLoadError::FailedToParseSyms;
            }
            const Hexfold::Section& target = context.sections[reloc.target_section];
            const gpr word = guest_address(static_cast<std::uint32_t>(mod.section_load_addresses[i] + offset));
            // Adds the distance the target section moved. A word 0x80801010 into a section linked
            // at 0x80801000 and placed at 0x81000000 becomes 0x81000010. The unsigned arithmetic
            // also works for a section that moved down, and a target with a fixed address adds 0.
            write_u32(rdram, word,
                      read_u32(rdram, word) + (mod.section_load_addresses[reloc.target_section] - target.ram_addr));
        }
    }

    // Includes the rounding and the last gap, so `load_address + size` is the first address free
    // for what comes next.
    size = static_cast<std::uint32_t>(current - load_address);
    // The manager's event count and hook list change only here, after the last check, so a refused
    // mod adds nothing to them.
    num_events_ += context.events.size();
    for (const Hexfold::FunctionPatch& hook : context.hooks) {
        // Bit 0 of the flags tells a hook at the return from one at the entry. A new definition
        // gets the next number, starting at 0; when one is already present emplace changes
        // nothing, so several hooks on the same spot share a number.
        const HookDefinition definition{hook.original_section_vrom, hook.original_vram, (hook.flags & 1) != 0};
        hook_definitions_.emplace(definition, hook_definitions_.size());
    }
    context.code_image.insert(context.code_image.end(), binary.begin(), binary.end());
    return CodeModLoadError::Good;
}

// Finds hooks through `hook_definitions_`, so load_mod_code has to have run for the mods that hook
// before a handle is made for a mod that replaces the hooked function.
CodeModLoadError ModManager::create_mod_code_handle(OpenedMod& mod, std::uint32_t base_event_index,
                                                    std::string& text) {
    const Hexfold::SymbolContext& context = *mod.symbol_context;
    std::unordered_map<std::size_t, std::uint64_t> entry_hooks;
    std::unordered_map<std::size_t, std::uint64_t> return_hooks;
    for (const Hexfold::FunctionPatch& replacement : context.replacements) {
        // A hook on a base function this mod replaces has to run in the replacement, so it is
        // attached to the replacing function's index. Entry and return are separate definitions,
        // and one function can have both.
        for (bool at_return : {false, true}) {
            auto found = hook_definitions_.find({replacement.original_section_vrom, replacement.original_vram, at_return});
            if (found == hook_definitions_.end()) {
                continue;
            }
            (at_return ? return_hooks : entry_hooks)[replacement.function_index] = found->second;
            // Marks the hook as taken care of by this mod's code. The list is sized elsewhere,
            // hence the bound.
            if (found->second < processed_hooks_.size()) {
                processed_hooks_[found->second] = true;
            }
        }
    }
    const ModCodeHandleInputs inputs = runtime_code_handle_inputs(base_event_index);

    const std::string file_name = mod.manifest.mod_root_path.filename().string();
    const std::string offline_suffix = ".offline.nrm";
    if (file_name.size() > offline_suffix.size() - 1 && ends_with(file_name, offline_suffix)) {
        // Hook calls are put in during live translation; a prebuilt library has no place for them,
        // so a hooked replacement in one is refused.
        if (!entry_hooks.empty() || !return_hooks.empty()) {
            return CodeModLoadError::OfflineModHooked;
        }
        std::filesystem::path library = mod.manifest.mod_root_path;
        // Only the last extension is replaced, so "foo.offline.nrm" leads to "foo.offline"
        // followed by the platform's library suffix.
        library.replace_extension(native_library_suffix);
        // Dropping the old handle first means that a failure below leaves the mod with no handle
        // instead of a stale one.
        mod.code_handle.reset();
        auto handle = std::make_unique<DynamicLibraryCodeHandle>(library, context, inputs);
        if (!handle->is_valid()) {
            text = library.string();
            return CodeModLoadError::FailedToLoadOfflineLibrary;
        }
        std::string version;
        // Asked only after is_valid(), so a library that lacks a symbol is reported as failing to
        // load, whatever its version. For version 3 the text ends in ":3".
        const CodeModLoadError api = check_api_version(handle->get_api_version(), version);
        if (api != CodeModLoadError::Good) {
            text = library.filename().string();
            if (api == CodeModLoadError::UnsupportedApiVersion) {
                text += ":" + version;
            }
            return api;
        }
        mod.code_handle = std::move(handle);
    } else {
        // The empty index list and `false` mark this as a mod's own code, addressed through its
        // local section table.
        auto handle = std::make_unique<LiveGeneratorCodeHandle>(context, inputs, entry_hooks, return_hooks,
                                                                 std::vector<std::uint16_t>{}, false);
        if (!handle->is_valid()) {
            text.clear();
            return CodeModLoadError::FailedToTranslate;
        }
        mod.code_handle = std::move(handle);
    }

    // Done before the function table is touched, so a library that fails to load stops the mod
    // while none of its functions are registered by this call.
    for (const NativeLibrary& library : mod.manifest.native_libraries) {
        const CodeModLoadError error = load_native_library(mod, library, text);
        if (error != CodeModLoadError::Good) {
            return error;
        }
    }

    for (std::size_t i = 0; i < context.functions.size(); i++) {
        const Hexfold::Function& function = context.functions[i];
        if (function.section_index >= context.sections.size()) {
            return CodeModLoadError::FailedToParseSyms;
        }
        const Hexfold::Section& section = context.sections[function.section_index];
        // Moves the linked address along with its section: 0x80801020 in a section linked at
        // 0x80801000 and loaded at 0x81000000 becomes 0x81000020. The cast to a signed type below
        // makes such addresses negative, the way the guest sign-extends them.
        const std::uint32_t loaded =
            function.vram + mod.section_load_addresses[function.section_index] - section.ram_addr;
        overlays::add_loaded_function(static_cast<std::int32_t>(loaded), mod.code_handle->get_function_handle(i));
    }
    return CodeModLoadError::Good;
}

CodeModLoadError ModManager::load_native_library(OpenedMod& mod, const NativeLibrary& library, std::string& text) {
    const std::string file_name = library.name + native_library_suffix;
    // A manifest names a file next to the mod, never a path elsewhere.
    if (!is_plain_library_name(library.name)) {
        text = file_name;
        return CodeModLoadError::FailedToLoadNativeLibrary;
    }
    std::error_code ec;
    // With an absolute path the system loader opens this very file and does not search its library
    // directories for the name.
    const std::filesystem::path path =
        std::filesystem::absolute(mod.manifest.mod_root_path.parent_path() / file_name, ec);
    if (ec) {
        text = file_name;
        return CodeModLoadError::FailedToLoadNativeLibrary;
    }
    // The mod owns the entry from here on, even when opening it fails. The reference stays good
    // because nothing else is added to the list during this call.
    platform::DynamicLibrary& loaded = mod.native_libraries.emplace_back(path.string());
    // Exports are bound into linked code that nothing tracks: never unloaded.
    loaded.keep_loaded();
    if (!loaded.is_open()) {
        text = file_name + ":" + loaded.error();
        return CodeModLoadError::FailedToLoadNativeLibrary;
    }
    std::string version;
    // The version is checked before any export is looked up, since functions built for another
    // interface must not be bound.
    const CodeModLoadError api = check_api_version(declared_api_version(loaded), version);
    if (api != CodeModLoadError::Good) {
        text = api == CodeModLoadError::UnsupportedApiVersion ? file_name + ":" + version : file_name;
        return api;
    }
    for (const std::string& name : library.exports) {
        // The map covers all native libraries of the mod, so the same name in two of them is
        // refused as well as a repeat within one.
        if (mod.native_library_exports.contains(name)) {
            text = name;
            return CodeModLoadError::DuplicateExport;
        }
        void* address = loaded.symbol(name.c_str());
        if (address == nullptr) {
            text = library.name + ":" + name;
            return CodeModLoadError::FailedToFindNativeExport;
        }
        // A symbol carries no type, so the library itself has to give each export the
        // GuestFunction signature.
        mod.native_library_exports.emplace(name, reinterpret_cast<GuestFunction*>(address));
    }
    return CodeModLoadError::Good;
}

} // namespace tarnix::mods
