#pragma once

// The mod manager as the runtime sees it, and the runtime's locked wrappers
// around it. This manager finds no mods: it keeps the registered mod game ids,
// the paths it is given and the latest game mode, and answers every query as
// an empty mod list would. It starts no configuration-writer thread and
// never writes "mods.json".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tarnix/config.h"
#include "tarnix/game_definition.h"
#include "tarnix/version.h"

namespace tarnix::mods {

enum class ModOpenError : std::uint32_t {
    Good = 0,
    DoesNotExist,
    NotAFileOrFolder,
    FailedToParseManifest,
    InvalidManifest
};
enum class ModLoadError : std::uint32_t {
    Good = 0,
    InvalidGame,
    MissingDependency,
    WrongDependencyVersion,
    FailedToLoadCode
};
enum class DependencyStatus : std::uint32_t { Found = 0, NotFound, WrongVersion, InvalidDependency };

struct ModOpenErrorDetails {
    std::filesystem::path mod_path;
    ModOpenError error = ModOpenError::Good;
    std::string error_param;
};

struct ModLoadErrorDetails {
    std::string mod_id;
    ModLoadError error = ModLoadError::Good;
    std::string error_param;
};

struct ModDetails {
    std::string mod_id;
    std::string display_name;
    std::string description;
    Version version;
    std::vector<std::string> authors;
    bool custom_gamemode = false;
};

std::string mod_open_error_to_string(ModOpenError error);
std::string mod_load_error_to_string(ModLoadError error);

class ModManager {
public:
    ModManager() = default;
    ModManager(const ModManager&) = delete;
    ModManager& operator=(const ModManager&) = delete;

    void register_mod_game_id(const std::string& mod_game_id);
    bool has_mod_game_id(const std::string& mod_game_id) const { return game_ids_.contains(mod_game_id); }
    void set_mods_config_path(const std::filesystem::path& path) { mods_config_path_ = path; }
    void set_mod_config_directory(const std::filesystem::path& path) { mod_config_directory_ = path; }
    const std::filesystem::path& mods_config_path() const { return mods_config_path_; }
    const std::filesystem::path& mod_config_directory() const { return mod_config_directory_; }

    std::vector<ModOpenErrorDetails> scan_mods_folder(const std::filesystem::path& folder);
    void load_mods_config();
    std::vector<ModLoadErrorDetails> load_mods(const GameDefinition& game, const std::string& game_mode,
                                               std::uint8_t* rdram, std::int32_t load_address, std::uint32_t& ram_used);
    std::optional<ModDetails> get_mod_details(const std::string& mod_id) const;
    std::vector<ModDetails> get_mod_details_for_game(const std::string& mod_game_id) const;
    bool is_mod_enabled(const std::string& mod_id) const;
    bool is_mod_auto_enabled(const std::string& mod_id) const;
    void set_latest_game_mode(const std::string& game_mode) { latest_game_mode_ = game_mode; }
    std::string get_latest_game_mode() const { return latest_game_mode_; }
    void enable_mod(const std::string& mod_id, bool enabled, bool trigger_save);
    void close_mods();
    std::string get_mod_display_name(std::size_t mod_index) const;
    std::filesystem::path get_mod_path(std::size_t mod_index) const;
    std::pair<std::string, std::string> get_import_info(std::size_t mod_index, std::size_t import_index) const;
    DependencyStatus is_dependency_met(std::size_t mod_index, const std::string& dependency_id) const;
    bool check_known_issue(const std::string& mod_id, const Version& version) const;
    std::uint32_t has_known_issue(const std::string& mod_id) const;
    config::ConfigSchema get_mod_config_schema(const std::string& mod_id) const;
    config::Config* get_mod_config(const std::string& mod_id);
    std::vector<std::uint8_t> get_mod_thumbnail(const std::string& mod_id) const;
    config::ConfigValue get_mod_config_value(std::size_t mod_index, const std::string& option_id) const;
    std::string get_mod_id_from_path(const std::filesystem::path& path) const;
    std::filesystem::path get_mod_path_by_id(const std::string& mod_id) const;
    std::ptrdiff_t get_mod_index(const std::string& mod_id) const;
    std::size_t count_game_mode_mods(const std::string& mod_game_id, bool enabled_only) const;
    Version get_mod_version(std::size_t mod_index) const;
    std::string get_mod_id(std::size_t mod_index) const;
    void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, std::size_t index);

private:
    std::set<std::string> game_ids_;
    std::filesystem::path mods_config_path_;
    std::filesystem::path mod_config_directory_;
    std::string latest_game_mode_;
};

// The process-wide manager and the one mutex every call into it holds.
ModManager& mod_manager();
std::mutex& mod_mutex();

// Places the mod heap from `start` (16-byte aligned) up to RDRAM offset 0x20000000.
void init_mod_heap(std::uint8_t* rdram, std::int32_t start);
std::int32_t get_mod_heap_start();
void register_heap_exports();
void register_mod_api_exports();
void register_hook_return_exports();

// The live translator's decoder set-up that runs before the mods are opened;
// nothing until one is installed.
void set_instruction_decoder_setup(void (*setup)());

// Start-up: the decoder set-up, the folders "mods" and "mod_config" and the
// manager's paths. A folder that cannot be created is reported and the start
// goes on without mods; returns false then.
bool initialize_mod_paths();
void scan_mods();

std::string known_issue_reason_text(std::uint32_t code);

// Wrappers: each holds the mod mutex for one call of the manager.
void register_mod_game_id(const std::string& mod_game_id);
void close_mods();
std::string get_mod_display_name(std::size_t mod_index);
std::filesystem::path get_mod_path(std::size_t mod_index);
std::pair<std::string, std::string> get_import_info(std::size_t mod_index, std::size_t import_index);
DependencyStatus is_dependency_met(std::size_t mod_index, const std::string& dependency_id);
void enable_mod(const std::string& mod_id, bool enabled);
bool is_mod_enabled(const std::string& mod_id);
bool is_mod_auto_enabled(const std::string& mod_id);
bool check_known_issue(const std::string& mod_id, const Version& version);
std::uint32_t get_known_issue_reason(const std::string& mod_id);
config::ConfigSchema get_mod_config_schema(const std::string& mod_id);
config::Config* get_mod_config(const std::string& mod_id);
std::vector<std::uint8_t> get_mod_thumbnail(const std::string& mod_id);
config::ConfigValue get_mod_config_value(std::size_t mod_index, const std::string& option_id);
std::string get_latest_game_mode();
std::string get_mod_id_from_path(const std::filesystem::path& path);
std::filesystem::path get_mod_path_by_id(const std::string& mod_id);
std::ptrdiff_t get_mod_index(const std::string& mod_id);
std::optional<ModDetails> get_mod_details(const std::string& mod_id);
std::vector<ModDetails> get_mod_details_for_game(const std::string& mod_game_id);
std::size_t count_game_mode_mods(const std::string& mod_game_id, bool enabled_only);
Version get_mod_version(std::size_t mod_index);
std::string get_mod_id(std::size_t mod_index);
void set_mod_index(const std::string& mod_game_id, const std::string& mod_id, std::size_t index);

} // namespace tarnix::mods

namespace tarnix {
// The "mods" folder in the application folder.
std::filesystem::path get_mods_folder_path();
} // namespace tarnix
