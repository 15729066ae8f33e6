#pragma once

// The copies of saved settings that the getters read, and the flags that tell
// which options were declared: the settings module's state. Written on the UI
// (main) thread by the tabs' change callbacks; read on game and renderer threads.

#include <atomic>
#include <cstdint>
#include <string>

#include "module_state.h"
#include "tarnix/config.h"

namespace kvn::config::detail {

struct SettingsState {
    std::atomic<bool> general_options_added{false};
    std::atomic<bool> graphics_options_added{false};
    std::atomic<bool> enhancement_tabs_added{false};
    std::atomic<bool> smooth_aiming_added{false};
    std::atomic<bool> sound_options_added{false};
    std::atomic<bool> spanish_voices_added{false};

    std::atomic<bool> rumble_pak{false};
    std::atomic<std::uint32_t> mouse_aim{0};
    std::atomic<double> mouse_sensitivity_relative{50};
    std::atomic<std::uint32_t> second_player{0};

    std::atomic<std::uint32_t> screen_filter{0};
    std::atomic<bool> screen_filter_menus_only{false};
    std::atomic<std::uint32_t> bloom{0};
    std::atomic<std::uint32_t> texture_filter{0};
    std::atomic<std::uint32_t> hud_filter{0};
    std::atomic<bool> texture_packs{true};

    std::atomic<double> stick_sensitivity{100};
    std::atomic<bool> flags[9] = {};

    std::atomic<bool> have_main_volume{false};
    std::atomic<double> main_volume{100};
    std::atomic<double> music_volume{100};
    std::atomic<double> sound_effects_volume{100};
    std::atomic<bool> spanish_voices{false};
};

// The current one (module_state.h): the process's own, or a test's fresh one.
inline SettingsState& state() { return kvn::detail::current<SettingsState>(); }

// Publishes the option's saved value now and after every load or saved change.
void mirror(tarnix::config::Config& config, const std::string& id, std::atomic<bool>& out);
void mirror(tarnix::config::Config& config, const std::string& id, std::atomic<std::uint32_t>& out);
void mirror(tarnix::config::Config& config, const std::string& id, std::atomic<double>& out);

} // namespace kvn::config::detail
