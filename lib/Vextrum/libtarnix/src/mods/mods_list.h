#pragma once

// The mods list file "mods.json" and the loading of a mod's settings file.

#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "tarnix/config.h"
#include "tarnix/file_utils.h"

namespace tarnix::mods {

// Reads the file, or its backup when it is missing or no JSON. False (and the
// outputs untouched) when neither gives JSON.
bool read_mods_json(const std::filesystem::path& path, std::string& latest_game_mode,
                    std::unordered_set<std::string>& enabled, std::vector<std::string>& ordered_ids);
// The same reading of the file's text held in memory (no backup).
bool read_mods_json_text(std::string_view text, std::string& latest_game_mode,
                         std::unordered_set<std::string>& enabled, std::vector<std::string>& ordered_ids);
bool write_mods_json(const std::filesystem::path& path, const std::string& latest_game_mode,
                     const std::unordered_set<std::string>& enabled, const std::vector<std::string>& ordered_ids);

// Loads the mod's settings file into `config`, accepting it only when it names
// the mod and has a "storage" object (the check below).
JsonCheck mod_config_storage_check(const std::string& mod_id);
bool parse_mod_config_storage(const std::string& mod_id, config::Config& config);

} // namespace tarnix::mods
