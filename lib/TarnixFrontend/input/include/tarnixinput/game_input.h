#pragma once

// The game inputs a player can bind, the binding record, and the prompt-font
// text of a binding. The tables are built during static initialisation and
// never written afterwards, so every thread reads them without a lock.

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tarnixinput {

enum class GameInput : std::uint32_t {
    Y_AXIS_POS,
    Y_AXIS_NEG,
    X_AXIS_NEG,
    X_AXIS_POS,
    A,
    B,
    Z,
    L,
    R,
    START,
    C_UP,
    C_DOWN,
    C_LEFT,
    C_RIGHT,
    DPAD_UP,
    DPAD_DOWN,
    DPAD_LEFT,
    DPAD_RIGHT,
    TOGGLE_MENU,
    ACCEPT_MENU,
    BACK_MENU,
    APPLY_MENU,
    TAB_LEFT_MENU,
    TAB_RIGHT_MENU,
    ROLL,
    ROLL_LEFT,
    ROLL_RIGHT,
    COUNT, // also "no game input"
};

inline constexpr std::size_t game_input_count = static_cast<std::size_t>(GameInput::COUNT);

enum class InputType : std::uint32_t {
    None = 0,
    Keyboard = 1,         // SDL scancode
    Mouse = 2,            // SDL mouse button number, 1 to 5
    ControllerButton = 3, // SDL game-controller button, or raw_button_base + raw joystick button
    ControllerAxis = 4,   // +(axis + 1) towards positive values, -(axis + 1) towards negative
};

// Controller-button ids from here up name raw joystick buttons the mapping leaves out.
inline constexpr std::int32_t raw_button_base = 4096;

// Eight bytes, aligned so that a slot can be stored and read whole (atomically).
struct alignas(8) InputBinding {
    InputType input_type = InputType::None;
    std::int32_t input_id = 0;

    friend bool operator==(const InputBinding&, const InputBinding&) = default;
};

extern const std::array<std::string, game_input_count> game_input_names;
extern const std::array<std::string, game_input_count> game_input_descriptions;
// The JSON names, and as entry 27 "UNKNOWN".
extern const std::array<std::string, game_input_count + 1> game_input_enum_names;
// Game inputs the controls page leaves out: none.
extern const std::unordered_set<GameInput> hidden_game_inputs;
extern const std::unordered_map<std::int32_t, std::string> scancode_glyphs;

// These three throw std::out_of_range for 27 and above.
const std::string& get_game_input_name(GameInput input);
const std::string& get_game_input_description(GameInput input);
const std::string& get_game_input_enum_name(GameInput input);
bool is_game_input_hidden(GameInput input);
bool is_game_input_clearable(GameInput input);
bool is_menu_game_input(GameInput input);

// UTF-8 text in the prompt font; never fails ("UNKNOWN" for what has no glyph).
std::string get_binding_display_text(const InputBinding& binding);

} // namespace tarnixinput
