/*
 * Drives controller assignment and roll button taps one poll at a time against a fake input
 * service. The fixture swaps the service in; `press` then sets the held buttons and polls, and the
 * tests read back who owns which controller. Ownership carries over between polls, so the order of
 * presses within a test decides the outcome. The roll tests share the fixture but call
 * `apply_roll_buttons` directly, once per simulated pad read.
 */
#include <gtest/gtest.h>

#include "fake_input.h"
#include "kvn/players.h"
#include "player_state.h"
#include "settings_fixture.h"

namespace {

using namespace kvn_test;

class SecondPlayer : public SettingsFixture {
protected:
    void SetUp() override {
        // The base must run first: it sets the tab registry that `declare_all` creates its tabs
        // in, and `load_all` follows the pointers `declare_all` fills.
        SettingsFixture::SetUp();
        declare_all();
        load_all();
        kvn::set_input_service(&input);
        input.controllers = {11, 22, 33};
    }
    void TearDown() override {
        // `input` is a member and dies with the fixture, so the service pointer is cleared while
        // it still exists.
        kvn::set_input_service(nullptr);
        SettingsFixture::TearDown();
    }
    void mode(std::uint32_t m) { general->set_option_value("second_player", m); }
    void press(std::set<std::int32_t> down) {
        // Replaces the held buttons rather than adding to them, so `press({})` is a poll with
        // everything released.
        input.buttons_down = std::move(down);
        kvn::players::update_second_player();
    }

    kvn::detail::FreshState<kvn::detail::PlayerState> player_state;
    FakeInput input;
};

TEST_F(SecondPlayer, SecondControllerJoinsAsPlayerTwo) {
    mode(1);
    press({});
    EXPECT_EQ(kvn::players::player_one_controller(), -1);
    press({22});
    EXPECT_EQ(kvn::players::player_one_controller(), 22) << "the first to press plays player 1";
    EXPECT_EQ(kvn::players::player_two_controller(), -1);
    input.ui_taking_input = true;
    press({11});
    EXPECT_EQ(kvn::players::player_two_controller(), -1) << "not while a menu takes input";
    input.ui_taking_input = false;
    // Controller 22 is pressing too but already belongs to player 1, so 11 is the one that joins.
    press({11, 22});
    EXPECT_EQ(kvn::players::player_two_controller(), 11);
    EXPECT_EQ(input.second_player_calls, std::vector<std::int32_t>{11});
    EXPECT_TRUE(kvn::players::has_second_player());
    EXPECT_TRUE(kvn::players::is_game_second_port_connected());

    // Player 1's controller goes: the next controller pressing (not player 2's) takes over.
    input.controllers = {11, 33};
    // 22 is gone from the list, so player 1 falls to -1; 11 belongs to player 2 and can't claim
    // the place.
    press({11});
    EXPECT_EQ(kvn::players::player_one_controller(), -1);
    press({11, 33});
    EXPECT_EQ(kvn::players::player_one_controller(), 33);

    // Turning the setting off drops player 2 at the next poll.
    mode(0);
    press({});
    EXPECT_EQ(kvn::players::player_two_controller(), -1);
    EXPECT_EQ(input.second_player_calls, (std::vector<std::int32_t>{11, -1}));
    EXPECT_FALSE(kvn::players::has_second_player());
    press({11});
    EXPECT_EQ(kvn::players::player_two_controller(), -1) << "nobody joins while Off";
}

TEST_F(SecondPlayer, GamesSecondPortNeedsTwoControllersOnly) {
    mode(1);
    EXPECT_TRUE(kvn::players::is_game_second_port_connected()) << "before anyone joins";
    // No poll runs in this test: the answer follows the controller list and the setting directly.
    input.controllers = {11};
    EXPECT_FALSE(kvn::players::is_game_second_port_connected());
    input.controllers = {11, 22};
    mode(2);
    EXPECT_FALSE(kvn::players::is_game_second_port_connected()) << "the co-op mode is the mods'";
}

TEST_F(SecondPlayer, DisconnectedPlayerTwoLeaves) {
    mode(2);
    press({11});
    press({22});
    ASSERT_EQ(kvn::players::player_two_controller(), 22);
    input.controllers = {11};
    press({});
    EXPECT_EQ(kvn::players::player_two_controller(), -1);
}

constexpr std::uint16_t dpad_left = 0x0200, dpad_right = 0x0100, c_left = 0x0002, c_right = 0x0001;

class RollButtons : public SecondPlayer {
protected:
    // The buttons of the next eight reads with `held` held and the input pressed on the first.
    std::vector<std::uint16_t> reads(int player, int input_id, std::uint16_t held, bool keep_pressed = false) {
        std::vector<std::uint16_t> out;
        // Eight reads make up the double tap; the ninth shows that the pad comes through unchanged
        // again.
        for (int i = 0; i < 9; i++) {
            if (i == 0 || keep_pressed) {
                input.pressed.insert({player, input_id});
            } else {
                input.pressed.erase({player, input_id});
            }
            std::uint16_t m = held;
            kvn::players::apply_roll_buttons(player, m);
            out.push_back(m);
        }
        return out;
    }
};

TEST_F(RollButtons, OnePressIsADoubleTap) {
    // The player last held C-right alone.
    std::uint16_t m = c_right;
    kvn::players::apply_roll_buttons(0, m);
    EXPECT_EQ(m, c_right) << "nothing pending: the pad as read";
    const std::uint16_t a = 0x8000;
    const std::uint16_t r = a, p = a | c_right;
    // Two reads released, two pressed, twice over: 0x8000, 0x8000, 0x8001, 0x8001. The remembered
    // C-right supplies the tapped bit, and the held 0x8000 stays throughout.
    EXPECT_EQ(reads(0, kvn::game_input::roll, a), (std::vector<std::uint16_t>{r, r, p, p, r, r, p, p, a}));
}

TEST_F(RollButtons, DirectionFollowsTheInputKindFollowsTheLastSide) {
    std::uint16_t m = dpad_right;
    kvn::players::apply_roll_buttons(1, m);
    // ROLL_LEFT while D-pad right is held: D-pad left taps; the held right is hidden.
    const std::uint16_t p = dpad_left;
    EXPECT_EQ(reads(1, kvn::game_input::roll_left, dpad_right),
              (std::vector<std::uint16_t>{0, 0, p, p, 0, 0, p, p, dpad_right}));
    // Both sides held leave the remembered kind and direction alone.
    m = dpad_left | c_right;
    kvn::players::apply_roll_buttons(1, m);
    // Index 2 is the first pressed read of the pattern. It is 0x0100, a D-pad bit, so the C-right
    // in the mixed 0x0201 did not switch the kind.
    EXPECT_EQ(reads(1, kvn::game_input::roll_right, 0)[2], dpad_right);
}

TEST_F(RollButtons, HoldingRollTapsOnceAndOtherPlayersAreLeftAlone) {
    std::uint16_t m = c_left;
    kvn::players::apply_roll_buttons(2, m);
    // `true` keeps the input pressed on all nine reads instead of the first alone, and the pattern
    // must match that of a short press.
    const auto held = reads(2, kvn::game_input::roll, 0, true);
    EXPECT_EQ(held, (std::vector<std::uint16_t>{0, 0, c_left, c_left, 0, 0, c_left, c_left, 0}));
    m = 0x0303;
    input.pressed.insert({4, kvn::game_input::roll});
    kvn::players::apply_roll_buttons(4, m);
    EXPECT_EQ(m, 0x0303) << "players above 3 are not touched";
}

} // namespace
