// Game inputs: names and flags, the prompt text of every kind of binding, and
// the prompt-font glyph list covering every text a binding can show.
#include <tarnixinput/game_input.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>

using namespace tarnixinput;

namespace {

// UTF-8 of one code point, written out by hand so the tests do not share the
// library's encoder.
std::string u8(char32_t c) {
    // Only the one-byte and three-byte forms are built, so c must be below 0x80 or from 0x800 to
    // 0xFFFF, as it is for every glyph in these tests. 0x2460 becomes E2 91 A0.
    if (c < 0x80) return std::string(1, static_cast<char>(c));
    return {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
}

// Returns the distinct code points of s; order and repeats are lost. s must be well-formed UTF-8,
// since the lead byte alone decides how many bytes are read.
std::set<char32_t> decode(const std::string& s) {
    std::set<char32_t> out;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        // Each continuation byte adds six bits: E2 91 A0 starts as 2, becomes 0x91, then 0x2460.
        for (int k = 1; k < n; k++) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        out.insert(c);
        i += n;
    }
    return out;
}

InputBinding bind(InputType type, std::int32_t id) { return {type, id}; }

} // namespace

TEST(GameInputs, NamesDescriptionsAndFlags) {
    EXPECT_EQ(get_game_input_name(GameInput::Y_AXIS_POS), "Up");
    EXPECT_EQ(get_game_input_name(GameInput::TAB_RIGHT_MENU), "Tab Right (Menu)");
    EXPECT_EQ(get_game_input_name(GameInput::ROLL_RIGHT), "Roll Right");
    EXPECT_EQ(get_game_input_enum_name(GameInput::DPAD_LEFT), "DPAD_LEFT");
    // 27 is one past the last input. The name table has an entry there when indexed directly, but
    // the three getters below throw instead of returning it.
    EXPECT_EQ(game_input_enum_names[27], "UNKNOWN");
    EXPECT_EQ(get_game_input_description(GameInput::A), "");
    EXPECT_EQ(get_game_input_description(GameInput::ROLL).size(), 186u);
    EXPECT_THROW(get_game_input_name(GameInput(27)), std::out_of_range);
    EXPECT_THROW(get_game_input_description(GameInput(27)), std::out_of_range);
    EXPECT_THROW(get_game_input_enum_name(GameInput(27)), std::out_of_range);

    // The loop runs on past 26 because the flag functions, unlike the getters, must answer for
    // values without a name: 27 to 29 count as clearable, not menu and not hidden.
    for (std::uint32_t i = 0; i < 30; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(is_game_input_clearable(GameInput(i)), i != 18 && i != 19);
        EXPECT_EQ(is_menu_game_input(GameInput(i)), i >= 18 && i <= 23);
        EXPECT_FALSE(is_game_input_hidden(GameInput(i)));
    }
}

TEST(GameInputs, DisplayTextOfEveryKindOfBinding) {
    struct Case {
        InputBinding binding;
        std::string text;
    };
    // Keyboard ids are SDL scancodes, taken at the ends of runs: 4 and 29 are A and Z, 58 and 69
    // are F1 and F12. Raw controller buttons start at 4096 and are shown counting from 1, so 4100
    // gives "Button 5". Axis ids also count from 1, with the direction in the sign, which leaves 0
    // without a meaning; INT32_MIN is here because it cannot be negated in 32 bits.
    const Case cases[] = {
        {bind(InputType::None, 5), ""},
        {bind(InputType::Keyboard, 4), u8(0xFF21)},
        {bind(InputType::Keyboard, 29), u8(0xFF3A)},
        {bind(InputType::Keyboard, 30), u8(0xFF11)},
        {bind(InputType::Keyboard, 39), u8(0xFF10)},
        {bind(InputType::Keyboard, 58), u8(0x2460)},
        {bind(InputType::Keyboard, 69), u8(0x246B)},
        {bind(InputType::Keyboard, 104), "F13"},
        {bind(InputType::Keyboard, 115), "F24"},
        {bind(InputType::Keyboard, 44), u8(0x243A)},
        {bind(InputType::Keyboard, 82), u8(0x23F6)},
        {bind(InputType::Keyboard, 225), "L" + u8(0x2429)},
        {bind(InputType::Keyboard, 229), "R" + u8(0x2429)},
        {bind(InputType::Keyboard, 45), "UNKNOWN"},
        {bind(InputType::Keyboard, 224), "UNKNOWN"}, // left control has no glyph
        {bind(InputType::Mouse, 0), "Mouse 0"},
        {bind(InputType::Mouse, 6), "Mouse 6"},
        {bind(InputType::Mouse, -1), "Mouse -1"},
        {bind(InputType::Mouse, 1), u8(0x27F5)},
        {bind(InputType::Mouse, 3), u8(0x27F6)},
        {bind(InputType::ControllerButton, 0), u8(0x21A7)},
        {bind(InputType::ControllerButton, 20), u8(0x21E7)},
        {bind(InputType::ControllerButton, 21), "UNKNOWN"},
        {bind(InputType::ControllerButton, 4095), "UNKNOWN"},
        {bind(InputType::ControllerButton, -1), "UNKNOWN"},
        {bind(InputType::ControllerButton, 4096), "Button 1"},
        {bind(InputType::ControllerButton, 4100), "Button 5"},
        {bind(InputType::ControllerAxis, 1), u8(0x21C0)},
        {bind(InputType::ControllerAxis, -1), u8(0x21BC)},
        {bind(InputType::ControllerAxis, 6), u8(0x2197)},
        {bind(InputType::ControllerAxis, -6), u8(0x21DD)},
        {bind(InputType::ControllerAxis, 0), "UNKNOWN"},
        {bind(InputType::ControllerAxis, 7), "UNKNOWN"},
        {bind(InputType::ControllerAxis, -7), "UNKNOWN"},
        {bind(InputType::ControllerAxis, INT32_MIN), "UNKNOWN"},
        {bind(InputType(5), 1), "UNKNOWN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.binding.input_type) << "/" << c.binding.input_id);
        EXPECT_EQ(get_binding_display_text(c.binding), c.text);
    }
    // Pins the table size, so a key glyph added or dropped fails here even if no case above uses
    // it.
    EXPECT_EQ(scancode_glyphs.size(), 82u);
}

// The UI builds its prompt font from this list; a binding whose text it lacks
// would show as missing glyphs on the controls page. Printable ASCII (names
// such as "F13" or "Mouse 4") comes from the primary font, which the prompt
// font falls back to.
TEST(GameInputs, PromptGlyphListCoversEveryBindingText) {
    std::ifstream file(KVN_PROMPT_GLYPHS_PATH);
    ASSERT_TRUE(file.is_open()) << KVN_PROMPT_GLYPHS_PATH;
    std::set<char32_t> listed;
    std::string line;
    int line_number = 0;
    while (std::getline(file, line)) {
        line_number++;
        if (line.empty() || line[0] == '#') continue;
        const auto tab = line.find('\t');
        // An entry starts with "U+" and has a tab with something after it. In "U+2460" plus tab,
        // the tab is at 6, so substr(2, 4) hands "2460" to the base-16 parse.
        ASSERT_TRUE(line.rfind("U+", 0) == 0 && tab != std::string::npos && tab + 1 < line.size())
            << "line " << line_number << ": " << line;
        listed.insert(static_cast<char32_t>(std::stoul(line.substr(2, tab - 2), nullptr, 16)));
    }

    std::set<char32_t> needed;
    auto need = [&](InputType type, std::int32_t id) {
        for (char32_t c : decode(get_binding_display_text({type, id}))) needed.insert(c);
    };
    // The ranges reach past the valid ids on both sides, so the fallback texts are covered along
    // with the glyphs. The button range also crosses 4096, where raw numbers begin.
    for (std::int32_t id = -2; id < 600; id++) need(InputType::Keyboard, id);
    for (std::int32_t id = -20; id < 40; id++) need(InputType::Mouse, id);
    for (std::int32_t id = -2; id < 4200; id++) need(InputType::ControllerButton, id);
    for (std::int32_t id = -8; id <= 8; id++) need(InputType::ControllerAxis, id);
    need(InputType::Mouse, INT32_MIN);
    need(InputType::ControllerButton, INT32_MAX);
    // Keeps the loop below from passing on next to nothing if the texts or decode came back empty.
    ASSERT_GT(needed.size(), 100u);
    for (char32_t c : needed) {
        if (c >= 0x20 && c < 0x7F) continue;
        EXPECT_TRUE(listed.contains(c)) << "U+" << std::hex << std::uppercase << static_cast<std::uint32_t>(c);
    }
}
