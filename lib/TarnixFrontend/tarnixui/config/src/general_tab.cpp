/*
 * Builds the settings tab for the input options and debug mode, and serves their values to input
 * mapping. create_general_tab adds the options, ties those that other threads read to atomics in
 * the config state, then installs an adapter through which input mapping calls the getters. The
 * value getters read the atomics and not the Config, so an input thread never meets a half-made
 * edit by the UI thread. Until the tab is created, each getter throws std::runtime_error.
 */
#include <tarnixui/config/general_tab.h>

#include <atomic>
#include <stdexcept>
#include <variant>
#include <vector>

#include <tarnixinput/services.h>
#include <tarnixui/config/published_value.h>
#include <tarnixui/config/registry.h>

#include "config_state.h"

namespace tarnixui::config {

namespace {

// The numbers matter to readers: get_background_input_mode compares the saved one with 1, so "On"
// has to keep that value.
const std::vector<tarnix::config::EnumOption> background_input_values = {{0, "Off", "Off"}, {1, "On", "On"}};

detail::PublishedInputValues& published() { return detail::state().published; }

void require_created() {
    if (!detail::state().general_tab_created.load()) {
        throw std::runtime_error("General config has not been created yet. Call create_general_tab() first.");
    }
}

// Checks the created flag first, so that a call made too early gets the message naming
// create_general_tab and not get_config's lookup error.
tarnix::config::Config& general() {
    require_created();
    return get_config("general");
}

// Input mapping reads these values through its settings seam.
class GeneralInputSettings final : public tarnixinput::InputSettings {
public:
    // The config:: prefix is needed in these five methods: without it the name would find the
    // member itself, which would call itself without end.
    bool has_rumble_strength_option() override { return config::has_rumble_strength_option(); }
    double get_rumble_strength() override { return config::get_rumble_strength(); }
    double get_joystick_deadzone() override { return config::get_joystick_deadzone(); }
    bool has_mouse_sensitivity_option() override { return config::has_mouse_sensitivity_option(); }
    double get_mouse_sensitivity() override { return config::get_mouse_sensitivity(); }
};

// Input mapping is handed this object's address, so it has static lifetime. It holds no values;
// each call goes to the current ConfigState.
GeneralInputSettings g_input_settings;

} // namespace

tarnix::config::Config& create_general_tab(GeneralTabOptions options, const std::string& name) {
    detail::state().general_tab_created.store(true);
    tarnix::config::Config& config = create_config_tab(name, "general", false);
    config.add_bool_option("debug_mode", "Debug Mode", "Enables debugging features.", false, true);
    if (options.add_rumble_strength) {
        config.add_percent_option("rumble_strength", "Rumble Strength",
                                  "Controls the strength of rumble when using a controller that supports it. "
                                  "<b>Setting this to zero will disable rumble.</b>",
                                  25);
    }
    if (options.add_gyro_sensitivity) {
        config.add_percent_option(
            "gyro_sensitivity", "Gyro Sensitivity",
            "Controls the sensitivity of gyro aiming when using items in first person for controllers that support "
            "it.<b>Setting this to zero will disable gyro.</b><br /><br /><b>Note: To recalibrate controller gyro, set "
            "the controller down on a still, flat surface for 5 seconds.</b>",
            25);
    }
    if (options.add_mouse_sensitivity) {
        config.add_percent_option(
            "mouse_sensitivity", "Mouse Sensitivity",
            "Controls the sensitivity of mouse aiming when using items in first person. <b>Setting this to zero will "
            "disable mouse aiming.</b><br /><br /><b>Note: This option does not allow mouse buttons to activate "
            "items. Mouse aiming is intended to be used with inputs that are mapped to mouse movement, such as gyro "
            "on Steam Deck.</b>",
            0);
    }
    config.add_percent_option("joystick_deadzone", "Joystick Deadzone", "Applies a deadzone to joystick inputs.", 5);
    config.add_enum_option("background_input_mode", "Background Input Mode",
                           "Allows the game to read controller input when out of focus.<br/><b>This setting does not "
                           "affect keyboard input.</b>",
                           background_input_values, 1);
    // Publishing waits until the options exist, because each is looked up by id. The atomic's type
    // picks the alternative read from the ConfigValue: double for percentages, std::uint32_t for
    // the enum, bool for the switch. With a type that doesn't match, the atomic would keep its
    // initial value.
    detail::PublishedInputValues& values = published();
    if (options.add_rumble_strength) publish_option(config, "rumble_strength", values.rumble_strength);
    if (options.add_mouse_sensitivity) publish_option(config, "mouse_sensitivity", values.mouse_sensitivity);
    publish_option(config, "joystick_deadzone", values.joystick_deadzone);
    publish_option(config, "background_input_mode", values.background_input_mode);
    publish_option(config, "debug_mode", values.debug_mode);
    // Raised after the values are published, so a thread that sees a flag as true no longer finds
    // the atomic's initial 0 in place of the option's value.
    values.has_rumble_strength.store(options.add_rumble_strength);
    values.has_mouse_sensitivity.store(options.add_mouse_sensitivity);
    // Comes last because input mapping may call the adapter from here on, and by now the created
    // flag, the values and the option flags are in place.
    tarnixinput::set_input_settings(&g_input_settings);
    return config;
}

tarnix::config::Config& get_general_config() { return general(); }

bool has_rumble_strength_option() {
    require_created();
    return published().has_rumble_strength.load();
}
double get_rumble_strength() {
    require_created();
    // Without the option the atomic still holds 0, which a caller could take for a real setting,
    // so this throws instead. Callers ask has_rumble_strength_option first; the mouse sensitivity
    // pair works the same way.
    if (!published().has_rumble_strength.load()) throw std::bad_variant_access();
    return published().rumble_strength.load();
}
bool has_mouse_sensitivity_option() {
    require_created();
    return published().has_mouse_sensitivity.load();
}
double get_mouse_sensitivity() {
    require_created();
    if (!published().has_mouse_sensitivity.load()) throw std::bad_variant_access();
    return published().mouse_sensitivity.load();
}
// Needs no flag check, since the deadzone option is added whatever the GeneralTabOptions say.
double get_joystick_deadzone() {
    require_created();
    return published().joystick_deadzone.load();
}
bool get_background_input_mode() {
    require_created();
    return published().background_input_mode.load() == 1;
}
bool get_debug_mode() {
    require_created();
    return published().debug_mode.load();
}

} // namespace tarnixui::config
