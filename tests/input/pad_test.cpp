// The console pad from held keys, mouse clicks and virtual controllers: button
// bits, sticks through the deadzone and the console's octagon, triggers as
// buttons, two bindings on one input, background input.
#include <tarnixinput/controllers.h>
#include <tarnixinput/controls_file.h>
#include <tarnixinput/pad.h>
#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>

#include <omnivale/input.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support/sdl_fixture.h"

using namespace tarnixinput;
using kvn_test::hold_key;
using kvn_test::VirtualPad;

namespace {

struct Pad {
    std::uint16_t buttons = 0xFFFF;
    float x = 9.0f;
    float y = 9.0f;
};

Pad read_pad(std::int32_t player = 0) {
    poll_inputs();
    Pad pad;
    EXPECT_TRUE(get_n64_input(player, &pad.buttons, &pad.x, &pad.y));
    return pad;
}

class PadTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl.ok) << SDL_GetError();
        set_single_player_mode(true);
        load_controls(std::filesystem::temp_directory_path() / "kvn-no-such-dir" / "controls.json");
        set_input_settings(&settings);
        set_ui_services(&ui);
    }
    void TearDown() override {
        set_input_settings(nullptr);
        set_ui_services(nullptr);
    }

    kvn_test::SdlSession sdl;
    kvn_test::FakeSettings settings;
    kvn_test::RecordingUi ui;
};

} // namespace

TEST_F(PadTest, KeysSetTheirBits) {
    struct Case {
        SDL_Scancode key;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {SDL_SCANCODE_SPACE, 0x8000},  {SDL_SCANCODE_LSHIFT, 0x4000}, {SDL_SCANCODE_Q, 0x2000},
        {SDL_SCANCODE_RETURN, 0x1000}, {SDL_SCANCODE_I, 0x0800},      {SDL_SCANCODE_K, 0x0400},
        {SDL_SCANCODE_J, 0x0200},      {SDL_SCANCODE_L, 0x0100},      {SDL_SCANCODE_E, 0x0020},
        {SDL_SCANCODE_R, 0x0010},      {SDL_SCANCODE_UP, 0x0008},     {SDL_SCANCODE_DOWN, 0x0004},
        {SDL_SCANCODE_LEFT, 0x0002},   {SDL_SCANCODE_RIGHT, 0x0001},  {SDL_SCANCODE_ESCAPE, 0}, // menu only
        {SDL_SCANCODE_F, 0},
    };
    EXPECT_EQ(read_pad().buttons, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(SDL_GetScancodeName(c.key));
        hold_key(c.key, true);
        EXPECT_EQ(read_pad().buttons, c.bits);
        hold_key(c.key, false);
    }
    // The stick keys move the stick, fully and without a deadzone.
    settings.deadzone = 50;
    hold_key(SDL_SCANCODE_D, true);
    hold_key(SDL_SCANCODE_W, true);
    Pad p = read_pad();
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.y, 1.0f);
    hold_key(SDL_SCANCODE_A, true); // opposite keys cancel
    EXPECT_EQ(read_pad().x, 0.0f);
    hold_key(SDL_SCANCODE_A, false);
    hold_key(SDL_SCANCODE_D, false);
    hold_key(SDL_SCANCODE_W, false);
    // Alt+Return is the fullscreen key, not Start.
    hold_key(SDL_SCANCODE_RETURN, true);
    SDL_SetModState(KMOD_RALT);
    EXPECT_EQ(read_pad().buttons, 0);
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(read_pad().buttons, 0x1000);
    hold_key(SDL_SCANCODE_RETURN, false);
}

TEST_F(PadTest, MouseClicksSetTheirBitsOncePerClick) {
    const std::int32_t kb = get_sp_keyboard_profile();
    set_input_binding(kb, GameInput::Z, 1, {InputType::Mouse, 1});
    set_input_binding(kb, GameInput::R, 1, {InputType::Mouse, 3});
    set_input_binding(kb, GameInput::A, 1, {InputType::Mouse, 32});
    latch_mouse_button(1);
    latch_mouse_button(3);
    // Ids outside the 32-bit mask are refused, not shifted past it.
    latch_mouse_button(0);
    latch_mouse_button(33);
    latch_mouse_button(-1);
    latch_mouse_button(1 << 30);
    EXPECT_EQ(read_pad().buttons, 0x2000 | 0x0010);
    EXPECT_EQ(read_pad().buttons, 0); // the click is released by the poll after
    latch_mouse_button(32);
    EXPECT_EQ(read_pad().buttons, 0x8000);
}

TEST_F(PadTest, ControllerButtonsAndTriggersSetTheirBits) {
    VirtualPad pad;
    pad.open();
    struct Case {
        int button;
        std::uint16_t bits;
    };
    const Case cases[] = {
        {SDL_CONTROLLER_BUTTON_A, 0x8000},
        {SDL_CONTROLLER_BUTTON_X, 0x4000},
        {SDL_CONTROLLER_BUTTON_START, 0x1000},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0020},
        {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0800},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0400},
        {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0200},
        {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0100},
        {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0008},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0004},
        {SDL_CONTROLLER_BUTTON_Y, 0x0002},
        {SDL_CONTROLLER_BUTTON_B, 0x0001},
        {SDL_CONTROLLER_BUTTON_BACK, 0},
        {SDL_CONTROLLER_BUTTON_GUIDE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        pad.button(c.button, true);
        EXPECT_EQ(read_pad().buttons, c.bits);
        pad.button(c.button, false);
    }
    // Triggers: pressed from half travel on.
    struct TriggerCase {
        int axis;
        int value;
        std::uint16_t bits;
    };
    const TriggerCase triggers[] = {
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16384, 0x2000}, {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 16383, 0},
        {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 32767, 0x2000}, {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16384, 0x0010},
        {SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 100, 0},       {SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0, 0},
    };
    for (const TriggerCase& t : triggers) {
        SCOPED_TRACE(testing::Message() << t.axis << " at " << t.value);
        pad.trigger(t.axis, t.value);
        EXPECT_EQ(read_pad().buttons, t.bits);
        pad.trigger(t.axis, 0);
    }
    // A raw button beyond the mapping, bound by number.
    set_input_binding(get_sp_controller_profile(), GameInput::L, 1, {InputType::ControllerButton, raw_button_base + 1});
    pad.button(1, true); // raw 1 is B, which is C right
    EXPECT_EQ(read_pad().buttons, 0x0020 | 0x0001);
    pad.button(1, false);
}

TEST_F(PadTest, SticksThroughTheDeadzoneAndTheOctagon) {
    VirtualPad pad;
    pad.open();
    struct Case {
        double deadzone;
        Sint16 x;
        Sint16 y; // SDL's y grows downwards; the console's upwards
        float expect_x;
        float expect_y;
        std::int8_t octagon_x;
        std::int8_t octagon_y;
    };
    const Case cases[] = {
        {0, 0, 0, 0.0f, 0.0f, 0, 0},
        {0, 16384, 0, 0.5f, 0.0f, 41, 0},
        {0, -32768, 0, -1.0f, 0.0f, -82, 0},
        {0, 0, -32768, 0.0f, 1.0f, 0, 82},
        {0, 32767, -32768, 32767.0f / 32768.0f, 1.0f, 69, 69},
        {10, 16384, 0, 0.4f / 0.9f, 0.0f, 36, 0},
        {10, 3000, -3000, 0.0f, 0.0f, 0, 0}, // inside the deadzone
        {10, -32768, 32767, -1.0f, -(32767.0f / 32768.0f - 0.1f) / 0.9f, -69, -69},
        {100, 32767, -32768, 0.0f, 0.0f, 0, 0}, // the whole range is dead: no NaN
        {100, 0, 0, 0.0f, 0.0f, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "deadzone " << c.deadzone << " at " << c.x << "," << c.y);
        settings.deadzone = c.deadzone;
        pad.axis(SDL_CONTROLLER_AXIS_LEFTX, c.x);
        pad.axis(SDL_CONTROLLER_AXIS_LEFTY, c.y);
        const Pad p = read_pad();
        EXPECT_NEAR(p.x, c.expect_x, 1e-5f);
        EXPECT_NEAR(p.y, c.expect_y, 1e-5f);
        const auto [ox, oy] = omnivale::input::stick_to_octagon(p.x, p.y);
        EXPECT_EQ(ox, c.octagon_x);
        EXPECT_EQ(oy, c.octagon_y);
    }
    // The runtime's controller service reads the same through its callbacks.
    settings.deadzone = 0;
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, -32768);
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    omnivale::input::set_callbacks(make_controller_service_callbacks());
    // Guest address 0x80000000 is the first byte of this small RDRAM.
    alignas(8) std::uint8_t rdram[64] = {};
    constexpr std::int32_t base = INT32_MIN;
    omnivale::input::cont_init(rdram, base, base + 32);
    omnivale::input::cont_start_read();
    omnivale::input::OSContPad pads[omnivale::input::max_ports];
    omnivale::input::cont_get_read_data(pads);
    EXPECT_EQ(pads[0].err_no, 0);
    EXPECT_EQ(pads[0].button, 0x8000);
    EXPECT_EQ(pads[0].stick_x, -82);
    EXPECT_EQ(pads[0].stick_y, 0);
    EXPECT_NE(pads[2].err_no, 0); // no player there
    omnivale::input::set_callbacks({});
}

TEST_F(PadTest, TwoBindingsOnOneInput) {
    VirtualPad pad;
    pad.open();
    const std::int32_t cs = get_sp_controller_profile();
    // C up: right stick up (slot 0) or right stick click (slot 1); either sets it.
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    EXPECT_EQ(read_pad().buttons, 0x0008);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, 0);
    pad.button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, true);
    EXPECT_EQ(read_pad().buttons, 0x0008);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, -32768);
    EXPECT_EQ(read_pad().buttons, 0x0008);
    pad.button(SDL_CONTROLLER_BUTTON_RIGHTSTICK, false);
    pad.axis(SDL_CONTROLLER_AXIS_RIGHTY, 0);
    // Two bindings of one stick direction both fully on: clamped to 1.
    set_input_binding(cs, GameInput::X_AXIS_POS, 1, {InputType::ControllerButton, SDL_CONTROLLER_BUTTON_A});
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    Pad p = read_pad();
    EXPECT_EQ(p.x, 1.0f);
    EXPECT_EQ(p.buttons, 0x8000);
    // The same bit from the controller and the keyboard profile.
    hold_key(SDL_SCANCODE_SPACE, true);
    EXPECT_EQ(read_pad().buttons, 0x8000);
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_EQ(read_pad().buttons, 0x8000);
    hold_key(SDL_SCANCODE_SPACE, false);
    // A stick at 0.7 and a key to the same side clamp to 1.
    pad.axis(SDL_CONTROLLER_AXIS_LEFTX, static_cast<Sint16>(0.7 * 32768));
    hold_key(SDL_SCANCODE_D, true);
    EXPECT_EQ(read_pad().x, 1.0f);
    hold_key(SDL_SCANCODE_D, false);
    EXPECT_NEAR(read_pad().x, 0.7f, 1e-4f);
}

TEST_F(PadTest, SecondPlayerControllerAndMenus) {
    VirtualPad first;
    VirtualPad second("Virtual Pad", 0x1234, 0x5678);
    first.open();
    second.open();
    second.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(read_pad(0).buttons, 0x8000);
    EXPECT_EQ(read_pad(1).buttons, 0); // no second player yet
    set_second_player_controller(second.instance_id);
    EXPECT_EQ(read_pad(0).buttons, 0);
    EXPECT_EQ(read_pad(1).buttons, 0x8000);
    EXPECT_EQ(find_other_controller_pressing_button(first.instance_id), second.instance_id);
    EXPECT_EQ(find_other_controller_pressing_button(second.instance_id), -1);
    EXPECT_EQ(get_controller_count(), 2u);
    EXPECT_TRUE(is_controller_connected(second.instance_id));
    // A shown menu takes the input: the game reads a neutral pad.
    ui.taking_input = true;
    const Pad p = read_pad(1);
    EXPECT_EQ(p.buttons, 0);
    EXPECT_EQ(p.x, 0.0f);
    EXPECT_FALSE(is_game_input_pressed(1, GameInput::A));
    ui.taking_input = false;
    EXPECT_TRUE(is_game_input_pressed(1, GameInput::A));
    set_second_player_controller(-1);
}

// With background input off, SDL drops controller changes while no window
// has the focus; the pad keeps what it had.
TEST_F(PadTest, BackgroundInputOnAndOff) {
    SDL_Window* window = SDL_CreateWindow("pad", 0, 0, 16, 16, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(SDL_GetKeyboardFocus(), nullptr);
    VirtualPad pad;
    pad.open();
    set_background_input(false);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(read_pad().buttons, 0);
    set_background_input(true);
    pad.button(SDL_CONTROLLER_BUTTON_A, false);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(read_pad().buttons, 0x8000);
    SDL_DestroyWindow(window);
}

// Before the controls file has made any profile, every player's table entry
// names profile 0, which does not exist yet: the pads read neutral.
TEST(PadBindings, PadsBeforeAnyProfileExists) {
    for (bool single : {true, false}) {
        set_single_player_mode(single);
        poll_inputs();
        for (std::int32_t player : {0, 1, 3}) {
            std::uint16_t buttons = 0xFFFF;
            float x = 1, y = 1;
            EXPECT_TRUE(get_n64_input(player, &buttons, &x, &y));
            EXPECT_EQ(buttons, 0);
            EXPECT_EQ(x, 0.0f);
            EXPECT_FALSE(is_game_input_pressed(player, GameInput::A));
        }
    }
}

TEST(PadBindings, ValuesOfSingleBindings) {
    kvn_test::SdlSession sdl;
    ASSERT_TRUE(sdl.ok);
    set_single_player_mode(true);
    VirtualPad pad;
    pad.open();
    poll_inputs();
    pad.axis(SDL_CONTROLLER_AXIS_LEFTY, -32768);
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16384);
    EXPECT_EQ(get_controller_axis(0, -2), 1.0f);
    EXPECT_EQ(get_controller_axis(0, 2), 0.0f);
    EXPECT_EQ(get_controller_axis(0, 6), 0.5f);
    EXPECT_EQ(get_controller_axis(0, 7), 0.0f);
    EXPECT_EQ(get_controller_axis(0, INT32_MIN), 0.0f); // no undefined abs()
    EXPECT_EQ(get_controller_axis(0, 0), 0.0f);
    const InputBinding half[] = {{InputType::ControllerAxis, 6}};
    EXPECT_TRUE(any_binding_pressed(0, half, 1));
    pad.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 16056); // 0.49
    EXPECT_FALSE(any_binding_pressed(0, half, 1));
    EXPECT_FALSE(get_controller_button(0, 21));
    EXPECT_FALSE(get_controller_button(0, 4095));
    EXPECT_FALSE(get_controller_button(0, -1));
    pad.button(0, true);
    EXPECT_TRUE(get_controller_button(0, 4096));
    EXPECT_FALSE(get_controller_button(0, 4096 + 200)); // beyond the joystick's buttons
    const InputBinding keys[] = {{InputType::Keyboard, -1}, {InputType::Keyboard, 100000}};
    EXPECT_FALSE(any_binding_pressed(0, keys, 2));
    EXPECT_EQ(sum_binding_values(0, keys, 2), 0.0f);
    EXPECT_TRUE(is_alt_enter(SDL_SCANCODE_RETURN, KMOD_LALT));
    EXPECT_FALSE(is_alt_enter(SDL_SCANCODE_RETURN, KMOD_CTRL));
}
