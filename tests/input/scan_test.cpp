// The binding scan: the next key, mouse button, controller button or axis
// past half travel is captured; Escape and the menu button cancel; a key held
// when the scan starts is ignored until released; nothing reaches the UI.
#include <tarnixinput/controls_file.h>
#include <tarnixinput/events.h>
#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>
#include <tarnixinput/scan.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "test_support/sdl_fixture.h"

using namespace tarnixinput;
using kvn_test::VirtualPad;

namespace {

constexpr std::uint32_t controller_kind = 0;
constexpr std::uint32_t keyboard_kind = 1;

SDL_Event key_event(Uint32 type, SDL_Scancode scancode, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = type;
    e.key.repeat = repeat;
    e.key.keysym.scancode = scancode;
    return e;
}

void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

class ScanTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl.ok) << SDL_GetError();
        set_single_player_mode(true);
        load_controls(std::filesystem::temp_directory_path() / "kvn-no-such-dir" / "controls.json");
        set_ui_services(&ui);
        pad = std::make_unique<VirtualPad>("Virtual Pad", 0x1234, 0x5678, 2);
        handle_events(); // hot-plug
        pad->controller = get_controller_by_instance_id(pad->instance_id);
        ASSERT_NE(pad->controller, nullptr);
        kb = get_sp_keyboard_profile();
        cs = get_sp_controller_profile();
        ui.queued.clear();
    }
    void TearDown() override {
        pad.reset();
        set_ui_services(nullptr);
    }

    InputBinding slot(std::int32_t profile, GameInput input, std::size_t s) {
        return get_input_binding(profile, input, s);
    }

    kvn_test::SdlSession sdl;
    kvn_test::RecordingUi ui;
    std::unique_ptr<VirtualPad> pad;
    std::int32_t kb = -1;
    std::int32_t cs = -1;
};

} // namespace

TEST_F(ScanTest, KeyboardScanCapturesKeysAndClicks) {
    start_input_scan(0, GameInput::Z, 1, keyboard_kind);
    EXPECT_TRUE(is_scanning_input());
    EXPECT_TRUE(is_capturing_input());
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_G));
    push(key_event(SDL_KEYUP, SDL_SCANCODE_G)); // same pump, after the end: withheld
    handle_events();
    EXPECT_FALSE(is_scanning_input());
    EXPECT_FALSE(was_scan_finished()); // cleared at the end of the pump
    EXPECT_EQ(slot(kb, GameInput::Z, 1), (InputBinding{InputType::Keyboard, SDL_SCANCODE_G}));
    EXPECT_EQ(slot(kb, GameInput::Z, 0), (InputBinding{InputType::Keyboard, SDL_SCANCODE_Q}));
    EXPECT_TRUE(ui.queued.empty());
    // The next pump's events reach the UI again.
    push(key_event(SDL_KEYUP, SDL_SCANCODE_G));
    handle_events();
    EXPECT_EQ(ui.queued.size(), 1u);

    start_input_scan(0, GameInput::R, 0, keyboard_kind);
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_RIGHT;
    push(click);
    handle_events();
    EXPECT_EQ(slot(kb, GameInput::R, 0), (InputBinding{InputType::Mouse, 3}));

    // F11 toggles fullscreen and is captured too.
    start_input_scan(0, GameInput::L, 0, keyboard_kind);
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_F11));
    handle_events();
    EXPECT_EQ(ui.fullscreen_toggles, 1);
    EXPECT_EQ(slot(kb, GameInput::L, 0), (InputBinding{InputType::Keyboard, SDL_SCANCODE_F11}));
}

TEST_F(ScanTest, EscapeCancelsAndTheSlotKeepsItsValue) {
    for (std::uint32_t kind : {keyboard_kind, controller_kind}) {
        SCOPED_TRACE(kind);
        const std::int32_t profile = kind == keyboard_kind ? kb : cs;
        const InputBinding before = slot(profile, GameInput::A, 0);
        start_input_scan(0, GameInput::A, 0, kind);
        push(key_event(SDL_KEYDOWN, SDL_SCANCODE_ESCAPE));
        handle_events();
        EXPECT_FALSE(is_scanning_input());
        EXPECT_EQ(slot(profile, GameInput::A, 0), before);
        EXPECT_TRUE(ui.queued.empty());
    }
}

// The key that started the scan (Return on the binding button) is still held:
// its repeats are not taken, only a fresh press after its release.
TEST_F(ScanTest, KeyHeldAtTheStartIsIgnoredUntilReleased) {
    ui.taking_input = true; // the controls page is open
    start_input_scan(0, GameInput::START, 1, keyboard_kind);
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, 1));
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN, 1));
    handle_events();
    EXPECT_TRUE(is_scanning_input());
    push(key_event(SDL_KEYUP, SDL_SCANCODE_RETURN));
    handle_events();
    EXPECT_TRUE(is_scanning_input());
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_RETURN));
    handle_events();
    EXPECT_FALSE(is_scanning_input());
    EXPECT_EQ(slot(kb, GameInput::START, 1), (InputBinding{InputType::Keyboard, SDL_SCANCODE_RETURN}));
    EXPECT_TRUE(ui.queued.empty());
}

TEST_F(ScanTest, ControllerScanCapturesButtonsAndAxesPastHalf) {
    start_input_scan(0, GameInput::B, 1, controller_kind);
    // Keys other than Escape and clicks are dropped during a controller scan.
    push(key_event(SDL_KEYDOWN, SDL_SCANCODE_G));
    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_LEFT;
    push(click);
    handle_events();
    EXPECT_TRUE(is_scanning_input());
    // The raw press of a mapped button is left to its controller event.
    pad->button(SDL_CONTROLLER_BUTTON_Y, true);
    handle_events();
    EXPECT_FALSE(is_scanning_input());
    EXPECT_EQ(slot(cs, GameInput::B, 1), (InputBinding{InputType::ControllerButton, SDL_CONTROLLER_BUTTON_Y}));
    pad->button(SDL_CONTROLLER_BUTTON_Y, false);
    handle_events();

    struct AxisCase {
        int axis;
        Sint16 value;
        InputBinding expected; // None: still scanning
    };
    const AxisCase cases[] = {
        {SDL_CONTROLLER_AXIS_RIGHTX, 16384, {}}, // exactly half does not bind
        {SDL_CONTROLLER_AXIS_RIGHTX, 16385, {InputType::ControllerAxis, 3}},
        {SDL_CONTROLLER_AXIS_LEFTY, -16384, {}},
        {SDL_CONTROLLER_AXIS_LEFTY, -16385, {InputType::ControllerAxis, -2}},
    };
    for (const AxisCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.axis << " at " << c.value);
        set_input_binding(cs, GameInput::ROLL, 0, {});
        start_input_scan(0, GameInput::ROLL, 0, controller_kind);
        ui.queued.clear();
        pad->axis(c.axis, c.value);
        handle_events();
        EXPECT_EQ(is_scanning_input(), c.expected.input_type == InputType::None);
        EXPECT_EQ(slot(cs, GameInput::ROLL, 0), c.expected);
        if (c.expected.input_type != InputType::None) {
            // The stick navigation is told the axis is deflected already.
            ASSERT_EQ(ui.queued.size(), 1u);
            EXPECT_EQ(ui.queued[0].type, SDL_USEREVENT);
            EXPECT_EQ(ui.queued[0].user.code, c.axis);
        }
        pad->axis(c.axis, 0);
        cancel_input_scan();
        handle_events();
    }
    // A trigger binds in its positive direction.
    start_input_scan(0, GameInput::Z, 0, controller_kind);
    pad->trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 30000);
    handle_events();
    EXPECT_EQ(slot(cs, GameInput::Z, 0), (InputBinding{InputType::ControllerAxis, 6}));
    pad->trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    handle_events();
}

TEST_F(ScanTest, RawButtonOutsideTheMappingIsCapturedByNumber) {
    const int raw = SDL_CONTROLLER_BUTTON_MAX + 1;
    start_input_scan(0, GameInput::ROLL_LEFT, 0, controller_kind);
    pad->button(raw, true);
    handle_events();
    EXPECT_FALSE(is_scanning_input());
    EXPECT_EQ(slot(cs, GameInput::ROLL_LEFT, 0), (InputBinding{InputType::ControllerButton, raw_button_base + raw}));
}

TEST_F(ScanTest, MenuInputsIgnoreDpadAndAxesAndTheMenuButtonCancels) {
    start_input_scan(0, GameInput::ACCEPT_MENU, 1, controller_kind);
    pad->button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, true);
    pad->axis(SDL_CONTROLLER_AXIS_LEFTX, 32767);
    handle_events();
    EXPECT_TRUE(is_scanning_input());
    pad->button(SDL_CONTROLLER_BUTTON_A, true);
    handle_events();
    EXPECT_EQ(slot(cs, GameInput::ACCEPT_MENU, 1), (InputBinding{InputType::ControllerButton, 0}));
    pad->button(SDL_CONTROLLER_BUTTON_A, false);
    pad->button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, false);
    pad->axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    handle_events();

    // BACK is bound to the menu toggle in the controller profile: it cancels.
    const InputBinding before = slot(cs, GameInput::BACK_MENU, 0);
    start_input_scan(0, GameInput::BACK_MENU, 0, controller_kind);
    pad->button(SDL_CONTROLLER_BUTTON_BACK, true);
    handle_events();
    EXPECT_FALSE(is_scanning_input());
    EXPECT_EQ(slot(cs, GameInput::BACK_MENU, 0), before);
    pad->button(SDL_CONTROLLER_BUTTON_BACK, false);
    handle_events();
    // Back (Menu) accepts the d-pad.
    start_input_scan(0, GameInput::BACK_MENU, 0, controller_kind);
    pad->button(SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    handle_events();
    EXPECT_EQ(slot(cs, GameInput::BACK_MENU, 0), (InputBinding{InputType::ControllerButton, 13}));
}

TEST(ScanState, StartFinishCancelAndRestart) {
    EXPECT_FALSE(is_scanning_input());
    EXPECT_EQ(get_scan_device_kind(), 2u);
    EXPECT_EQ(get_scan_game_input(), GameInput::COUNT);
    EXPECT_EQ(get_scan_player(), -1);
    EXPECT_EQ(get_scan_slot(), -1);
    start_input_scan(3, GameInput::DPAD_UP, 1, 0);
    EXPECT_EQ(get_scan_player(), 3);
    EXPECT_EQ(get_scan_game_input(), GameInput::DPAD_UP);
    EXPECT_EQ(get_scan_slot(), 1);
    EXPECT_EQ(get_scan_device_kind(), 0u);
    start_input_scan(5, GameInput::ROLL, 0, 1); // overwrites the target
    EXPECT_EQ(get_scan_player(), 5);
    EXPECT_FALSE(was_scan_finished());
    cancel_input_scan();
    EXPECT_TRUE(was_scan_finished());
    EXPECT_EQ(get_scan_player(), -1);
    clear_scan_finished();
    EXPECT_FALSE(was_scan_finished());
    EXPECT_FALSE(is_scan_controller(0)); // no controller scan
    // A scan for a player without a profile ends without storing anything.
    start_input_scan(-1, GameInput::A, 0, 1);
    finish_input_scan({InputType::Keyboard, 4});
    EXPECT_FALSE(is_scanning_input());
    EXPECT_TRUE(was_scan_finished());
}
