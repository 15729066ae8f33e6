#pragma once

// The mods the player has: what the menus and the game's start-up ask of the
// mod manager, each call holding the mod mutex for its length. The manager
// itself is internal to the runtime (src/mods/mod_manager.h).
//
// Indices: a *mod index* is a position in opening order, valid until the next
// scan; a *game index* is a mod game id's position in registration order; a
// *load-order position* is a position in the player's order. -1 stands for
// the all-ones value of the 64-bit index.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tarnix/config.h"
#include "tarnix/mod_errors.h"
#include "tarnix/mod_manifest.h"
#include "tarnix/version.h"

namespace tarnix::mods {

inline constexpr std::size_t no_index = static_cast<std::size_t>(-1);

class ModManager;
struct OpenedMod;

using ModContentTypeId = std::size_t;

struct ModContentType {
    std::string content_filename; // a mod carries the type when this file is present
    bool allow_runtime_toggle = false;
    void (*on_enabled)(ModManager&, OpenedMod&) = nullptr;
    void (*on_disabled)(ModManager&, OpenedMod&) = nullptr;
    void (*on_reordered)(ModManager&) = nullptr;
};

// Answer of is_dependency_met; also handed to mods.
enum class DependencyStatus : std::uint32_t { Met = 0, NotDeclared = 1, NotLoaded = 2, WrongVersion = 3 };

struct ModDetails {
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    Version version;
    std::vector<std::string> authors;
    std::vector<Dependency> dependencies; // required first, then optional
    bool runtime_toggleable = false;
    bool enabled_by_default = false;
    bool custom_gamemode = false;
};

struct ModOpenErrorDetails {
    std::filesystem::path mod_path;
    ModOpenError error = ModOpenError::Good;
    std::string error_param;
};

struct ModLoadFailure {
    std::string mod_id;
    ModLoadError error = ModLoadError::Good;
    std::string details;
};

// Start-up: the decoder set-up, the folders "mods" and "mod_config" and the
// manager's paths. A folder that cannot be created is reported and the start
// goes on without mods; returns false then.
bool initialize_mod_paths();
void scan_mods();
// Writes the mods list and settings changes that are still waiting.
void flush_mods_config();

std::string known_issue_reason_text(std::int32_t code);

// Wrappers: each holds the mod mutex for one call of the manager.
void register_mod_game_id(const std::string& mod_game_id);
// A further extension (without its dot) of zip files that the scan of the
// mods folder opens as mods, with the content types they may carry (every
// type when empty); false when the extension is taken or malformed.
bool register_container_type(const std::string& extension, const std::vector<ModContentTypeId>& types);
void close_mods();
std::string get_mod_display_name(std::size_t mod_index);
std::filesystem::path get_mod_path(std::size_t mod_index);
std::pair<std::string, std::string> get_import_info(std::size_t mod_index, std::size_t import_index);
DependencyStatus is_dependency_met(std::size_t mod_index, const std::string& dependency_id);
void enable_mod(const std::string& mod_id, bool enabled);
bool is_mod_enabled(const std::string& mod_id);
bool is_mod_auto_enabled(const std::string& mod_id);
bool check_known_issue(const std::string& mod_id, const Version& version);
std::int32_t get_known_issue_reason(const std::string& mod_id);
config::ConfigSchema get_mod_config_schema(const std::string& mod_id);
bool with_mod_config(const std::string& mod_id, const std::function<void(config::Config&)>& use);
std::vector<std::uint8_t> get_mod_thumbnail(const std::string& mod_id);
config::ConfigValue get_mod_config_value(std::size_t mod_index, const std::string& option_id);
std::string get_latest_game_mode();
std::string get_mod_id_from_path(const std::filesystem::path& path);
std::filesystem::path get_mod_path_by_id(const std::string& mod_id);
std::size_t get_mod_index(const std::string& mod_id);
std::optional<ModDetails> get_mod_details(const std::string& mod_id);
std::vector<ModDetails> get_mod_details_for_game(const std::string& mod_game_id);
std::size_t count_game_mode_mods(const std::string& mod_game_id, bool count_all);
Version get_mod_version(std::size_t mod_index);
std::string get_mod_id(std::size_t mod_index);
void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, std::size_t index);

} // namespace tarnix::mods

namespace tarnix {
// The "mods" folder in the application folder.
std::filesystem::path get_mods_folder_path();
} // namespace tarnix
