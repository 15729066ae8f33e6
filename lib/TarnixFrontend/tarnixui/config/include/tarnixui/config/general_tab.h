#pragma once

// The "general" settings tab: the input settings every game shares (rumble
// strength, joystick deadzone, background input) and the hidden debug switch.
//
// Creating the tab also installs its values as input mapping's settings.
// The value getters may be called from any thread (the input threads do):
// they read copies of the saved values published after every load and saved
// change, never the Config that the UI thread edits.

#include <string>

#include <tarnix/config.h>

namespace tarnixui::config {

struct GeneralTabOptions {
    bool add_rumble_strength = false;
    bool add_gyro_sensitivity = false;
    bool add_mouse_sensitivity = false;
};

tarnix::config::Config& create_general_tab(GeneralTabOptions options, const std::string& name);

// Each throws std::runtime_error before create_general_tab, and the value
// getters std::bad_variant_access when the option is missing or of another kind.
tarnix::config::Config& get_general_config();
bool has_rumble_strength_option();
double get_rumble_strength();
bool has_mouse_sensitivity_option();
double get_mouse_sensitivity();
double get_joystick_deadzone();
bool get_background_input_mode();
bool get_debug_mode();

} // namespace tarnixui::config
