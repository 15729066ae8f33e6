// The mod manager that finds no mods.

#include "tarnix/mods.h"

namespace tarnix::mods {

std::string mod_open_error_to_string(ModOpenError error) {
    switch (error) {
    case ModOpenError::Good: return "Good";
    case ModOpenError::DoesNotExist: return "Mod does not exist";
    case ModOpenError::NotAFileOrFolder: return "Mod is not a file or folder";
    case ModOpenError::FailedToParseManifest: return "Failed to parse mod's manifest";
    case ModOpenError::InvalidManifest: return "Mod's manifest is invalid";
    }
    return "Unknown mod opening error: " + std::to_string(static_cast<std::uint32_t>(error));
}

std::string mod_load_error_to_string(ModLoadError error) {
    switch (error) {
    case ModLoadError::Good: return "Good";
    case ModLoadError::InvalidGame: return "Invalid game";
    case ModLoadError::MissingDependency: return "Missing dependency";
    case ModLoadError::WrongDependencyVersion: return "Wrong dependency version";
    case ModLoadError::FailedToLoadCode: return "Failed to load mod code";
    }
    return "Unknown mod loading error: " + std::to_string(static_cast<std::uint32_t>(error));
}

void ModManager::register_mod_game_id(const std::string& mod_game_id) { game_ids_.insert(mod_game_id); }

std::vector<ModOpenErrorDetails> ModManager::scan_mods_folder(const std::filesystem::path&) { return {}; }

void ModManager::load_mods_config() {}

std::vector<ModLoadErrorDetails> ModManager::load_mods(const GameDefinition&, const std::string&, std::uint8_t*,
                                                       std::int32_t, std::uint32_t& ram_used) {
    ram_used = 0;
    return {};
}

std::optional<ModDetails> ModManager::get_mod_details(const std::string&) const { return std::nullopt; }
std::vector<ModDetails> ModManager::get_mod_details_for_game(const std::string&) const { return {}; }
bool ModManager::is_mod_enabled(const std::string&) const { return false; }
bool ModManager::is_mod_auto_enabled(const std::string&) const { return false; }
void ModManager::enable_mod(const std::string&, bool, bool) {}
void ModManager::close_mods() {}
std::string ModManager::get_mod_display_name(std::size_t) const { return {}; }
std::filesystem::path ModManager::get_mod_path(std::size_t) const { return {}; }
std::pair<std::string, std::string> ModManager::get_import_info(std::size_t, std::size_t) const { return {}; }
DependencyStatus ModManager::is_dependency_met(std::size_t, const std::string&) const {
    return DependencyStatus::NotFound;
}
bool ModManager::check_known_issue(const std::string&, const Version&) const { return false; }
std::uint32_t ModManager::has_known_issue(const std::string&) const { return 0; }
config::ConfigSchema ModManager::get_mod_config_schema(const std::string&) const { return {}; }
config::Config* ModManager::get_mod_config(const std::string&) { return nullptr; }
std::vector<std::uint8_t> ModManager::get_mod_thumbnail(const std::string&) const { return {}; }
config::ConfigValue ModManager::get_mod_config_value(std::size_t, const std::string&) const { return {}; }
std::string ModManager::get_mod_id_from_path(const std::filesystem::path&) const { return {}; }
std::filesystem::path ModManager::get_mod_path_by_id(const std::string&) const { return {}; }
std::ptrdiff_t ModManager::get_mod_index(const std::string&) const { return -1; }
std::size_t ModManager::count_game_mode_mods(const std::string&, bool) const { return 0; }
Version ModManager::get_mod_version(std::size_t) const { return {}; }
std::string ModManager::get_mod_id(std::size_t) const { return {}; }
void ModManager::set_mod_index(const std::string&, const std::string&, std::size_t) {}

namespace {
std::int32_t mod_heap_start = 0;
} // namespace

void init_mod_heap(std::uint8_t*, std::int32_t start) {
    mod_heap_start = static_cast<std::int32_t>((static_cast<std::uint32_t>(start) + 15u) & ~15u);
}

std::int32_t get_mod_heap_start() { return mod_heap_start; }

void register_heap_exports() {}
void register_mod_api_exports() {}
void register_hook_return_exports() {}

} // namespace tarnix::mods
