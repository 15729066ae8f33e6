// Input profiles: adding and finding, binding slots and the scratch slot,
// defaults and their lock, the multiplayer keyboard profiles.
#include <tarnixinput/controls_file.h>
#include <tarnixinput/profiles.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "input_state.h"

using namespace tarnixinput;

namespace {

// The number is an SDL scancode, for example 44 for Space, 41 for Escape and 225 for left Shift.
constexpr InputBinding key(std::int32_t s) { return {InputType::Keyboard, s}; }
// The number is an SDL controller button: 1 is B, 3 is Y and 6 is Start.
constexpr InputBinding button(std::int32_t b) { return {InputType::ControllerButton, b}; }
constexpr InputBinding mouse(std::int32_t b) { return {InputType::Mouse, b}; }

// Every case starts from the profiles a new process starts with.
class Profiles : public testing::Test {
protected:
    platform::FreshState<detail::InputState> input_state;
};

} // namespace

TEST_F(Profiles, AddFindAndCustomLists) {
    // Before the first load the built-in profiles do not exist, and -1 stands for no profile.
    EXPECT_EQ(get_sp_keyboard_profile(), -1);
    EXPECT_EQ(get_sp_controller_profile(), -1);
    // A missing file: the built-in profiles come first and get the defaults.
    EXPECT_FALSE(load_controls(std::filesystem::temp_directory_path() / "kvn-no-such-dir" / "controls.json"));
    EXPECT_EQ(get_sp_keyboard_profile(), 0);
    EXPECT_EQ(get_sp_controller_profile(), 1);
    EXPECT_EQ(find_profile("keyboard_sp"), 0);
    EXPECT_EQ(get_profile_name(1), "Controller (SP)");
    EXPECT_EQ(get_player_profile(0, DeviceKind::Controller), 1);
    EXPECT_EQ(get_player_profile(0, DeviceKind::Keyboard), 0);
    // A player whose profile was never set reads index 0, not -1, even though profile 0 is the
    // keyboard one and a controller profile was asked for.
    EXPECT_EQ(get_player_profile(5, DeviceKind::Controller), 0);
    // Kinds 0 and 1 are the controller and the keyboard; any test of an unknown kind here uses 2,
    // which has no profile to return.
    EXPECT_EQ(get_player_profile(5, DeviceKind(2)), -1);

    const std::int32_t pad = add_profile("pad", "Pad", DeviceKind::Controller, true);
    // The key alone identifies a profile: adding it again returns the existing index and ignores
    // the new name and device, as the next two checks show.
    EXPECT_EQ(add_profile("pad", "Other", DeviceKind::Keyboard, true), pad);
    EXPECT_EQ(get_profile_name(pad), "Pad");
    EXPECT_EQ(get_profile(pad).device, DeviceKind::Controller);
    // A profile of an unknown kind is still stored and gets an index, but the device lists below
    // leave it out.
    const std::int32_t odd = add_profile("odd", "Odd", DeviceKind(2), true);
    const std::int32_t kb = add_profile("kb", "Kb", DeviceKind::Keyboard, true);
    // The lists hold only profiles added with true as the last argument, so the built-in
    // controller profile at index 1 is missing here.
    EXPECT_EQ(get_profiles_for_device(DeviceKind::Controller), std::vector<std::int32_t>{pad});
    EXPECT_EQ(get_profiles_for_device(DeviceKind::Keyboard), std::vector<std::int32_t>{kb});
    EXPECT_TRUE(get_profiles_for_device(DeviceKind(2)).empty());
    EXPECT_EQ(find_profile(""), -1);
    EXPECT_GE(odd, 0);

    set_player_profile(3, pad, DeviceKind(2));
    // The call with the unknown kind changed nothing, so the player still reads the initial 0.
    EXPECT_EQ(get_player_profile(3, DeviceKind::Controller), 0);
    set_player_profile(3, pad, DeviceKind::Controller);
    EXPECT_EQ(get_player_profile(3, DeviceKind::Controller), pad);
}

TEST_F(Profiles, SlotsScratchAndBounds) {
    const std::int32_t p = add_profile("slots", "Slots", DeviceKind::Keyboard, false);
    EXPECT_EQ(get_input_binding(p, GameInput::A, 0), InputBinding{});
    set_input_binding(p, GameInput::A, 1, key(9));
    EXPECT_EQ(get_input_binding(p, GameInput::A, 1), key(9));
    // Slots 2 and up share one scratch binding outside every profile.
    InputBinding& scratch = get_input_binding(p, GameInput::A, 2);
    // The same address comes back for another input and another slot, so a write through one such
    // reference is seen through all the others.
    EXPECT_EQ(&scratch, &get_input_binding(p, GameInput::B, 7));
    scratch = key(77);
    // The setter drops a slot past 1 instead of writing the scratch binding, which is why it still
    // reads 77 and not 5 below.
    set_input_binding(p, GameInput::A, 2, key(5));
    EXPECT_EQ(get_input_binding(p, GameInput::A, 0), InputBinding{});
    EXPECT_EQ(get_input_binding(p, GameInput::A, 1), key(9));
    EXPECT_EQ(get_input_binding(p, GameInput::A, 2), key(77));

    EXPECT_NO_THROW(get_input_binding(p, GameInput::ROLL_RIGHT, 0));
    // Too large a slot is tolerated, but too large an input throws in the getter, the setter and
    // the clearing function alike.
    EXPECT_THROW(get_input_binding(p, GameInput(27), 0), std::out_of_range);
    EXPECT_THROW(set_input_binding(p, GameInput(27), 0, key(1)), std::out_of_range);
    EXPECT_THROW(clear_input_bindings(p, GameInput(27)), std::out_of_range);
    clear_input_bindings(p, GameInput::A);
    EXPECT_EQ(get_input_binding(p, GameInput::A, 1), InputBinding{});
}

TEST_F(Profiles, DefaultsResetAndLock) {
    // The game's own replacements, made before anything reads a default.
    set_default_keyboard_mapping(GameInput::A, {key(44), mouse(2)});
    const std::int32_t c = add_profile("c", "C", DeviceKind::Controller, false);
    const std::int32_t k = add_profile("k", "K", DeviceKind::Keyboard, false);
    // The first reset reads the defaults and thereby locks them, so a replacement has to be made
    // before this point.
    reset_input_to_default(c, DeviceKind::Controller, GameInput::APPLY_MENU);
    EXPECT_EQ(get_input_binding(c, GameInput::APPLY_MENU, 0), button(3));
    EXPECT_EQ(get_input_binding(c, GameInput::APPLY_MENU, 1), button(6));
    reset_input_to_default(k, DeviceKind::Keyboard, GameInput::A);
    EXPECT_EQ(get_input_binding(k, GameInput::A, 0), key(44));
    EXPECT_EQ(get_input_binding(k, GameInput::A, 1), mouse(2));
    reset_input_to_default(k, DeviceKind::Keyboard, GameInput::B);
    EXPECT_EQ(get_input_binding(k, GameInput::B, 0), key(225));
    // B has a single keyboard default, and the reset empties the second slot rather than leaving
    // it as it was.
    EXPECT_EQ(get_input_binding(k, GameInput::B, 1), InputBinding{});
    set_input_binding(k, GameInput::ROLL, 0, key(4));
    reset_input_to_default(k, DeviceKind::Keyboard, GameInput::ROLL);
    // ROLL has no keyboard default, so resetting it removes the key bound just above.
    EXPECT_EQ(get_input_binding(k, GameInput::ROLL, 0), InputBinding{});
    // Another kind reads as no defaults: the slots are cleared.
    reset_input_to_default(k, DeviceKind(2), GameInput::A);
    EXPECT_EQ(get_input_binding(k, GameInput::A, 0), InputBinding{});

    EXPECT_THROW(set_default_keyboard_mapping(GameInput::A, {key(4)}), std::runtime_error);
    EXPECT_THROW(set_default_controller_mapping(GameInput::A, {button(1)}), std::runtime_error);
    // The refused call left the list alone: it still has the two entries set at the top, not the
    // single key(4).
    EXPECT_EQ(get_default_mapping(DeviceKind::Keyboard, GameInput::A).size(), 2u);
    // The defaults-used flag is raised before the bound check throws.
    EXPECT_THROW(reset_input_to_default(k, DeviceKind::Keyboard, GameInput(27)), std::out_of_range);

    reset_profile_to_defaults(c, DeviceKind::Controller);
    // An axis id is the SDL axis number plus one, with the sign giving the direction, because axis
    // 0 could not carry a sign. The left stick's Y axis is number 1 and up is negative, hence -2.
    EXPECT_EQ(get_input_binding(c, GameInput::Y_AXIS_POS, 0), (InputBinding{InputType::ControllerAxis, -2}));
    EXPECT_EQ(get_input_binding(c, GameInput::C_RIGHT, 1), button(1));
    EXPECT_EQ(get_input_binding(c, GameInput::ROLL_LEFT, 0), InputBinding{});
}

TEST_F(Profiles, PlayerKeyboardProfilesCopyTheSinglePlayerOne) {
    load_controls(std::filesystem::temp_directory_path() / "kvn-no-such-dir" / "controls.json");
    const std::int32_t sp = get_sp_keyboard_profile();
    const std::int32_t p0 = get_or_create_player_keyboard_profile(0);
    // The key counts players from 0 while the displayed name counts from 1.
    EXPECT_EQ(get_profile(p0).key, "keyboard_mp_player_0");
    EXPECT_EQ(get_profile_name(p0), "Keyboard (Player 1)");
    EXPECT_EQ(get_input_binding(p0, GameInput::A, 0), key(44));
    EXPECT_EQ(get_input_binding(p0, GameInput::TOGGLE_MENU, 0), key(41));

    // A profile with any binding is left alone.
    set_input_binding(sp, GameInput::A, 0, key(5));
    // This empties one input only. The others are still bound, so the next call copies nothing: B
    // stays empty and A keeps 44 although the single-player profile now has 5.
    clear_input_bindings(p0, GameInput::B);
    EXPECT_EQ(get_or_create_player_keyboard_profile(0), p0);
    EXPECT_EQ(get_input_binding(p0, GameInput::A, 0), key(44));
    EXPECT_EQ(get_input_binding(p0, GameInput::B, 0), InputBinding{});
    // Once every slot is empty, the next call copies again.
    for (std::uint32_t i = 0; i < game_input_count; i++) clear_input_bindings(p0, GameInput(i));
    // The refill happens in place, so the index held by a player stays valid.
    EXPECT_EQ(get_or_create_player_keyboard_profile(0), p0);
    // The copy takes the single-player profile as it is now, with the 5 set above, and not the
    // default 44.
    EXPECT_EQ(get_input_binding(p0, GameInput::A, 0), key(5));
    EXPECT_EQ(get_profile_name(get_or_create_player_keyboard_profile(3)), "Keyboard (Player 4)");
}
