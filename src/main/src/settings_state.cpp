#include "settings_state.h"

#include <variant>

#include "kvn/config_tabs.h"
#include "kvn/settings.h"

namespace kvn::config {

namespace detail {

SettingsState& state() {
    static SettingsState s;
    return s;
}

namespace {

template <typename T>
void mirror_value(tarnix::config::Config& config, const std::string& id, std::atomic<T>& out) {
    tarnix::config::ConfigValue now = config.get_option_value(id);
    if (const T* v = std::get_if<T>(&now)) {
        out.store(*v);
    }
    chain_change_callback(config, id,
                          [&out](tarnix::config::ConfigValue value, tarnix::config::ConfigValue,
                                 tarnix::config::OptionChangeContext context) {
                              // Pending values are the settings page's, not yet the game's.
                              if (context == tarnix::config::OptionChangeContext::Pending) {
                                  return;
                              }
                              if (const T* v = std::get_if<T>(&value)) {
                                  out.store(*v);
                              }
                          });
}

} // namespace

void mirror(tarnix::config::Config& config, const std::string& id, std::atomic<bool>& out) {
    mirror_value(config, id, out);
}
void mirror(tarnix::config::Config& config, const std::string& id, std::atomic<std::uint32_t>& out) {
    mirror_value(config, id, out);
}
void mirror(tarnix::config::Config& config, const std::string& id, std::atomic<double>& out) {
    mirror_value(config, id, out);
}

} // namespace detail

void reset_settings_state() {
    detail::SettingsState& s = detail::state();
    s.general_options_added = false;
    s.graphics_options_added = false;
    s.enhancement_tabs_added = false;
    s.smooth_aiming_added = false;
    s.sound_options_added = false;
    s.spanish_voices_added = false;
    s.rumble_pak = false;
    s.mouse_aim = 0;
    s.mouse_sensitivity_relative = 50;
    s.second_player = 0;
    s.screen_filter = 0;
    s.screen_filter_menus_only = false;
    s.bloom = 0;
    s.texture_filter = 0;
    s.hud_filter = 0;
    s.texture_packs = true;
    s.stick_sensitivity = 100;
    for (std::atomic<bool>& flag : s.flags) {
        flag = false;
    }
    s.have_main_volume = false;
    s.main_volume = 100;
    s.music_volume = 100;
    s.sound_effects_volume = 100;
    s.spanish_voices = false;
}

} // namespace kvn::config
