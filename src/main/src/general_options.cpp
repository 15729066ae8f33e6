/*
 * Adds rumble, mouse and second player options to the General tab and sets up the input bindings
 * that go with them. add_general_options mirrors four options into the shared settings state,
 * which the getters at the end read; until it has run they return fixed fallbacks. Bindings take
 * two paths: set_default_bindings supplies the defaults, while bind_mouse_buttons_once adds the
 * mouse buttons to the current keyboard profile and notes that in an option of its own.
 */
#include <vector>

#include "kvn/config_tabs.h"
#include "kvn/services.h"
#include "kvn/settings.h"
#include "settings_state.h"
#include "tarnix/game_registry.h"

namespace kvn::config {

namespace {

using tarnix::config::EnumOption;

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The numbers are what get_mouse_aim returns.
const std::vector<EnumOption>& mouse_aim_values() {
    static const std::vector<EnumOption> values = {
        {0, "Off", "Off"}, {1, "Relative", "Relative"}, {2, "Absolute", "Absolute"}};
    return values;
}

// These numbers come back from get_second_player, so renumbering a row changes what its callers
// see for the same choice.
const std::vector<EnumOption>& second_player_values() {
    static const std::vector<EnumOption> values = {
        {0, "Off", "Off"}, {1, "Game", "Game's 2-Player Mode"}, {2, "Mods", "Co-op Mod"}};
    return values;
}

// Game inputs by number (the input mapping's order).
namespace in {
constexpr int y_axis_pos = 0, y_axis_neg = 1, x_axis_neg = 2, x_axis_pos = 3, a = 4, z = 6, r = 8;
constexpr int c_up = 10, c_down = 11, c_left = 12, c_right = 13;
} // namespace in

// Values for the type of an InputBinding. 0 stays free, as bind_mouse_buttons_once takes it to
// mean an empty slot.
constexpr std::uint32_t key = 1, mouse = 2, button = 3, axis = 4;

struct MouseRow {
    int game_input;
    std::int32_t mouse_button;
};
// The same pairs as the mouse entries of the keyboard rows in set_default_bindings. Change both
// together, or the defaults and the filled-in profiles will differ.
constexpr MouseRow mouse_button_rows[] = {{in::z, 1}, {in::r, 3}, {in::a, 2}};

} // namespace

// Creates the options before mirroring them or listing them on the Controls tab, as both steps
// refer to them by id.
void add_general_options(tarnix::config::Config& general) {
    detail::SettingsState& s = detail::state();
    s.general_options_added = true;
    general.add_bool_option("rumble_pak", "Rumble Pak",
                            "Plugs a Rumble Pak into the controller, so the game can vibrate it.<br/><br/>Changing "
                            "this is like swapping paks: the game notices the next time it checks.",
                            true);
    general.add_enum_option(
        "mouse_aim", "Mouse Aim",
        "How the mouse moves the reticle. The mouse buttons are bound below, on the keyboard's bindings (left click "
        "fires, right click jumps, middle click switches the aim mode by default).<br/><br/><b>Absolute</b>: the "
        "reticle is where the mouse pointer is, like a light gun.<br/><b>Relative</b>: the mouse moves the reticle by "
        "Mouse Sensitivity, and the pointer stays in the window.<br/><br/>A controller works as before either way.",
        mouse_aim_values(), 2);
    general.add_percent_option(
        "mouse_sensitivity_relative", "Mouse Sensitivity",
        "How far the reticle moves for the mouse with Mouse Aim on Relative. At 50% it moves with the pointer.", 50);
    general.add_enum_option(
        "second_player", "Second Player",
        "A second player on a second controller: the next controller that presses a button after player 1's joins "
        "as player 2, with the same controller bindings. Player 1 keeps the keyboard, the mouse and every other "
        "controller.<br/><br/><b>Game's 2-Player Mode</b>: the game's own, where player 1 moves and player 2 aims "
        "and shoots. The game sees a second controller plugged in while two are connected.<br/><b>Co-op Mod</b>: "
        "player 2 goes to a mod that adds a second player (like the co-op mod); the game itself stays one "
        "player.<br/><br/>Player 2 leaves when this is turned off or their controller is disconnected.",
        second_player_values(), 0);
    // The marker for bind_mouse_buttons_once, which reads it from the config itself, so it isn't
    // mirrored below.
    general.add_bool_option("mouse_buttons_bound", "", "", false, true);

    detail::mirror(general, "rumble_pak", s.rumble_pak);
    detail::mirror(general, "mouse_aim", s.mouse_aim);
    detail::mirror(general, "mouse_sensitivity_relative", s.mouse_sensitivity_relative);
    detail::mirror(general, "second_player", s.second_player);

    TabRegistry& tabs = tab_registry();
    tabs.add_option_to_controls_tab(general.id, "mouse_aim");
    tabs.add_option_to_controls_tab(general.id, "mouse_sensitivity_relative");
    tabs.add_option_to_controls_tab(general.id, "joystick_deadzone");
}

// Sets defaults for the inputs in the two tables only; the other inputs are not touched here.
void set_default_bindings() {
    InputService& input = input_service();
    struct Row {
        int game_input;
        std::vector<InputBinding> bindings;
    };
    // The sign of an axis number gives the direction, which works because numbering starts at 1: 0
    // could not carry a sign. Up is negative on the vertical axes, so c_up takes -2 and y_axis_pos
    // takes -4.
    const Row controller[] = {
        {in::c_left, {{axis, -1}, {button, 3}}},
        {in::c_right, {{axis, 1}, {button, 1}}},
        {in::c_up, {{axis, -2}, {button, 8}}},
        {in::c_down, {{axis, 2}, {button, 10}}},
        {in::x_axis_neg, {{axis, -3}}},
        {in::x_axis_pos, {{axis, 3}}},
        {in::y_axis_neg, {{axis, 4}}},
        {in::y_axis_pos, {{axis, -4}}},
        {in::z, {{axis, 6}}},
        {in::r, {{axis, 5}}},
    };
    for (const Row& row : controller) {
        input.set_default_controller_mapping(row.game_input, row.bindings);
    }
    // The mouse button comes second in each list, matching slot 1, the one bind_mouse_buttons_once
    // fills.
    const Row keyboard[] = {
        {in::z, {{key, 20}, {mouse, 1}}},
        {in::r, {{key, 21}, {mouse, 3}}},
        {in::a, {{key, 44}, {mouse, 2}}},
    };
    for (const Row& row : keyboard) {
        input.set_default_keyboard_mapping(row.game_input, row.bindings);
    }
}

// Once the marker is set, later calls return before touching a slot, so a mouse binding the player
// has cleared does not come back.
void bind_mouse_buttons_once() {
    tarnix::config::Config* general = find_config("general");
    if (general == nullptr) {
        return;
    }
    tarnix::config::ConfigValue bound = general->get_option_value("mouse_buttons_bound");
    // A value of another type than bool counts as not done yet.
    if (const bool* b = std::get_if<bool>(&bound); b && *b) {
        return;
    }
    InputService& input = input_service();
    const int profile = input.get_sp_keyboard_profile();
    for (const MouseRow& row : mouse_button_rows) {
        // Fills the second slot only when it is empty: with type 0 the in::z row gets mouse button
        // 1, while a binding the player put there stays. Slot 0 is left alone.
        if (input.get_input_binding(profile, row.game_input, 1).input_type == 0) {
            input.set_input_binding(profile, row.game_input, 1, {mouse, row.mouse_button});
        }
    }
    // Failures to write are ignored: the marker stays false and the next start tries again.
    input.save_controls(tarnix::get_config_path() / "controls.json");
    general->set_option_value("mouse_buttons_bound", true);
    general->save();
}

// Reads as unplugged until the options exist, although the option itself starts as on.
bool get_rumble_pak() {
    const detail::SettingsState& s = detail::state();
    return s.general_options_added && s.rumble_pak;
}

// Falls back to 0 (Off), not to the option's default of 2, so mouse aim stays off until the
// options are added.
std::uint32_t get_mouse_aim() {
    const detail::SettingsState& s = detail::state();
    return s.general_options_added ? s.mouse_aim.load() : 0;
}

// The fallback of 50 equals the option's default, so adding the option doesn't change the speed by
// itself.
float get_mouse_sensitivity_relative() {
    const detail::SettingsState& s = detail::state();
    return s.general_options_added ? static_cast<float>(s.mouse_sensitivity_relative.load()) : 50.0f;
}

std::uint32_t get_second_player() {
    const detail::SettingsState& s = detail::state();
    return s.general_options_added ? s.second_player.load() : 0;
}

} // namespace kvn::config
