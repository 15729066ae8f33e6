// The SDL event pump with events pushed into SDL's queue: quit, the
// fullscreen keys, key repeats, menu input going to the UI's queue while the
// game's pad sees none of it, file drops and the game-started hook.
#include <tarnixinput/controls_file.h>
#include <tarnixinput/events.h>
#include <tarnixinput/pad.h>
#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>

#include <tarnix/runtime_state.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "input_state.h"
#include "runtime_state_owner.h"
#include "test_support/sdl_fixture.h"

using namespace tarnixinput;
using kvn_test::hold_key;

namespace {

SDL_Event key_down(SDL_Scancode scancode, Uint16 mod = KMOD_NONE, Uint8 repeat = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = scancode;
    e.key.keysym.sym = SDL_GetKeyFromScancode(scancode);
    e.key.keysym.mod = mod;
    return e;
}

SDL_Event of_type(Uint32 type) {
    SDL_Event e{};
    e.type = type;
    return e;
}

void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

class EventsTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl.ok) << SDL_GetError();
        set_single_player_mode(true);
        load_controls(std::filesystem::temp_directory_path() / "kvn-no-such-dir" / "controls.json");
        set_ui_services(&ui);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override { set_ui_services(nullptr); }

    // No game chosen or running, whatever a case before did.
    platform::FreshState<tarnix::detail::RuntimeState> runtime_state;
    platform::FreshState<tarnixinput::detail::InputState> input_state;
    kvn_test::SdlSession sdl;
    kvn_test::RecordingUi ui;
};

} // namespace

TEST_F(EventsTest, FullscreenKeys) {
    struct Case {
        const char* name;
        SDL_Event event;
        int toggles;
        bool forwarded;
    };
    const Case cases[] = {
        {"F11", key_down(SDL_SCANCODE_F11), 1, true},
        {"Alt+Return", key_down(SDL_SCANCODE_RETURN, KMOD_LALT), 1, false},
        {"right Alt+Return", key_down(SDL_SCANCODE_RETURN, KMOD_RALT), 1, false},
        {"Return", key_down(SDL_SCANCODE_RETURN), 0, true},
        {"Ctrl+Return", key_down(SDL_SCANCODE_RETURN, KMOD_LCTRL), 0, true},
        {"held F11 repeating", key_down(SDL_SCANCODE_F11, KMOD_NONE, 1), 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui.fullscreen_toggles = 0;
        ui.queued.clear();
        push(c.event);
        handle_events();
        EXPECT_EQ(ui.fullscreen_toggles, c.toggles);
        EXPECT_EQ(ui.queued.size(), c.forwarded ? 1u : 0u);
    }
}

TEST_F(EventsTest, RepeatsReachTheUiOnlyWhileItTakesInput) {
    ui.taking_input = true;
    push(key_down(SDL_SCANCODE_BACKSPACE, KMOD_NONE, 1));
    handle_events();
    EXPECT_EQ(ui.queued_types(), std::vector<Uint32>{SDL_KEYDOWN});
}

TEST_F(EventsTest, QuitWithoutAGameEndsThePump) {
    ASSERT_FALSE(tarnix::is_game_started());
    push(of_type(SDL_QUIT));
    push(key_down(SDL_SCANCODE_A));
    handle_events();
    EXPECT_TRUE(is_quit_requested());
    EXPECT_TRUE(tarnix::is_quitting());
    EXPECT_EQ(ui.quit_prompts, 0);
    push(key_down(SDL_SCANCODE_B));
    handle_events();
    EXPECT_TRUE(ui.queued.empty()); // nothing is dispatched any more
}

// A game chosen whose entry has not run yet (its mods still loading) has
// nothing to lose: the quit is at once.
TEST_F(EventsTest, QuitWhileTheGameStartsEndsThePumpWithoutAsking) {
    tarnix::game_state_value().store(tarnix::game_state::chosen);
    push(of_type(SDL_QUIT));
    handle_events();
    EXPECT_TRUE(is_quit_requested());
    EXPECT_TRUE(tarnix::is_quitting());
    EXPECT_EQ(ui.quit_prompts, 0);
}

TEST_F(EventsTest, QuitWithAGameRunningAsksFirst) {
    tarnix::game_state_value().store(tarnix::game_state::chosen);
    tarnix::set_game_running();
    push(of_type(SDL_QUIT));
    handle_events();
    EXPECT_FALSE(is_quit_requested());
    EXPECT_EQ(ui.quit_prompts, 1);
    EXPECT_EQ(ui.mouse_mode_activations, 1);
    EXPECT_EQ(ui.game_started_calls, 1);
    handle_events();
    EXPECT_EQ(ui.game_started_calls, 1); // once
}

// While a menu takes input, keys and clicks go to its queue and the game's
// pad reads nothing of them.
TEST_F(EventsTest, MenuInputGoesToTheUiNotThePad) {
    ui.taking_input = true;
    hold_key(SDL_SCANCODE_SPACE, true);
    push(key_down(SDL_SCANCODE_SPACE));
    SDL_Event click = of_type(SDL_MOUSEBUTTONDOWN);
    click.button.button = SDL_BUTTON_LEFT;
    set_input_binding(get_sp_keyboard_profile(), GameInput::Z, 1, {InputType::Mouse, 1});
    push(click);
    SDL_Event motion = of_type(SDL_MOUSEMOTION);
    push(motion);
    handle_events();
    EXPECT_EQ(ui.queued_types(), (std::vector<Uint32>{SDL_KEYDOWN, SDL_MOUSEBUTTONDOWN, SDL_MOUSEMOTION}));
    poll_inputs();
    std::uint16_t buttons = 0xFFFF;
    float x = 1, y = 1;
    EXPECT_TRUE(get_n64_input(0, &buttons, &x, &y));
    EXPECT_EQ(buttons, 0);
    // The menu closed: the held key reaches the game, the click did not latch.
    ui.taking_input = false;
    poll_inputs();
    get_n64_input(0, &buttons, &x, &y);
    EXPECT_EQ(buttons, 0x8000);
    hold_key(SDL_SCANCODE_SPACE, false);
    // A click outside any menu is latched for the game and still forwarded.
    ui.queued.clear();
    push(click);
    handle_events();
    EXPECT_EQ(ui.queued.size(), 1u);
    poll_inputs();
    get_n64_input(0, &buttons, &x, &y);
    EXPECT_EQ(buttons, 0x2000);
}

TEST_F(EventsTest, CapturedInputIsWithheldExceptButtonReleases) {
    start_player_assignment(); // single-player mode is off for assignments
    set_single_player_mode(false);
    ASSERT_TRUE(is_waiting_for_players());
    SDL_Event up = of_type(SDL_CONTROLLERBUTTONUP);
    push(of_type(SDL_MOUSEMOTION));
    push(up);
    handle_events();
    EXPECT_EQ(ui.queued_types(), std::vector<Uint32>{SDL_CONTROLLERBUTTONUP});
    cancel_player_assignment();
}

TEST_F(EventsTest, DroppedFilesArriveTogetherInOrder) {
    push(of_type(SDL_DROPBEGIN));
    const char* paths[] = {"/mods/a.zip", "/mods/caf\xC3\xA9.nrm", "/mods/\xF0\x9F\x8E\xAE.zip"};
    for (const char* p : paths) {
        SDL_Event e = of_type(SDL_DROPFILE);
        e.drop.file = SDL_strdup(p);
        push(e);
    }
    push(of_type(SDL_DROPCOMPLETE));
    handle_events();
    ASSERT_EQ(ui.drops.size(), 1u);
    const std::vector<std::u16string> expected = {u"/mods/a.zip", u"/mods/caf\u00E9.nrm", u"/mods/\U0001F3AE.zip"};
    EXPECT_EQ(ui.drops[0], expected);
}

// Dragged text is no file: the UI sees the event, and the text SDL allocated
// for it is freed (the leak check at exit catches a text that is not).
TEST_F(EventsTest, DroppedTextIsForwardedAndFreed) {
    SDL_Event e = of_type(SDL_DROPTEXT);
    e.drop.file = SDL_strdup("some dragged text");
    push(e);
    handle_events();
    ASSERT_EQ(ui.queued_types(), std::vector<Uint32>{SDL_DROPTEXT});
    EXPECT_EQ(ui.queued[0].drop.file, nullptr) << "the forwarded copy must not hold the freed text";
    EXPECT_TRUE(ui.drops.empty());
}

TEST_F(EventsTest, CursorFollowsTheUiMouseModeAndTheCaptureCallback) {
    ui.mouse_active = false;
    push(of_type(SDL_MOUSEMOTION));
    handle_events();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    ui.mouse_active = true;
    push(of_type(SDL_MOUSEMOTION));
    handle_events();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    // The capture callback counts only while a game runs.
    set_mouse_capture_callback([]() -> std::int32_t { return 2; });
    push(of_type(SDL_MOUSEMOTION));
    handle_events();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_ENABLE);
    tarnix::game_state_value().store(tarnix::game_state::chosen);
    push(of_type(SDL_MOUSEMOTION));
    handle_events();
    EXPECT_EQ(SDL_ShowCursor(SDL_QUERY), SDL_DISABLE);
    set_mouse_capture_callback(nullptr);
}
