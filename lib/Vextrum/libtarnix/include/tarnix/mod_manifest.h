#pragma once

// A mod's manifest ("mod.json") as read into its record, and the reading of
// its configuration schema into the mod's settings tab. Malformed input is a
// returned open error with a detail text (the offending key or string);
// nothing is printed or thrown.

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarnix/config.h"
#include "tarnix/mod_errors.h"
#include "tarnix/mod_files.h"
#include "tarnix/version.h"

namespace tarnix::mods {

struct Dependency {
    std::string mod_id;
    Version version; // the lowest acceptable version
    bool optional = false;
};

struct NativeLibrary {
    std::string name; // a plain file name without its extension
    std::vector<std::string> exports;
};

struct ModInfo {
    std::filesystem::path mod_root_path;
    std::vector<std::string> mod_game_ids;
    std::string mod_id;
    std::string display_name;
    std::string description;
    std::string short_description;
    std::vector<std::string> authors;
    std::vector<Dependency> dependencies; // required ones first, then optional ones
    std::unordered_map<std::string, std::size_t> dependencies_by_id; // the first entry of an id
    Version minimum_tarnix_version;
    Version version;
    bool enabled_by_default = true;
    bool custom_gamemode = false;
    std::vector<NativeLibrary> native_libraries; // in ascending name order
    std::unique_ptr<ModFileHandle> file_handle;
};

// Whether a mod id is a plain file name: it becomes "mod_config/<id>.json",
// which the settings writer replaces, so it must not reach another folder.
// Not empty, not "." or "..", no '/', '\\', NUL or other control byte, and at
// most 250 bytes so that ".json" still fits a file name.
bool is_valid_mod_id(const std::string& id);

// The largest schema a manifest may carry: options, and strings of enum values
// and of "matches" lists over the whole schema. Each option becomes a row of the
// mod's settings page, and a dependency's matches are looked up among its
// controlling option's values, so an unbounded schema would stall every start
// and every mod-menu refresh. A larger one is refused (ConfigSchemaTooLarge).
inline constexpr std::size_t max_schema_options = 1024;
inline constexpr std::size_t max_schema_strings = 4096;

// Fills `record` from the manifest bytes. With a config, the schema's options
// and their dependencies are added to it; without one (the installer) the
// schema is only validated. On failure the record and config are partly filled.
ModOpenError parse_mod_manifest(ModInfo& record, const std::vector<std::uint8_t>& manifest_data,
                                std::string& detail, config::Config* config);

// "id" or "id:version"; appends {id, version, not optional} when valid.
bool parse_dependency_string(const std::string& text, std::vector<Dependency>& out);

ModOpenError parse_config_option(const nlohmann::json& option, config::Config* config, std::string& detail);
ModOpenError parse_option_dependencies(const nlohmann::json& option, config::Config& config, std::string& detail);

} // namespace tarnix::mods
