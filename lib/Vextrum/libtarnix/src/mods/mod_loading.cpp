// Loading the enabled mods of a starting game: selection, the ROM patch, the
// dependency check, and the code stages; undoing a load that failed.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <span>

#include "base_hooks.h"
#include "bps_patch.h"
#include "host_patch.h"
#include "mod_hooks.h"
#include "platform/log.h"
#include "mods/mod_manager.h"
#include "tarnix/overlays.h"

namespace tarnix::mods {

namespace {

// Takes a starting game from its list of opened mods to linked, hooked code in emulated RAM.
// load_mods selects the mods, applies at most one ROM patch, checks dependencies, then places,
// prepares and links the code and hooks the base functions. Failures are gathered within a stage,
// so several mods can be reported at once, but the next stage begins only if there were none. A
// failed stage goes through unload_mods, which restores patched functions and empties the tables.
std::string numbers(const Version& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
}

} // namespace

// Looks dependencies up in loaded_mods_, so it gives right answers only after the whole selection
// has been entered there. A mod that lists any dependency, optional ones included, can no longer
// be toggled at run time.
void ModManager::check_dependencies(OpenedMod& mod, std::vector<std::pair<ModLoadError, std::string>>& failures) {
    failures.clear();
    if (!mod.manifest.dependencies.empty()) {
        mod.runtime_toggleable = false;
    }
    for (const Dependency& dependency : mod.manifest.dependencies) {
        if (dependency.optional) {
            continue;
        }
        auto loaded = loaded_mods_.find(dependency.mod_id);
        if (loaded == loaded_mods_.end()) {
            failures.emplace_back(ModLoadError::MissingDependency, dependency.mod_id);
            continue;
        }
        OpenedMod& present = opened_mods_[loaded->second];
        // The listed version is a minimum: 1.2.0 is met by 1.3.0 but not by 1.1.9.
        if (version_lower(present.manifest.version, dependency.version)) {
            failures.emplace_back(ModLoadError::WrongDependencyVersion,
                                  "requires mod \"" + dependency.mod_id + "\" " + numbers(dependency.version) +
                                      ", got " + numbers(present.manifest.version));
        }
        // Switching off a mod that another one needs would break the other, so it is fixed for
        // this run as well.
        present.runtime_toggleable = false;
    }
}

// Also serves as the undo of a partly finished load, so each step must cope with tables that are
// empty or half filled.
void ModManager::unload_mods() {
    // Functions must stop jumping into code that a later load frees.
    const bool replacements_restored = patched_functions_->restore_all();
    // Each result is kept in its own variable, so a failure in one set does not keep the others
    // from being restored.
    const bool hooks_restored = base_hook_patches_->restore_all();
    const bool patch_hooks_restored = patch_hook_patches_->restore_all();
    if (!replacements_restored || !hooks_restored || !patch_hooks_restored) {
        platform::log_error("Failed to restore a patched function");
    }
    loaded_mods_.clear();
    hook_definitions_.clear();
    processed_hooks_.clear();
    // Released only after the patched functions are restored, because code reached through them
    // may jump to a trampoline.
    for (Hexfold::HookTrampoline& trampoline : hook_trampolines_) {
        trampoline.release();
    }
    hook_trampolines_.clear();
    clear_hook_slots();
    clear_event_table();
    num_events_ = overlays::num_base_events();
    loaded_game_index_ = no_index;
}

// An empty list means success, and also that mods were loaded already. `ram_used` receives the
// bytes taken from `load_address` upwards.
std::vector<ModLoadFailure> ModManager::load_mods(const GameDefinition& game, const std::string& game_mode,
                                                  std::uint8_t* rdram, std::uint32_t load_address,
                                                  std::uint32_t& ram_used) {
    ram_used = 0;
    // The boundary of the load: whatever a stage throws becomes a failure of
    // the load, never an escape into the game start.
    try {
        num_events_ = overlays::num_base_events();
        code_mods_.clear();

        // The code image hooks are translated from: the game's code as it was
        // before any ROM patch, since the translated functions are that code.
        // It must outlive the patch, which replaces the cart ROM below.
        std::vector<std::uint8_t> decompressed;
        // Without a decompression routine the image stays empty, and load_mod_code is told below
        // that there is no code image.
        if (game.is_compressed == 1 && game.decompression_routine != nullptr) {
            decompressed = game.decompression_routine(rom_access_.get_rom());
        }
        std::vector<std::uint8_t> unpatched_rom;

        // An unknown game returns directly, as nothing has been selected or patched yet.
        auto game_index = mod_game_ids_.find(game.mod_game_id);
        if (game_index == mod_game_ids_.end()) {
            return {{game.mod_game_id, ModLoadError::InvalidGame, {}}};
        }
        if (mods_loaded()) {
            std::printf("Mods already loaded!\n");
            return {};
        }

        std::vector<ModLoadFailure> failures;
        // Unloads before handing the list over, so each failing stage leaves through the same
        // cleanup.
        auto fail = [&]() {
            unload_mods();
            return std::move(failures);
        };

        std::vector<std::size_t> selection;
        for (std::size_t i = 0; i < opened_mods_.size(); i++) {
            OpenedMod& mod = opened_mods_[i];
            const std::string& id = mod.manifest.mod_id;
            const auto& games = mod.mod_game_indices;
            // A mod is skipped if it is for another game, is neither enabled nor auto-enabled, or
            // is a custom game mode other than the chosen one. A mode mod thus needs both to be
            // enabled and to match `game_mode` by its id.
            if (std::find(games.begin(), games.end(), game_index->second) == games.end() ||
                !(enabled_mods_.contains(id) || auto_enabled_mods_.contains(id)) ||
                (mod.manifest.custom_gamemode && game_mode != id)) {
                continue;
            }
            selection.push_back(i);
            // Entered before the check and regardless of its result; a failure clears the map
            // again through unload_mods.
            loaded_mods_.emplace(id, i);
            std::printf("Loading mod %s\n", id.c_str());
            std::string text;
            ModLoadError error = check_mod(mod, text);
            if (error != ModLoadError::Good) {
                failures.push_back({id, error, text});
            }
        }
        if (!failures.empty()) {
            return fail();
        }

        // Two patches made for the same original ROM cannot be applied one after the other. The
        // first patching mod in opened order is kept as the reference, and each further one is
        // reported against it.
        const OpenedMod* patch_mod = nullptr;
        for (std::size_t i : selection) {
            const OpenedMod& mod = opened_mods_[i];
            const auto& types = mod.mod_content_types;
            if (std::find(types.begin(), types.end(), patch_content_type_) == types.end()) {
                continue;
            }
            if (patch_mod == nullptr) {
                patch_mod = &mod;
            } else {
                failures.push_back({mod.manifest.mod_id, ModLoadError::RomPatchConflict,
                                    "conflicts with " + patch_mod->manifest.display_name});
            }
        }
        if (!failures.empty()) {
            return fail();
        }

        if (patch_mod != nullptr) {
            bool found = false;
            std::vector<std::uint8_t> patch = patch_mod->manifest.file_handle->read_file("patch.bps", found);
            std::vector<std::uint8_t> patched;
            if (!found) {
                failures.push_back({patch_mod->manifest.mod_id, ModLoadError::InvalidRomPatch, "Internal error"});
            } else if (apply_bps_patch(rom_access_.get_rom(), patch, patched) != 0) {
                failures.push_back({patch_mod->manifest.mod_id, ModLoadError::InvalidRomPatch, {}});
            } else {
                // Copied before set_rom replaces the bytes. A compressed game needs no copy, since
                // its decompressed image was made above from the unpatched ROM.
                if (game.is_compressed != 1) {
                    const std::span<const std::uint8_t> rom = rom_access_.get_rom();
                    unpatched_rom.assign(rom.begin(), rom.end());
                }
                rom_access_.set_rom(std::move(patched));
            }
            if (!failures.empty()) {
                return fail();
            }
        }

        // A loop of its own, because a mod may depend on one that stands later in the list.
        for (std::size_t i : selection) {
            std::vector<std::pair<ModLoadError, std::string>> found;
            check_dependencies(opened_mods_[i], found);
            for (auto& [code, details] : found) {
                failures.push_back({opened_mods_[i].manifest.mod_id, code, std::move(details)});
            }
        }
        if (!failures.empty()) {
            return fail();
        }

        // Code: placed one after another, then given handles, then linked,
        // each stage over every code mod before the next begins.
        std::span<const std::uint8_t> code_image = rom_access_.get_rom();
        // The span owns nothing, so the vectors behind it must live until hook_base_functions is
        // done. For an uncompressed game without a patch the cart ROM itself serves.
        if (game.is_compressed == 1) {
            code_image = decompressed;
        } else if (patch_mod != nullptr) {
            code_image = unpatched_rom;
        }
        const auto patched_base = overlays::get_patched_base_functions();
        auto code_failure = [&](std::size_t i, CodeModLoadError error, const std::string& text) {
            std::string details = code_mod_load_error_to_string(error);
            if (!text.empty()) {
                details += ":" + text;
            }
            failures.push_back({opened_mods_[i].manifest.mod_id, ModLoadError::CodeLoadFailed, std::move(details)});
        };
        // Indexed by position in opened_mods_, not in code_mods_, hence the size.
        std::vector<std::uint32_t> event_bases(opened_mods_.size(), 0);
        std::uint32_t address = load_address;
        for (std::size_t i : code_mods_) {
            // Read before the mod is placed, so it is the global number of the mod's first event.
            // With 10 events before it and 3 of its own, the mod starts at 10 and the next one at
            // 13.
            const auto events_before = static_cast<std::uint32_t>(num_events_);
            std::uint32_t size = 0;
            std::string text;
            const CodeModLoadError error = load_mod_code(rdram, overlays::get_section_rom_map(), opened_mods_[i],
                                                         address, !code_image.empty(), size, text);
            if (error != CodeModLoadError::Good) {
                code_failure(i, error, text);
                // Later mods are still tried, to report their errors too; the address does not
                // advance for the failed one.
                continue;
            }
            // With sizes 0x2000 and 0x1000, the second mod lies 0x2000 above `load_address` and
            // `ram_used` ends at 0x3000.
            ram_used += size;
            address += size;
            event_bases[i] = events_before;
        }
        if (!failures.empty()) {
            return fail();
        }

        // The totals are known only once every mod is placed, and linking checks its event and
        // hook indices against these sizes.
        resize_event_table(num_events_);
        resize_hook_slots(hook_definitions_.size());
        processed_hooks_.assign(hook_definitions_.size(), false);

        // All handles must exist before the first link, since a mod may import from one that comes
        // later in code_mods_.
        for (std::size_t i : code_mods_) {
            std::string text;
            const CodeModLoadError error = create_mod_code_handle(opened_mods_[i], event_bases[i], text);
            if (error != CodeModLoadError::Good) {
                code_failure(i, error, text);
            }
        }
        if (!failures.empty()) {
            return fail();
        }
        // The order of this loop also decides which of two mods replacing the same function is
        // reported as the conflict: the later one.
        for (std::size_t i : code_mods_) {
            std::string text;
            const CodeModLoadError error = link_mod_code(opened_mods_[i], i, patched_base, text);
            if (error != CodeModLoadError::Good) {
                code_failure(i, error, text);
            }
        }
        if (!failures.empty()) {
            return fail();
        }

        std::vector<BaseHook> base_hooks;
        // Every slot gets its side here, which sort_hook_slots needs. Only slots not yet marked as
        // processed are passed on to be hooked in base functions.
        for (const auto& [definition, slot] : hook_definitions_) {
            set_hook_slot_return(slot, definition.at_return);
            if (!processed_hooks_[slot]) {
                base_hooks.push_back({definition.section_rom, definition.function_vram, definition.at_return, slot});
            }
        }
        if (!base_hooks.empty()) {
            // Brings all hooks of a section together in address order, with the entry and return
            // hook of one function next to each other.
            std::sort(base_hooks.begin(), base_hooks.end(), [](const BaseHook& a, const BaseHook& b) {
                return a.section_rom != b.section_rom ? a.section_rom < b.section_rom
                                                      : a.function_vram < b.function_vram;
            });
            failures = hook_base_functions(base_hooks, overlays::get_section_rom_map(), patched_base, code_image);
            if (!failures.empty()) {
                return fail();
            }
        }

        // Sorting waits until every mod has added its callbacks and hooks, and until the return
        // slots are marked.
        sort_event_callbacks(*this);
        sort_hook_slots(*this);
        // Set as the last step, so a load that failed does not record a game.
        loaded_game_index_ = game_index->second;
        return {};
    } catch (const std::exception& e) {
        // Allocation failures and out-of-range slots from at() end here. The mod id is left empty
        // because the exception does not tell which mod caused it.
        unload_mods();
        return {{{}, ModLoadError::CodeLoadFailed,
                 code_mod_load_error_to_string(CodeModLoadError::InternalError) + ":" + e.what()}};
    } catch (...) {
        // Catches what is not a std::exception, so there is no message to add.
        unload_mods();
        return {{{}, ModLoadError::CodeLoadFailed, code_mod_load_error_to_string(CodeModLoadError::InternalError)}};
    }
}

} // namespace tarnix::mods
