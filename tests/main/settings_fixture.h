#pragma once

// The framework's tabs as the menus create them, with the options of theirs
// that the game's settings rely on, and the game's declarations on top, in
// start-up order. Every test starts from a fresh settings state, with nothing
// declared.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "helpers.h"
#include "kvn/config_tabs.h"
#include "kvn/services.h"
#include "kvn/settings.h"
#include "kvn/spanish_voices.h"
#include "settings_state.h"
#include "tarnix/game_registry.h"

namespace kvn_test {

// Records what the settings hand to the UI framework.
class RecordingUi : public kvn::UiService {
public:
    std::filesystem::path app_folder_path() override { return folder; }
    void show_error_message(const std::string& text) override { messages.push_back(text); }
    void show_warning_box(const std::string& title, const std::string& text) override {
        boxes.push_back(title + "|" + text);
    }
    void open_file_dialog(const std::function<void(bool, const std::filesystem::path&)>& done) override {
        done(!chosen.empty(), chosen);
    }
    void open_url(const std::string& url) override { urls.push_back(url); }
    void set_texture_pack_paths(const std::vector<std::filesystem::path>& paths) override {
        texture_pack_lists.push_back(paths);
    }

    std::filesystem::path folder;
    std::filesystem::path chosen;
    std::vector<std::string> messages;
    std::vector<std::string> boxes;
    std::vector<std::string> urls;
    std::vector<std::vector<std::filesystem::path>> texture_pack_lists;
};

class SettingsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        kvn::config::set_tab_registry(&tabs);
        ui.folder = folder.path();
        kvn::set_ui_service(&ui);
        tarnix::set_config_path(folder.path());
    }
    void TearDown() override {
        kvn::set_ui_service(nullptr);
        kvn::config::set_tab_registry(nullptr);
    }

    // The framework's tabs, then the game's options, as start-up declares them.
    void declare_all() {
        using tarnix::config::EnumOption;
        general = &tabs.create_config_tab("General", "general", false);
        general->add_number_option("joystick_deadzone", "Joystick Deadzone", "", 0, 100, 1, 0, true, 5);
        kvn::config::add_general_options(*general);
        graphics = &tabs.create_config_tab("Graphics", "graphics", true);
        graphics->add_enum_option("wm_option", "Window Mode", "",
                                  {{0, "Windowed", "Windowed"}, {1, "Fullscreen", "Fullscreen"}}, 0);
        graphics->add_enum_option("rr_option", "Framerate", "",
                                  {{0, "Original", "Original"}, {1, "Display", "Display"}, {2, "Manual", "Manual"}}, 0);
        graphics->add_number_option("rr_manual_value", "Manual Framerate", "", 20, 360, 1, 0, false, 60);
        kvn::config::add_graphics_options(*graphics);
        sound = &tabs.create_config_tab("Sound", "sound", false);
        sound->add_percent_option("main_volume", "Main Volume", "", 100);
        kvn::config::add_sound_options(*sound);
        kvn::dub::add_spanish_voices_option(*sound);
        kvn::config::add_enhancement_tabs();
        enhancements = kvn::config::find_config("enhancements");
        cheats = kvn::config::find_config("cheats");
    }

    // Loads every tab from the folder, as the menus' finalize does.
    void load_all() {
        for (tarnix::config::Config* c : {general, graphics, sound, enhancements, cheats}) {
            c->load();
        }
    }

    bool disabled(tarnix::config::Config* c, const std::string& id) {
        return c->is_option_disabled(c->schema.index_by_id.at(id));
    }

    // First made, last gone: the tabs' change callbacks write into it.
    kvn::detail::FreshState<kvn::config::detail::SettingsState> settings_state;
    TempFolder folder;
    RecordingUi ui;
    kvn::config::LocalTabRegistry tabs;
    tarnix::config::Config* general = nullptr;
    tarnix::config::Config* graphics = nullptr;
    tarnix::config::Config* sound = nullptr;
    tarnix::config::Config* enhancements = nullptr;
    tarnix::config::Config* cheats = nullptr;
};

} // namespace kvn_test
