// The mod manager's registries, enabled sets, load order and queries.

#include <algorithm>

#include "host_patch.h"
#include "tarnix/game_registry.h"
#include "mods/mod_manager.h"
#include "tarnix/rom.h"
#include "platform/signal_stack.h"

namespace tarnix::mods {

namespace {

// Tracks the opened mods by their index in one vector and lets callers look them up by id, path or
// game, switch them on and off and reorder them. Registered content types are named by their
// position in a second vector, and the callbacks stored there tell each kind of content when a mod
// is enabled, disabled or moved. A change to the enabled sets, the order or the latest game mode
// is made under the state mutex, and a request is then posted to the writer thread after the mutex
// is released. Game ids, content types and container types must be registered before lookups can
// use them.
void code_mod_enabled(ModManager& manager, OpenedMod& mod) { manager.on_code_mod_enabled(mod); }

} // namespace

ModManager::ModManager(std::chrono::milliseconds quiet_period)
    : patched_functions_(std::make_unique<HostPatches>()), base_hook_patches_(std::make_unique<HostPatches>()),
      patch_hook_patches_(std::make_unique<HostPatches>()), quiet_period_(quiet_period) {
    code_content_type_ = register_content_type({"mod_syms.bin", false, code_mod_enabled, nullptr, nullptr});
    patch_content_type_ = register_content_type({"patch.bps", false, nullptr, nullptr, nullptr});
    // The empty list means every content type is accepted, so types registered later are covered
    // too.
    register_container_type("nrm", {});
    rom_access_ = {[] { return get_rom_data(); }, [](std::vector<std::uint8_t> rom) { set_rom_data(std::move(rom)); }};
    // The thread is started from the constructor body, when the queue, its mutex and the other
    // members already exist for run_config_writer to use.
    mod_config_thread_ = std::thread([this] {
        platform::add_signal_stack();
        run_config_writer();
    });
}

ModManager::~ModManager() {
    // The end request has to come before the join, which waits for the writer to return.
    // Destroying a std::thread that is still joinable would terminate the program.
    post_config_request(ModConfigQueueEnd{});
    mod_config_thread_.join();
    // Patched functions must not outlive the code they jump into.
    patched_functions_->restore_all();
    base_hook_patches_->restore_all();
    patch_hook_patches_->restore_all();
}

// The returned id is the entry's position in content_types_, and the callback loops index with it
// unchecked. Entries must therefore not be removed or moved once an id has been handed out.
ModContentTypeId ModManager::register_content_type(const ModContentType& type) {
    content_types_.push_back(type);
    return content_types_.size() - 1;
}

// Every id is checked before anything is stored, so a refused call changes nothing. The extension
// is passed without its dot and stored with one: "nrm" becomes ".nrm", while ".nrm" is refused. A
// second registration of the same extension returns false and keeps the first.
bool ModManager::register_container_type(const std::string& extension, const std::vector<ModContentTypeId>& types) {
    for (ModContentTypeId id : types) {
        if (id >= content_types_.size()) {
            return false;
        }
    }
    if (extension.find('.') != std::string::npos) {
        return false;
    }
    return container_types_.emplace("." + extension, ModContainerType{types}).second;
}

void ModManager::register_mod_game_id(const std::string& mod_game_id) {
    // The index is the number of ids registered so far, so the first id gets 0 and the second 1.
    // Repeating an id leaves its old index in place, because emplace does not overwrite.
    mod_game_ids_.emplace(mod_game_id, mod_game_ids_.size());
}

// The pointer leads into the opened_mods_ vector, so it goes stale when a mod is added or the mods
// are closed. No lock is taken here: enable_mod calls this with the state mutex held, and
// std::mutex cannot be locked twice by one thread.
OpenedMod* ModManager::find_mod(const std::string& mod_id) {
    auto it = opened_mods_by_id_.find(mod_id);
    return it == opened_mods_by_id_.end() ? nullptr : &opened_mods_[it->second];
}

const OpenedMod* ModManager::find_mod(const std::string& mod_id) const {
    auto it = opened_mods_by_id_.find(mod_id);
    return it == opened_mods_by_id_.end() ? nullptr : &opened_mods_[it->second];
}

void ModManager::call_enabled(const std::string& mod_id) {
    OpenedMod* mod = find_mod(mod_id);
    // Before a game is loaded, enabling a mod changes the sets alone, and no callback runs.
    if (mod == nullptr || !mods_loaded()) {
        return;
    }
    for (ModContentTypeId type : mod->mod_content_types) {
        if (content_types_[type].on_enabled != nullptr) {
            content_types_[type].on_enabled(*this, *mod);
        }
    }
}

// Unlike call_enabled, this does not test whether a game is loaded; enable_mod makes that test
// before calling.
void ModManager::call_disabled(OpenedMod& mod) {
    for (ModContentTypeId type : mod.mod_content_types) {
        if (content_types_[type].on_disabled != nullptr) {
            content_types_[type].on_disabled(*this, mod);
        }
    }
}

// Collects the required dependencies of a mod, direct and indirect, using a stack instead of
// recursion. An id already in the set is not followed again, which also ends the walk on cycles:
// with A needing B and B needing A, the walk from A adds B, then A, then stops. With callbacks on,
// the callbacks must not add or close mods, since the loop holds a pointer into opened_mods_.
void ModManager::dependency_walk(const std::string& start, std::unordered_set<std::string>& into, bool callbacks) {
    std::vector<std::string> stack{start};
    while (!stack.empty()) {
        std::string id = std::move(stack.back());
        stack.pop_back();
        const OpenedMod* mod = find_mod(id);
        if (mod == nullptr) {
            continue;
        }
        for (const Dependency& dependency : mod->manifest.dependencies) {
            if (dependency.optional || into.contains(dependency.mod_id) ||
                check_known_issue(dependency.mod_id, dependency.version)) {
                continue;
            }
            // The id is stored before anyone checks that such a mod is open, so the set can name
            // mods that find_mod does not know. Users of the set must allow for a null result.
            into.insert(dependency.mod_id);
            stack.push_back(dependency.mod_id);
            if (callbacks) {
                call_enabled(dependency.mod_id);
            }
        }
    }
}

void ModManager::enable_mod(const std::string& mod_id, bool enabled, bool queue_save) {
    {
        // The callbacks below run with this mutex held, so they must not call functions that lock
        // it, such as get_latest_game_mode or set_mod_index; that would deadlock.
        std::lock_guard lock(mod_state_mutex_);
        OpenedMod* mod = find_mod(mod_id);
        if (mod == nullptr) {
            return;
        }
        // While a game is loaded, a mod can be switched either way only if it is runtime
        // toggleable and belongs to that game. A refusal returns at once, so no save is queued
        // either.
        if (mods_loaded() && (!mod->runtime_toggleable ||
                              std::find(mod->mod_game_indices.begin(), mod->mod_game_indices.end(),
                                        loaded_game_index_) == mod->mod_game_indices.end())) {
            return;
        }
        if (check_known_issue(mod_id, mod->manifest.version)) {
            return;
        }
        if (enabled) {
            if (enabled_mods_.insert(mod_id).second) {
                call_enabled(mod_id);
                dependency_walk(mod_id, auto_enabled_mods_, true);
            }
        } else if (enabled_mods_.erase(mod_id) != 0) {
            if (mods_loaded()) {
                call_disabled(*mod);
            }
            // The needed set is rebuilt from the mods still enabled, because a dependency can be
            // shared. If A and B both need C, disabling A keeps C, since the walk from B finds it;
            // disabling B as well leaves C out, and it is switched off.
            std::unordered_set<std::string> still_needed;
            for (const std::string& id : enabled_mods_) {
                dependency_walk(id, still_needed, false);
            }
            if (mods_loaded()) {
                for (const std::string& id : auto_enabled_mods_) {
                    OpenedMod* dependency = find_mod(id);
                    if (!still_needed.contains(id) && dependency != nullptr) {
                        call_disabled(*dependency);
                    }
                }
            }
            // The old set is replaced last, because the loop above compares it with the new one to
            // find what has dropped out.
            auto_enabled_mods_ = std::move(still_needed);
        }
    }
    if (queue_save) {
        post_config_request(ModConfigQueueSave{});
    }
}

// Builds the inverse of mod_order_, from mod index to position. For the order {2, 0, 1} the lookup
// is {1, 2, 0}: mod 0 is at position 1, mod 1 at 2 and mod 2 at 0. Mods missing from the order
// keep no_index. It must run after each change to the order, or get_mod_order_index gives old
// positions.
void ModManager::rebuild_mod_order_lookup() {
    mod_order_lookup_.assign(opened_mods_.size(), no_index);
    for (std::size_t p = 0; p < mod_order_.size(); p++) {
        if (mod_order_[p] < mod_order_lookup_.size()) {
            mod_order_lookup_[mod_order_[p]] = p;
        }
    }
}

// The index counts only mods of the given game, while mod_order_ holds the mods of all games. Take
// the order A, B, C, D where B belongs to another game: moving D to index 1 removes D, counts A as
// 0 and C as 1, and inserts before C, giving A, B, D, C.
void ModManager::set_mod_index(const std::string& mod_game_id, const std::string& mod_id, std::size_t index) {
    {
        std::lock_guard lock(mod_state_mutex_);
        std::optional<std::size_t> game;
        if (auto it = mod_game_ids_.find(mod_game_id); it != mod_game_ids_.end()) {
            game = it->second;
        }
        auto eligible = [&](std::size_t mod_index) {
            // An empty game id makes every mod count. An unknown one matches none, so the moved
            // mod ends up last.
            if (mod_game_id.empty()) {
                return true;
            }
            const auto& games = opened_mods_[mod_index].mod_game_indices;
            return game && std::find(games.begin(), games.end(), *game) != games.end();
        };
        auto found = opened_mods_by_id_.find(mod_id);
        if (found == opened_mods_by_id_.end()) {
            return;
        }
        const std::size_t moved = found->second;
        mod_order_.erase(std::remove(mod_order_.begin(), mod_order_.end(), moved), mod_order_.end());
        std::size_t seen = 0;
        // Stays at the end when the index is past the last matching mod, so too large an index
        // appends. The search has to follow the erase, which invalidates earlier iterators.
        auto at = mod_order_.end();
        for (auto it = mod_order_.begin(); it != mod_order_.end(); ++it) {
            if (eligible(*it) && seen++ == index) {
                at = it;
                break;
            }
        }
        mod_order_.insert(at, moved);
        rebuild_mod_order_lookup();
        for (ModContentTypeId type : opened_mods_[moved].mod_content_types) {
            if (content_types_[type].on_reordered != nullptr) {
                content_types_[type].on_reordered(*this);
            }
        }
    }
    post_config_request(ModConfigQueueSave{});
}

// Pointers and references into the opened mods, including thumbnails handed out earlier, are
// invalid after this. The registries and known issues are kept, so mods can be opened again
// without registering anew.
void ModManager::close_mods() {
    std::lock_guard lock(mod_state_mutex_);
    opened_mods_by_id_.clear();
    opened_mods_by_path_.clear();
    opened_mods_.clear();
    mod_order_.clear();
    mod_order_lookup_.clear();
    mod_ids_.clear();
    enabled_mods_.clear();
    auto_enabled_mods_.clear();
}

ModLoadError ModManager::check_mod(OpenedMod& mod, std::string& text) {
    mod.section_load_addresses.clear();
    // The suffix is not compared and an equal version passes. On failure the text receives the
    // version the mod asks for, and no callback has run.
    if (version_lower(get_project_version(), mod.manifest.minimum_tarnix_version)) {
        text = mod.manifest.minimum_tarnix_version.to_string();
        return ModLoadError::ProjectVersionTooOld;
    }
    // The callbacks are called directly because call_enabled does nothing while no game index is
    // set.
    for (ModContentTypeId type : mod.mod_content_types) {
        if (content_types_[type].on_enabled != nullptr) {
            content_types_[type].on_enabled(*this, mod);
        }
    }
    return ModLoadError::Good;
}

void ModManager::on_code_mod_enabled(OpenedMod& mod) {
    auto it = loaded_mods_.find(mod.manifest.mod_id);
    if (it != loaded_mods_.end()) {
        // The value is the mod's index in opened_mods_, and code_mods_ collects these in the order
        // the callbacks run.
        code_mods_.push_back(it->second);
    }
}

DependencyStatus ModManager::is_dependency_met(std::size_t mod_index, const std::string& dependency_id) const {
    if (mod_index >= opened_mods_.size()) {
        return DependencyStatus::NotDeclared;
    }
    const ModInfo& manifest = opened_mods_[mod_index].manifest;
    auto declared = manifest.dependencies_by_id.find(dependency_id);
    if (declared == manifest.dependencies_by_id.end()) {
        return DependencyStatus::NotDeclared;
    }
    auto loaded = loaded_mods_.find(dependency_id);
    if (loaded == loaded_mods_.end()) {
        return DependencyStatus::NotLoaded;
    }
    // The declared version is a minimum: with 1.2.0 wanted, a loaded 1.2.0 or 1.3.0 is met and
    // 1.1.9 is the wrong version.
    const Version& wanted = manifest.dependencies[declared->second].version;
    return version_lower(opened_mods_[loaded->second].manifest.version, wanted) ? DependencyStatus::WrongVersion
                                                                                : DependencyStatus::Met;
}

// The recorded version is the last one affected: with 1.2.0 recorded, 1.1.9 and 1.2.0 match and
// 1.2.1 does not. A version of -1 in all three numbers with no suffix matches every version, and a
// reason of 0 counts as no issue.
bool ModManager::check_known_issue(const std::string& mod_id, const Version& version) const {
    auto it = known_issues_.find(mod_id);
    if (it == known_issues_.end() || it->second.reason == 0) {
        return false;
    }
    const Version& affected = it->second.version;
    if (affected.major == -1 && affected.minor == -1 && affected.patch == -1 && affected.suffix.empty()) {
        return true;
    }
    return !version_lower(affected, version);
}

// Returns the recorded reason whatever the mod's version, so a nonzero result does not mean that
// check_known_issue holds for the installed one.
std::int32_t ModManager::has_known_issue(const std::string& mod_id) const {
    auto it = known_issues_.find(mod_id);
    return it == known_issues_.end() ? 0 : it->second.reason;
}

// Covers mods enabled in their own right; one that is on merely as a dependency is reported by
// is_mod_auto_enabled instead.
bool ModManager::is_mod_enabled(const std::string& mod_id) const { return enabled_mods_.contains(mod_id); }
bool ModManager::is_mod_auto_enabled(const std::string& mod_id) const {
    return auto_enabled_mods_.contains(mod_id);
}

std::string ModManager::get_mod_display_name(std::size_t i) const {
    return i < opened_mods_.size() ? opened_mods_[i].manifest.display_name : std::string{};
}
std::string ModManager::get_mod_id(std::size_t i) const {
    return i < opened_mods_.size() ? opened_mods_[i].manifest.mod_id : std::string{};
}
Version ModManager::get_mod_version(std::size_t i) const {
    return i < opened_mods_.size() ? opened_mods_[i].manifest.version : Version{};
}
std::filesystem::path ModManager::get_mod_path(std::size_t i) const {
    return i < opened_mods_.size() ? opened_mods_[i].manifest.mod_root_path : std::filesystem::path{};
}

std::pair<std::string, std::string> ModManager::get_import_info(std::size_t mod_index, std::size_t import_index) const {
    if (mod_index >= opened_mods_.size()) {
        return {};
    }
    const Hexfold::SymbolContext& context = *opened_mods_[mod_index].symbol_context;
    if (import_index >= context.imports.size()) {
        return {};
    }
    const Hexfold::ImportSymbol& import = context.imports[import_index];
    const std::string dependency =
        import.dependency_index < context.dependencies.size() ? context.dependencies[import.dependency_index] : "";
    return {import.base.name, dependency};
}

std::string ModManager::get_mod_id_from_path(const std::filesystem::path& path) const {
    // The path is matched as exact text, so another spelling of the same location finds nothing.
    auto it = opened_mods_by_path_.find(path.native());
    return it == opened_mods_by_path_.end() ? std::string{} : opened_mods_[it->second].manifest.mod_id;
}

std::filesystem::path ModManager::get_mod_path_by_id(const std::string& mod_id) const {
    const OpenedMod* mod = find_mod(mod_id);
    return mod == nullptr ? std::filesystem::path{} : mod->manifest.mod_root_path;
}

// Gives the position in the load order, unlike opened_mod_index, which gives the place in
// opened_mods_.
std::size_t ModManager::get_mod_index(const std::string& mod_id) const {
    auto it = opened_mods_by_id_.find(mod_id);
    return it == opened_mods_by_id_.end() ? no_index : get_mod_order_index(it->second);
}

std::size_t ModManager::get_mod_order_index(std::size_t mod_index) const {
    return mod_index < mod_order_lookup_.size() ? mod_order_lookup_[mod_index] : no_index;
}

ModDetails ModManager::details_of(const OpenedMod& mod) const {
    const ModInfo& m = mod.manifest;
    // The values are matched to fields by position, so this list must follow the field order of
    // ModDetails.
    return {m.mod_id,         m.display_name,          m.description,          m.short_description,
            m.version,        m.authors,               m.dependencies,         mod.runtime_toggleable,
            m.enabled_by_default, m.custom_gamemode};
}

std::optional<ModDetails> ModManager::get_mod_details(const std::string& mod_id) const {
    const OpenedMod* mod = find_mod(mod_id);
    return mod == nullptr ? std::nullopt : std::optional(details_of(*mod));
}

// The result follows the load order. An empty game id selects every mod, an unregistered one
// selects none.
std::vector<ModDetails> ModManager::get_mod_details_for_game(const std::string& mod_game_id) const {
    std::vector<ModDetails> result;
    std::optional<std::size_t> game;
    if (!mod_game_id.empty()) {
        auto it = mod_game_ids_.find(mod_game_id);
        if (it == mod_game_ids_.end()) {
            return result;
        }
        game = it->second;
    }
    for (std::size_t index : mod_order_) {
        const OpenedMod& mod = opened_mods_[index];
        if (!game || std::find(mod.mod_game_indices.begin(), mod.mod_game_indices.end(), *game) !=
                         mod.mod_game_indices.end()) {
            result.push_back(details_of(mod));
        }
    }
    return result;
}

std::size_t ModManager::count_game_mode_mods(const std::string& mod_game_id, bool count_all) const {
    std::optional<std::size_t> game;
    if (!mod_game_id.empty()) {
        auto it = mod_game_ids_.find(mod_game_id);
        if (it == mod_game_ids_.end()) {
            return 0;
        }
        game = it->second;
    }
    std::size_t count = 0;
    for (const OpenedMod& mod : opened_mods_) {
        const auto& games = mod.mod_game_indices;
        if ((game && std::find(games.begin(), games.end(), *game) == games.end()) || !mod.manifest.custom_gamemode) {
            continue;
        }
        const std::string& id = mod.manifest.mod_id;
        // A mod that is in both sets still counts once, because the loop runs over mods and not
        // over the sets.
        if (count_all || enabled_mods_.contains(id) || auto_enabled_mods_.contains(id)) {
            count++;
        }
    }
    return count;
}

const config::ConfigSchema& ModManager::get_mod_config_schema(const std::string& mod_id) const {
    const OpenedMod* mod = find_mod(mod_id);
    // The fallback is a member, not a temporary, so the returned reference outlives the call.
    return mod == nullptr ? empty_config_schema_ : mod->config.get_config_schema();
}

bool ModManager::with_mod_config(const std::string& mod_id, const std::function<void(config::Config&)>& use) {
    OpenedMod* mod = find_mod(mod_id);
    if (mod == nullptr) {
        return false;
    }
    std::lock_guard lock(mod_config_storage_mutex_);
    // The callback must not call get_mod_config_value or with_mod_config, which lock the same
    // mutex again.
    use(mod->config);
    return true;
}

const std::vector<std::uint8_t>& ModManager::get_mod_thumbnail(const std::string& mod_id) const {
    const OpenedMod* mod = find_mod(mod_id);
    return mod == nullptr ? empty_thumbnail_ : mod->thumbnail;
}

config::ConfigValue ModManager::get_mod_config_value(std::size_t mod_index, const std::string& option_id) const {
    if (mod_index >= opened_mods_.size()) {
        return {};
    }
    std::lock_guard lock(mod_config_storage_mutex_);
    return opened_mods_[mod_index].config.get_option_value(option_id);
}

std::string ModManager::get_latest_game_mode() const {
    std::lock_guard lock(mod_state_mutex_);
    return latest_game_mode_;
}

void ModManager::set_latest_game_mode(const std::string& game_mode) {
    {
        std::lock_guard lock(mod_state_mutex_);
        latest_game_mode_ = game_mode;
    }
    // The request carries no name, so the new value has to be stored before it is posted.
    post_config_request(ModConfigSetLatestGamemode{});
}

} // namespace tarnix::mods
