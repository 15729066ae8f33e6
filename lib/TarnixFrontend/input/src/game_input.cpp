/*
 * Turns an input binding into the short text shown for it and answers questions about single game
 * inputs from fixed tables. Three string arrays are indexed by the numeric value of GameInput, so
 * their order and that of the enum must move together. get_binding_display_text picks a table by
 * device type: a map for keyboard scancodes, small glyph arrays for mouse and controller, plain
 * text where there is no glyph. The tables are const and filled at static initialisation, so
 * lookups take no lock.
 */
#include <tarnixinput/game_input.h>

#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace tarnixinput {

namespace {

// Encodes one code point in one, two or three bytes, so c must lie below 0x10000, as the values in
// the tables here do. 0x21A7 takes the last branch: 0xE0 | 2, 0x80 | 0x06 and 0x80 | 0x27 give the
// bytes E2 86 A7.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

const std::string unknown_text = "UNKNOWN";

// Indexed by SDL mouse button - 1.
constexpr char32_t mouse_glyphs[] = {0x27F5, 0x27F7, 0x27F6, 0x278D, 0x278E};
// Indexed by SDL game-controller button.
constexpr char32_t controller_button_glyphs[] = {0x21A7, 0x21A6, 0x21A4, 0x21A5, 0x21FA, 0x21F9, 0x21FB,
                                                 0x21BA, 0x21BB, 0x2198, 0x2199, 0x219F, 0x21A1, 0x219E,
                                                 0x21A0, 0x21E5, 0x2276, 0x2277, 0x2278, 0x2279, 0x21E7};
// Indexed by SDL game-controller axis: {towards positive, towards negative}.
constexpr char32_t axis_glyphs[][2] = {{0x21C0, 0x21BC}, {0x21C2, 0x21BE}, {0x21C1, 0x21BD},
                                       {0x21C3, 0x21BF}, {0x2196, 0x21DC}, {0x2197, 0x21DD}};

// Keys are SDL scancodes. The ranges below don't overlap, which matters because emplace keeps the
// first entry and silently drops a later one with the same key. Codes in the gaps, such as 45 to
// 56, get no entry and are shown as unknown_text.
std::unordered_map<std::int32_t, std::string> build_scancode_glyphs() {
    std::unordered_map<std::int32_t, std::string> map;
    for (std::int32_t i = 0; i < 26; i++) map.emplace(4 + i, utf8(0xFF21 + i));
    for (std::int32_t i = 0; i < 9; i++) map.emplace(30 + i, utf8(0xFF11 + i));
    // Not part of the loop above: scancode 39 continues the run 30 to 38, but its code point sits
    // before 0xFF11, and a tenth pass would store 0xFF1A.
    map.emplace(39, utf8(0xFF10));
    for (std::int32_t i = 0; i < 12; i++) map.emplace(58 + i, utf8(0x2460 + i));
    // Appended rather than "F" + ..., which trips a false -Wrestrict in GCC 12 at -O3.
    for (std::int32_t i = 0; i < 12; i++) map.emplace(104 + i, std::string("F").append(std::to_string(13 + i)));
    const std::pair<std::int32_t, char32_t> others[] = {
        {40, 0x242E}, {41, 0x242F}, {42, 0x242D}, {43, 0x242B}, {44, 0x243A}, {57, 0x242C}, {70, 0x2430},
        {71, 0x2431}, {72, 0x2432}, {73, 0x2434}, {74, 0x2435}, {75, 0x2436}, {76, 0x2437}, {77, 0x2438},
        {78, 0x2439}, {79, 0x23F5}, {80, 0x23F4}, {81, 0x23F7}, {82, 0x23F6}, {83, 0x2433}};
    for (auto [scancode, glyph] : others) map.emplace(scancode, utf8(glyph));
    map.emplace(225, std::string("L").append(utf8(0x2429)));
    map.emplace(229, std::string("R").append(utf8(0x2429)));
    return map;
}

// Converts and checks nothing by itself. The callers do the bounding, with at() or a comparison
// against game_input_count; a negative value would turn into a huge index and fail either one.
std::size_t checked(GameInput input) { return static_cast<std::size_t>(input); }

} // namespace

// The position is the GameInput value, and all three tables must agree on it: index 2 is Left here
// and X_AXIS_NEG in the enum names. A left-out entry still compiles, since std::array fills up the
// end, but it shifts the later names by one.
const std::array<std::string, game_input_count> game_input_names = {"Up",
                                                                    "Down",
                                                                    "Left",
                                                                    "Right",
                                                                    "A",
                                                                    "B",
                                                                    "Z",
                                                                    "L",
                                                                    "R",
                                                                    "Start",
                                                                    "C Up",
                                                                    "C Down",
                                                                    "C Left",
                                                                    "C Right",
                                                                    "D-Pad Up",
                                                                    "D-Pad Down",
                                                                    "D-Pad Left",
                                                                    "D-Pad Right",
                                                                    "Toggle Menu",
                                                                    "Accept (Menu)",
                                                                    "Back (Menu)",
                                                                    "Apply (Menu)",
                                                                    "Tab Left (Menu)",
                                                                    "Tab Right (Menu)",
                                                                    "Roll",
                                                                    "Roll Left",
                                                                    "Roll Right"};

// Index 18 is the text for Toggle Menu and 24 the one for Roll. Neighbouring literals without a
// comma between them join into one entry, as in entry 19, so a comma lost between two entries
// would merge them and shift what follows.
const std::array<std::string, game_input_count> game_input_descriptions = {
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "Open or close this configuration menu from in game.",
    "In the tarnix interface, performs the action for the currently highlighted item. Like pressing a button, or "
    "toggling a switch.",
    "In the tarnix interface, returns to the header or backs out to a previous menu.",
    "In the tarnix interface, if changes are made to a configuration that requires applying your settings, this "
    "will apply the current changes.",
    "In the tarnix interface, switches the active tab to the one on the left of the current tab.",
    "In the tarnix interface, switches the active tab to the one on the right of the current tab.",
    "Rolls the way you're moving (the way you last moved when standing still), as a quick double tap of that way "
    "does. For light guns, pedals and other setups where double tapping is awkward.",
    "Rolls left, as a quick double tap of left does.",
    "Rolls right, as a quick double tap of right does."};

const std::array<std::string, game_input_count + 1> game_input_enum_names = {"Y_AXIS_POS",
                                                                             "Y_AXIS_NEG",
                                                                             "X_AXIS_NEG",
                                                                             "X_AXIS_POS",
                                                                             "A",
                                                                             "B",
                                                                             "Z",
                                                                             "L",
                                                                             "R",
                                                                             "START",
                                                                             "C_UP",
                                                                             "C_DOWN",
                                                                             "C_LEFT",
                                                                             "C_RIGHT",
                                                                             "DPAD_UP",
                                                                             "DPAD_DOWN",
                                                                             "DPAD_LEFT",
                                                                             "DPAD_RIGHT",
                                                                             "TOGGLE_MENU",
                                                                             "ACCEPT_MENU",
                                                                             "BACK_MENU",
                                                                             "APPLY_MENU",
                                                                             "TAB_LEFT_MENU",
                                                                             "TAB_RIGHT_MENU",
                                                                             "ROLL",
                                                                             "ROLL_LEFT",
                                                                             "ROLL_RIGHT",
                                                                             "UNKNOWN"};

const std::unordered_set<GameInput> hidden_game_inputs;
// Initialisers of globals in other files can't count on this map being filled, as C++ sets no
// order between files.
const std::unordered_map<std::int32_t, std::string> scancode_glyphs = build_scancode_glyphs();

// at() throws std::out_of_range for a value outside the table. The reference points into the table
// itself, so it stays valid until the program ends.
const std::string& get_game_input_name(GameInput input) { return game_input_names.at(checked(input)); }
const std::string& get_game_input_description(GameInput input) { return game_input_descriptions.at(checked(input)); }
// at() would not do here: this table has 28 entries, so 27 would pass it. The explicit comparison
// makes 27 throw, as it does in the two getters above.
const std::string& get_game_input_enum_name(GameInput input) {
    // Entry 27 is the text of an unnamed binding, not a game input.
    if (checked(input) >= game_input_count) throw std::out_of_range("game input out of range");
    return game_input_enum_names[checked(input)];
}

// hidden_game_inputs is empty and const, so the answer is false for every input.
bool is_game_input_hidden(GameInput input) { return hidden_game_inputs.contains(input); }
bool is_game_input_clearable(GameInput input) {
    return input != GameInput::TOGGLE_MENU && input != GameInput::ACCEPT_MENU;
}
// Depends on the menu inputs forming one run in the enum, 18 to 23 by the tables above. A menu
// input added outside that run would not be counted.
bool is_menu_game_input(GameInput input) {
    return input >= GameInput::TOGGLE_MENU && input <= GameInput::TAB_RIGHT_MENU;
}

// What input_id means depends on input_type: a scancode, a mouse button from 1, a controller
// button from 0 or a signed axis number from 1. An id without a glyph falls back to text, so no id
// reads outside a table.
std::string get_binding_display_text(const InputBinding& binding) {
    const std::int32_t id = binding.input_id;
    switch (binding.input_type) {
    case InputType::None: return {};
    case InputType::Keyboard: {
        auto it = scancode_glyphs.find(id);
        return it == scancode_glyphs.end() ? unknown_text : it->second;
    }
    case InputType::Mouse:
        if (id >= 1 && id <= 5) return utf8(mouse_glyphs[id - 1]);
        return "Mouse " + std::to_string(id);
    case InputType::ControllerButton:
        // Raw joystick buttons are numbered from 1 for display: raw_button_base itself becomes
        // "Button 1".
        if (id >= raw_button_base) return "Button " + std::to_string(id - (raw_button_base - 1));
        if (id >= 0 && id <= 20) return utf8(controller_button_glyphs[id]);
        return unknown_text;
    case InputType::ControllerAxis: {
        // In 64 bits: the magnitude of INT32_MIN does not fit in 32.
        const std::int64_t row = std::llabs(std::int64_t{id});
        if (row < 1 || row > 6) return unknown_text;
        // The sign picks the column. An id of -3 gives row 3 and so axis_glyphs[2][1], 0x21BD; +3
        // gives 0x21C1 from the same row.
        return utf8(axis_glyphs[row - 1][id > 0 ? 0 : 1]);
    }
    }
    return unknown_text;
}

} // namespace tarnixinput
