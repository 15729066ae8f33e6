// Linking a placed code mod with the base game and the other mods: imports,
// event callbacks, hooks, its section addresses and base functions it replaces.

#include <cinttypes>
#include <cstdio>
#include <sstream>

#include "host_patch.h"
#include "mod_hooks.h"
#include "tarnix/error_report.h"
#include "mods/mod_manager.h"
#include "tarnix/overlays.h"

namespace tarnix::mods {

namespace {

// Binds one placed code mod to the functions, events and hook slots it names. link_mod_code
// resolves imports first, then registers callbacks and hooks, sets section addresses, redirects
// replaced base functions and finishes the mod's handle. It stops at the first error and leaves in
// `text` what the message needs. It relies on load_mods having created the handles of all code
// mods and sized the event and hook tables. What was registered before an error stays until
// unload_mods clears it.
std::string place_text(std::uint32_t section_rom, std::uint32_t vram) {
    char text[64];
    std::snprintf(text, sizeof(text), "section: 0x%" PRIx32 " func: 0x%08" PRIx32, section_rom, vram);
    return text;
}

// The stub of an import from an optional dependency that is not installed:
// only calling it is an error.
void unmet_dependency_handler(std::uint8_t*, RegisterContext*, std::uint64_t argument) {
    // The argument packs two indices, the mod in the low 32 bits and the import in the high 32:
    // import 3 of mod 5 arrives as 0x0000000300000005. link_mod_code builds it the same way, so
    // both must change together.
    const std::size_t mod_index = static_cast<std::uint32_t>(argument);
    const std::size_t import_index = static_cast<std::size_t>(argument >> 32);
    // Names are looked up only when the stub is called, since the trampoline carries nothing but
    // the packed number.
    const std::string name = get_mod_display_name(mod_index);
    const auto [function, dependency] = get_import_info(mod_index, import_index);
    report_error("Fatal error in mod \"" + name + "\": Called function \"" + function +
                 "\" in unmet optional dependency \"" + dependency + "\".\n");
    fatal_exit("lib/Vextrum/libtarnix/src/mods", __LINE__, "unmet_dependency_handler", 1);
}

} // namespace

// `patched` holds the base functions that are already patched apart from mods, and `mod_index` is
// the position in opened_mods_. Nothing is rolled back here on an error return, so a caller must
// unload after a failure.
CodeModLoadError ModManager::link_mod_code(
    OpenedMod& mod, std::size_t mod_index,
    const std::unordered_map<GuestFunction*, std::pair<std::uint16_t, std::size_t>>& patched, std::string& text) {
    const Hexfold::SymbolContext& context = *mod.symbol_context;
    ModCodeHandle& handle = *mod.code_handle;

    CodeModLoadError error = handle.populate_reference_symbols(context, text);
    if (error != CodeModLoadError::Good) {
        return error;
    }

    // A trampoline gives a three-argument function the two-argument shape of a GuestFunction by
    // supplying the fixed argument itself. hook_trampolines_ owns it until unload_mods releases
    // it, which must come after the last possible call. The entry is read before the move, and a
    // null entry means creation failed and nothing is stored.
    auto add_trampoline = [&](Hexfold::HookTarget* target, std::uint64_t argument) -> GuestFunction* {
        Hexfold::HookTrampoline trampoline = Hexfold::create_hook_trampoline(target, argument);
        GuestFunction* entry = trampoline.entry;
        if (entry != nullptr) {
            hook_trampolines_.push_back(std::move(trampoline));
        }
        return entry;
    };
    // Null means the mod is not part of this load; each caller then decides whether that is
    // allowed. The pointer goes into opened_mods_, so that vector must not change while linking.
    auto loaded_mod = [&](const std::string& id) -> OpenedMod* {
        auto found = loaded_mods_.find(id);
        return found == loaded_mods_.end() ? nullptr : &opened_mods_[found->second];
    };

    // The position in this list is the import's identity: it selects the handle's entry to fill
    // and goes into the stub's argument.
    for (std::size_t i = 0; i < context.imports.size(); i++) {
        const Hexfold::ImportSymbol& import = context.imports[i];
        if (import.dependency_index >= context.dependencies.size()) {
            return CodeModLoadError::FailedToParseSyms;
        }
        const std::string& id = context.dependencies[import.dependency_index];
        const std::string& name = import.base.name;
        GuestFunction* function = nullptr;
        // "*" names the base game and "." the mod itself; anything else is a mod id.
        if (id == "*") {
            // A plain export wins over a mod-aware one of the same name, which is tried only when
            // the first lookup gives null.
            function = overlays::get_base_export(name);
            if (function == nullptr) {
                if (GuestFunctionWithMod* aware = overlays::get_base_export_with_mod(name)) {
                    // Same calling shape: the fixed argument is the mod index.
                    function = add_trampoline(reinterpret_cast<Hexfold::HookTarget*>(aware), mod_index);
                    if (function == nullptr) {
                        return CodeModLoadError::InternalError;
                    }
                }
            }
        } else if (id == ".") {
            mod.get_export_function(name, function);
        } else if (OpenedMod* other = loaded_mod(id)) {
            other->get_export_function(name, function);
        } else if (mod.manifest.dependencies_by_id.contains(id)) {
            // check_dependencies has already failed the load for a missing required dependency, so
            // one that is listed but not loaded must be optional here.
            function = add_trampoline(&unmet_dependency_handler, (std::uint64_t{i} << 32) | mod_index);
            if (function == nullptr) {
                return CodeModLoadError::InternalError;
            }
        } else {
            text = "Failed to find import dependency while loading code: " + id;
            return CodeModLoadError::InternalError;
        }
        // One test covers the base, own and other-mod lookups: `function` starts as null, and a
        // lookup that finds nothing leaves nothing to bind.
        if (function == nullptr) {
            text = id + ":" + name;
            return CodeModLoadError::InvalidImport;
        }
        handle.set_imported_function(i, function);
    }

    for (const Hexfold::Callback& callback : context.callbacks) {
        if (callback.dependency_event_index >= context.dependency_events.size()) {
            return CodeModLoadError::FailedToParseSyms;
        }
        const Hexfold::DependencyEvent& event = context.dependency_events[callback.dependency_event_index];
        if (event.dependency_index >= context.dependencies.size()) {
            return CodeModLoadError::FailedToParseSyms;
        }
        const std::string& id = context.dependencies[event.dependency_index];
        GuestFunction* function = handle.get_function_handle(callback.function_index);
        bool found = false;
        std::size_t global = 0;
        if (id == "*") {
            const std::int32_t base = overlays::get_base_event_index(event.event_name);
            // A negative index means an unknown event. Its cast gives a huge number, but `found`
            // is then false and stops its use below.
            found = base >= 0;
            global = static_cast<std::size_t>(base);
        } else if (id == ".") {
            found = mod.get_global_event_index(event.event_name, global);
        } else if (OpenedMod* other = loaded_mod(id)) {
            found = other->get_global_event_index(event.event_name, global);
        } else {
            auto dependency = mod.manifest.dependencies_by_id.find(id);
            if (dependency != mod.manifest.dependencies_by_id.end() &&
                mod.manifest.dependencies[dependency->second].optional) {
                // Without the optional mod there is no event to wait for, so the callback is
                // dropped. An import needs a stub instead, because the mod's code may still call
                // it.
                continue;
            }
            text = "Failed to find callback dependency while loading code: " + id;
            return CodeModLoadError::InternalError;
        }
        // The index is also held against the table size, as the table was sized before linking and
        // does not grow here.
        if (!found || function == nullptr || global >= num_events_registered()) {
            text = id + ":" + event.event_name;
            return CodeModLoadError::InvalidCallbackEvent;
        }
        add_event_callback(global, mod_index, function);
    }

    for (const Hexfold::FunctionPatch& hook : context.hooks) {
        // Section, address and the at-return bit form the key, so mods hooking the same side of
        // the same function share one slot, while its entry and return have separate slots.
        auto definition = hook_definitions_.find({hook.original_section_vrom, hook.original_vram, (hook.flags & 1) != 0});
        GuestFunction* function = handle.get_function_handle(hook.function_index);
        if (definition == hook_definitions_.end() || definition->second >= num_hook_slots() || function == nullptr) {
            text = "Failed to register hook";
            return CodeModLoadError::InternalError;
        }
        add_hook(definition->second, mod_index, function);
    }

    // Stops at the shorter list, so a section without a load address gets none set.
    for (std::size_t i = 0; i < context.sections.size() && i < mod.section_load_addresses.size(); i++) {
        handle.set_local_section_address(i, mod.section_load_addresses[i]);
    }

    for (const Hexfold::FunctionPatch& replacement : context.replacements) {
        GuestFunction* base = overlays::get_function_by_section_rom(
            replacement.original_section_vrom, static_cast<std::int32_t>(replacement.original_vram));
        // A host function behind two entries would be replaced for both.
        if (base == nullptr || overlays::count_section_entries(base) > 1) {
            text = place_text(replacement.original_section_vrom, replacement.original_vram);
            return CodeModLoadError::InvalidFunctionReplacement;
        }
        // Bit 0 of the flags lets a replacement take over a function in `patched`; without it the
        // load fails. The bit does not help against another mod, which the next check refuses.
        if ((replacement.flags & 1) == 0 && patched.contains(base)) {
            text = place_text(replacement.original_section_vrom, replacement.original_vram);
            return CodeModLoadError::BaseTarnixConflict;
        }
        // The mod linked first keeps the function. A later one fails, with the earlier mod's id as
        // the detail.
        for (const HostPatch& earlier : patched_functions_->patches()) {
            if (earlier.function == reinterpret_cast<void*>(base)) {
                text = earlier.mod_id;
                return CodeModLoadError::ModConflict;
            }
        }
        GuestFunction* target = handle.get_function_handle(replacement.function_index);
        if (target == nullptr) {
            return CodeModLoadError::InternalError;
        }
        // A page that cannot be made writable fails the load instead of crashing it.
        if (!patched_functions_->patch(reinterpret_cast<void*>(base), reinterpret_cast<const void*>(target),
                                       mod.manifest.mod_id)) {
            text = "mprotect failed";
            return CodeModLoadError::InternalError;
        }
    }

    // Comes last, when the handle has its reference symbols, imports and section addresses.
    if (!handle.finish_linking()) {
        return CodeModLoadError::InternalError;
    }
    return CodeModLoadError::Good;
}

} // namespace tarnix::mods
