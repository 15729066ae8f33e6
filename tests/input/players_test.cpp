// Player assignment: single-player mode, two players on a controller and the
// keyboard, confirmation giving each its profile, and cancellation.
#include <tarnixinput/controllers.h>
#include <tarnixinput/controls_file.h>
#include <tarnixinput/events.h>
#include <tarnixinput/pad.h>
#include <tarnixinput/players.h>
#include <tarnixinput/profiles.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "input_state.h"
#include "test_support/sdl_fixture.h"

using namespace tarnixinput;
using kvn_test::hold_key;
using kvn_test::VirtualPad;

namespace {

// Only the type and scancode are filled in; zero initialisation leaves the rest, such as the
// repeat count, at 0. Pushing this event does not change SDL's keyboard state, so a test that
// polls a key uses hold_key instead.
SDL_Event key_down(SDL_Scancode scancode) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = scancode;
    return e;
}

// SDL_PushEvent returns 1 only when the event was queued: 0 means a filter dropped it and a
// negative value is an error. The assertion returns from this helper alone, so the calling test
// runs on after a failure.
void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

// Each case gets its own input state, SDL session and recording UI. The tests queue events or
// change a virtual pad, let handle_events act on them, and then look at the player tables; button
// reads go through poll_inputs first.
class PlayersTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sdl.ok) << SDL_GetError();
        // The directory does not exist, so the built-in profiles get their defaults and no
        // controls file on the machine can change the expected buttons.
        load_controls(std::filesystem::temp_directory_path() / "kvn-no-such-dir" / "controls.json");
        set_ui_services(&ui);
    }
    // Runs before the members are destroyed, so the library drops its pointer to ui while ui still
    // exists.
    void TearDown() override { set_ui_services(nullptr); }

    // The pump has to run between creating the pad and looking it up: it handles the hot-plug, and
    // only then is there a controller to find under the instance id.
    std::unique_ptr<VirtualPad> plug(const char* name) {
        auto pad = std::make_unique<VirtualPad>(name);
        handle_events();
        pad->controller = get_controller_by_instance_id(pad->instance_id);
        return pad;
    }

    // Declared first, so it is constructed before the SDL session and the UI and destroyed after
    // them.
    platform::FreshState<tarnixinput::detail::InputState> input_state;
    kvn_test::SdlSession sdl;
    kvn_test::RecordingUi ui;
};

} // namespace

TEST_F(PlayersTest, SinglePlayerMode) {
    EXPECT_EQ(get_assigned_player_count(), 0u);
    EXPECT_FALSE(are_players_assigned());
    EXPECT_FALSE(is_player_assignment_active());
    EXPECT_EQ(get_max_players(), 4u);
    set_single_player_mode(true);
    EXPECT_EQ(get_max_players(), 1u);
    // Every device drives player 0 with the built-in profiles; events outside
    // an assignment change nothing.
    auto pad = plug("Pad One");
    push(key_down(SDL_SCANCODE_G));
    handle_events();
    EXPECT_EQ(get_assigned_player_count(), 0u);
    // The kinds are 0 for a controller player, 1 for a keyboard player and 2 for a slot with no
    // player.
    EXPECT_EQ(get_player_input_kind(0, false), 2u);
    pad->button(SDL_CONTROLLER_BUTTON_B, true);
    hold_key(SDL_SCANCODE_SPACE, true);
    poll_inputs();
    std::uint16_t buttons = 0;
    float x, y;
    get_n64_input(0, &buttons, &x, &y);
    // Both devices add to the same player: Space is bound to A and gives 0x8000, pad button B is
    // bound to C right and gives 0x0001, together 0x8001.
    EXPECT_EQ(buttons, 0x8000 | 0x0001);
    get_n64_input(1, &buttons, &x, &y);
    EXPECT_EQ(buttons, 0);
    hold_key(SDL_SCANCODE_SPACE, false);
}

TEST_F(PlayersTest, ControllerAndKeyboardPlayersConfirmed) {
    auto x = plug("Pad X");
    auto y = plug("Pad Y");
    const std::int32_t x_profile = get_controller_profile(x->controller);
    // A profile of -1 here would make the comparison after the confirmation pass without proving
    // anything.
    ASSERT_GE(x_profile, 0);
    start_player_assignment();
    EXPECT_TRUE(is_waiting_for_players());
    EXPECT_TRUE(is_player_being_assigned(0));

    x->button(SDL_CONTROLLER_BUTTON_A, true);
    handle_events();
    // The second argument picks the table: true reads the pending players, false the confirmed
    // ones.
    EXPECT_EQ(get_player_slot(0, true)->controller.load(), x->controller);
    // One joined player is enough to make the assignment complete, yet it stays open and more can
    // join below.
    EXPECT_TRUE(is_player_assignment_complete());
    EXPECT_FALSE(is_waiting_for_players());
    x->button(SDL_CONTROLLER_BUTTON_A, false);
    x->button(SDL_CONTROLLER_BUTTON_B, true); // the same controller again: no new player
    push(key_down(SDL_SCANCODE_LEFT));        // arrows navigate the modal
    handle_events();
    EXPECT_TRUE(is_valid_player(0, true));
    EXPECT_FALSE(is_valid_player(1, true));
    EXPECT_LT(get_player_join_time_elapsed(0), 1'000'000'000);

    push(key_down(SDL_SCANCODE_G));
    handle_events();
    EXPECT_EQ(get_player_input_kind(1, true), 1u);
    EXPECT_TRUE(has_pending_keyboard_player());
    y->button(SDL_CONTROLLER_BUTTON_A, true);
    push(key_down(SDL_SCANCODE_H)); // renews the keyboard player, adds nobody
    handle_events();
    EXPECT_EQ(get_player_input_kind(2, true), 0u);
    // The H press took no slot, so the second controller lands at index 2, right after the
    // keyboard player at 1.
    EXPECT_EQ(get_player_slot(2, true)->controller.load(), y->controller);
    EXPECT_FALSE(is_valid_player(3, true));
    // An index far outside the table is answered like an empty slot, with kind 2 and an elapsed
    // time of 0.
    EXPECT_EQ(get_player_input_kind(200, true), 2u);
    EXPECT_EQ(get_player_join_time_elapsed(200), 0);
    EXPECT_EQ(get_assigned_player_count(), 0u); // nothing applied yet

    confirm_player_assignment();
    EXPECT_FALSE(is_player_assignment_active());
    EXPECT_EQ(get_assigned_player_count(), 3u);
    EXPECT_TRUE(are_players_assigned());
    // A controller player keeps the profile its controller already had, and its keyboard side
    // becomes -1 so that the keyboard no longer drives it.
    EXPECT_EQ(get_player_profile(0, DeviceKind::Controller), x_profile);
    EXPECT_EQ(get_player_profile(0, DeviceKind::Keyboard), -1);
    const std::int32_t kb1 = get_player_profile(1, DeviceKind::Keyboard);
    // The key ends in the player's index, so the keyboard player at index 1 gets a profile of its
    // own instead of the single-player one.
    EXPECT_EQ(get_profile(kb1).key, "keyboard_mp_player_1");
    EXPECT_EQ(get_player_profile(2, DeviceKind::Keyboard), -1);

    // The next event closes the modal and refreshes the controls page.
    EXPECT_EQ(ui.modal_closes, 0);
    push(key_down(SDL_SCANCODE_G));
    handle_events();
    EXPECT_EQ(ui.modal_closes, 1);
    EXPECT_EQ(ui.page_refreshes, 1);

    // Each player now reads its own device.
    x->button(SDL_CONTROLLER_BUTTON_B, false);
    // Both buttons are still down from joining; B left held on the first pad would add 0x0001 to
    // the 0x1000 expected from START.
    y->button(SDL_CONTROLLER_BUTTON_A, false);
    x->button(SDL_CONTROLLER_BUTTON_START, true);
    hold_key(SDL_SCANCODE_SPACE, true);
    poll_inputs();
    std::uint16_t buttons = 0;
    float sx, sy;
    get_n64_input(0, &buttons, &sx, &sy);
    EXPECT_EQ(buttons, 0x1000);
    get_n64_input(1, &buttons, &sx, &sy);
    EXPECT_EQ(buttons, 0x8000);
    get_n64_input(2, &buttons, &sx, &sy);
    EXPECT_EQ(buttons, 0);
    hold_key(SDL_SCANCODE_SPACE, false);

    // A new assignment empties only the pending table.
    start_player_assignment();
    EXPECT_FALSE(is_valid_player(0, true));
    EXPECT_EQ(get_assigned_player_count(), 3u);
    cancel_player_assignment();
}

TEST_F(PlayersTest, EscapeCancelsWithoutApplying) {
    start_player_assignment();
    push(key_down(SDL_SCANCODE_G));
    handle_events();
    // Without a joined player the cancellation would have nothing to discard, and the count of 0
    // below would prove little.
    ASSERT_TRUE(is_player_assignment_complete());
    push(key_down(SDL_SCANCODE_ESCAPE));
    handle_events();
    EXPECT_FALSE(is_player_assignment_active());
    EXPECT_EQ(get_assigned_player_count(), 0u);
    // The Escape event itself does not close the modal; as after a confirmation, that waits for
    // the next event, and a mouse motion is enough.
    EXPECT_EQ(ui.modal_closes, 0);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    push(motion);
    handle_events();
    EXPECT_EQ(ui.modal_closes, 1);
}

TEST_F(PlayersTest, KeyboardPlayersJoinThroughTheButtonOnlyAfterTheFirst) {
    start_player_assignment();
    // The pending table holds 128 players, indices 0 to 127, so the last two of the 130 calls add
    // nobody. The limit of 4 from get_max_players does not stop this function.
    for (int i = 0; i < 130; i++) add_keyboard_player();
    EXPECT_TRUE(is_valid_player(127, true));
    EXPECT_FALSE(is_valid_player(128, true));
    push(key_down(SDL_SCANCODE_G));
    handle_events();
    // A keyboard player is already pending, so the G press adds none and the next index stays 128.
    EXPECT_TRUE(is_player_being_assigned(128));
    cancel_player_assignment();
}

// A controller unplugged after joining stays open while a player slot holds
// it, so confirming (which reads its identity) touches no closed handle.
TEST_F(PlayersTest, UnpluggedJoinedControllerStaysOpenWhileHeld) {
    auto pad = plug("Pad Gone");
    const SDL_JoystickID id = pad->instance_id;
    // The id and the handle are copied before the detach, so the checks below can still ask SDL
    // about the controller once the device is gone.
    SDL_GameController* handle = pad->controller;
    start_player_assignment();
    pad->button(SDL_CONTROLLER_BUTTON_A, true);
    handle_events();
    ASSERT_EQ(get_player_slot(0, true)->controller.load(), handle);
    pad->detach();
    handle_events();
    poll_inputs();
    EXPECT_EQ(SDL_GameControllerFromInstanceID(id), handle); // still open
    confirm_player_assignment();
    EXPECT_EQ(get_player_profile(0, DeviceKind::Controller), get_controller_profile(handle));
    // Rules out that the two profiles above matched only because both were -1.
    EXPECT_NE(get_player_profile(0, DeviceKind::Controller), -1);
    // The player reads nothing from it: it is no longer connected.
    poll_inputs();
    // Starts with all bits set, so a result of 0 must have been written by get_n64_input.
    std::uint16_t buttons = 0xFFFF;
    float x, y;
    get_n64_input(0, &buttons, &x, &y);
    EXPECT_EQ(buttons, 0);
    // Once no slot holds it, the next poll closes it.
    start_player_assignment();
    hold_key(SDL_SCANCODE_G, false);
    add_keyboard_player();
    // The confirmation puts the keyboard player over the controller in slot 0. The pending table
    // was emptied at the start, so neither table holds the handle any more.
    confirm_player_assignment();
    poll_inputs();
    EXPECT_EQ(SDL_GameControllerFromInstanceID(id), nullptr);
}
