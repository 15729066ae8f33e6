// The texture packs that mods carry: a mod with "prismo.json" at its root is
// also a texture pack. When a game starts, every enabled mod of the game that
// carries one is handed to the renderer glue, switched by the mod's own
// "_tarnix_texture_pack_enabled" setting; the mod configuration modal switches
// it again when that setting changes, and the mod menu when the mod itself is
// switched on or off during play.

#include "mod_texture_packs.h"

#include <tarnix/mod_files.h>
#include <tarnix/mods.h>
#include <tarnixui/renderer_glue.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace tarnixui {

namespace {

bool carries_texture_pack(const std::filesystem::path& mod_path) {
    tarnix::mods::ModOpenError error = tarnix::mods::ModOpenError::Good;
    std::error_code ec;
    std::unique_ptr<tarnix::mods::ModFileHandle> files;
    if (std::filesystem::is_directory(mod_path, ec))
        files = std::make_unique<tarnix::mods::LooseModFileHandle>(mod_path, error);
    else
        files = std::make_unique<tarnix::mods::ZipModFileHandle>(mod_path, error);
    return error == tarnix::mods::ModOpenError::Good && files->file_exists("prismo.json");
}

} // namespace

bool apply_mod_texture_pack_switch(const std::string& mod_id, const tarnix::config::ConfigOption& option,
                                   const tarnix::config::ConfigValue& value, bool show_errors) {
    using tarnix::config::ConfigOptionType;
    if (!renderer::texture_pack_option_enabled(option, show_errors)) return false;
    if (mod_id.empty()) return true;
    std::optional<bool> on;
    if (option.type == ConfigOptionType::Bool && std::holds_alternative<bool>(value)) on = std::get<bool>(value);
    if (option.type == ConfigOptionType::Enum && std::holds_alternative<std::uint32_t>(value))
        on = std::get<std::uint32_t>(value) != 0;
    if (on) {
        if (*on)
            renderer::secondary_enable_texture_pack(mod_id);
        else
            renderer::secondary_disable_texture_pack(mod_id);
    }
    return true;
}

void queue_mod_texture_pack(const std::string& mod_id, bool enabled) {
    if (!carries_texture_pack(tarnix::mods::get_mod_path_by_id(mod_id))) return;
    if (!enabled) {
        renderer::disable_texture_pack(mod_id);
        return;
    }
    renderer::enable_texture_pack(mod_id);
    std::vector<std::pair<tarnix::config::ConfigOption, tarnix::config::ConfigValue>> options;
    tarnix::mods::with_mod_config(mod_id, [&options](tarnix::config::Config& config) {
        for (const tarnix::config::ConfigOption& option : config.get_config_schema().options)
            options.emplace_back(option, config.get_option_value(option.id));
    });
    // The mod menu reports a misdeclared switch when the player opens the mod's settings.
    for (const auto& [option, value] : options)
        if (apply_mod_texture_pack_switch(mod_id, option, value, false)) break;
}

void queue_mod_texture_packs(const std::string& mod_game_id) {
    for (const tarnix::mods::ModDetails& mod : tarnix::mods::get_mod_details_for_game(mod_game_id)) {
        // Nothing is queued for the others: each action makes the gfx thread
        // reload the packs, and a game starts once per run.
        if (tarnix::mods::is_mod_enabled(mod.mod_id) || tarnix::mods::is_mod_auto_enabled(mod.mod_id))
            queue_mod_texture_pack(mod.mod_id, true);
    }
}

} // namespace tarnixui
