/*
 * Declares the settings tab that holds the main volume, and gives other threads the volume without
 * letting them touch the Config. Creation ties the option to an atomic in the menu state, and
 * get_main_volume reads only that atomic. Until the tab is created, both getters throw.
 */
#include <tarnixui/menus/sound_tab.h>

#include <tarnixui/config/published_value.h>
#include <tarnixui/config/registry.h>

#include <atomic>
#include <stdexcept>

#include "menu_state.h"

namespace tarnixui::config {

namespace {

tarnixui::detail::SoundTabState& sound_state() { return tarnixui::detail::menu_state().sound_tab; }

void require_created() {
    if (!sound_state().sound_tab_created.load()) {
        throw std::runtime_error("sound config has not been created yet. Call create_sound_tab() first.");
    }
}

} // namespace

tarnix::config::Config& create_sound_tab(const std::string& name) {
    sound_state().sound_tab_created.store(true);
    tarnix::config::Config& config = create_config_tab(name, "sound", false);
    config.add_percent_option("main_volume", "Main Volume", "Controls the main volume of the game.", 100);
    // Must follow the line that adds the option: chain_option_change_callback returns silently for
    // an unknown id, and later changes would not reach the atomic.
    publish_option(config, "main_volume", sound_state().published_main_volume);
    return config;
}

tarnix::config::Config& get_sound_config() {
    require_created();
    return get_config("sound");
}

double get_main_volume() {
    require_created();
    return sound_state().published_main_volume.load();
}

} // namespace tarnixui::config
