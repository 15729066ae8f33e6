#pragma once

// The built-in settings tabs, created in an application folder: once per test
// program with tabs() (the process's tab registry), or once per test in a fresh
// registry (fresh_menus.h).

#include <tarnixui/config/general_tab.h>
#include <tarnixui/menus/graphics_tab.h>
#include <tarnixui/menus/sound_tab.h>

#include <tarnix/game_registry.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <utility>

#include "test_support/temp_folder.h"

namespace menus_test {

struct SettingsTabs {
    explicit SettingsTabs(std::filesystem::path app_folder) : folder(std::move(app_folder)) {
        tarnix::set_config_path(folder);
        general = &tarnixui::config::create_general_tab({true, false, true}, "General");
        graphics = &tarnixui::config::create_graphics_tab("Graphics");
        sound = &tarnixui::config::create_sound_tab("Sound");
    }

    // Replaces a tab's settings file and loads it.
    void load(tarnix::config::Config& config, const nlohmann::json& document) {
        std::ofstream(folder / (config.id + ".json"), std::ios::trunc) << document.dump();
        config.load();
    }
    nlohmann::json read_file(const tarnix::config::Config& config) const {
        std::ifstream in(folder / (config.id + ".json"));
        return nlohmann::json::parse(in, nullptr, false);
    }

    std::filesystem::path folder;
    tarnix::config::Config* general = nullptr;
    tarnix::config::Config* graphics = nullptr;
    tarnix::config::Config* sound = nullptr;
};

inline SettingsTabs& tabs() {
    static TempFolder folder;
    static SettingsTabs instance(folder.path());
    return instance;
}

inline std::size_t option_index(const tarnix::config::Config& config, const std::string& id) {
    return config.schema.index_by_id.at(id);
}

} // namespace menus_test
