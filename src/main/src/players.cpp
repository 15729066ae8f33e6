/*
 * Decides which controller plays for whom and turns a roll button into the double tap of a side
 * button that the game sees. update_second_player assigns controllers as buttons are pressed, and
 * the queries read the result; -1 stands for no controller. apply_roll_buttons edits a player's
 * button mask in place on each pad read and keeps its progress in PlayerState.
 */
#include "kvn/players.h"

#include <atomic>

#include "kvn/services.h"
#include "kvn/settings.h"
#include "player_state.h"

namespace kvn::players {

namespace {

constexpr std::uint16_t dpad_left = 0x0200, dpad_right = 0x0100, c_left = 0x0002, c_right = 0x0001;
constexpr std::uint16_t left_bits = dpad_left | c_left, right_bits = dpad_right | c_right;
constexpr std::uint16_t side_bits = left_bits | right_bits;

using detail::RollState;

detail::PlayerState& player_state() { return detail::current<detail::PlayerState>(); }

} // namespace

void update_second_player() {
    detail::PlayerState& s = player_state();
    std::int32_t& player_one = s.player_one;
    std::atomic<std::int32_t>& player_two = s.player_two;
    InputService& input = input_service();
    const std::uint32_t mode = config::get_second_player();
    std::int32_t p2 = player_two.load();
    // A disconnected or disabled player two is dropped first, so both searches below work from the
    // up-to-date assignment.
    if (p2 != -1 && (mode == 0 || !input.is_controller_connected(p2))) {
        p2 = -1;
    }
    if (player_one == -1 || !input.is_controller_connected(player_one)) {
        player_one = input.find_other_controller_pressing_button(p2);
    }
    // Player two is sought only once player one has a controller, and not while the UI takes
    // input, so a press in a menu doesn't join the game.
    if (mode != 0 && p2 == -1 && player_one != -1 && !input.is_ui_taking_input()) {
        p2 = input.find_other_controller_pressing_button(player_one);
    }
    if (p2 != player_two.load()) {
        player_two.exchange(p2);
        input.set_second_player_controller(p2);
    }
}

// Applies to mode 1 alone; kvn_get_player_count reports two players only in mode 2.
bool is_game_second_port_connected() {
    return config::get_second_player() == 1 && input_service().get_controller_count() >= 2;
}

bool has_second_player() { return player_state().player_two.load() != -1 && config::get_second_player() != 0; }

void apply_roll_buttons(int player, std::uint16_t& m) {
    if (player < 0 || player > 3) {
        return;
    }
    RollState& r = player_state().rolls[player];
    const bool left = (m & left_bits) != 0;
    const bool right = (m & right_bits) != 0;
    // Pressing both sides or neither keeps the last direction, so a plain roll after letting go
    // still has one.
    if (left != right) {
        r.last_left = left;
        r.last_on_dpad = (m & (dpad_left | dpad_right)) != 0 && (m & (c_left | c_right)) == 0;
    }
    InputService& input = input_service();
    const int inputs[3] = {game_input::roll, game_input::roll_left, game_input::roll_right};
    bool edge[3];
    for (int i = 0; i < 3; i++) {
        const bool now = input.is_game_input_pressed(player, inputs[i]);
        edge[i] = now && !r.previous[i];
        r.previous[i] = now; // also while a tap runs, so presses during it are swallowed
    }
    if (r.pending == 0) {
        if (!edge[0] && !edge[1] && !edge[2]) {
            return;
        }
        // Roll-left wins if both directed buttons go down together. The plain button follows the
        // last direction, which is right until a left has been seen.
        const bool go_left = edge[1] ? true : edge[2] ? false : r.last_left;
        r.pending = r.last_on_dpad ? (go_left ? dpad_left : dpad_right) : (go_left ? c_left : c_right);
        r.step = 0;
        // The player's own side presses are removed for the whole tap, or they would fill its
        // gaps.
        m &= static_cast<std::uint16_t>(~side_bits);
    } else {
        m &= static_cast<std::uint16_t>(~side_bits);
        // Released, released, pressed, pressed, twice over.
        if ((r.step / 2) % 2 == 1) {
            m |= r.pending;
        }
    }
    // A tap lasts eight reads, steps 0 to 7: the button is up at 0, 1, 4 and 5 and down at 2, 3, 6
    // and 7. The read that starts the tap is step 0.
    if (r.step++ >= 7) {
        r.pending = 0;
    }
}

std::int32_t player_one_controller() { return player_state().player_one; }
std::int32_t player_two_controller() { return player_state().player_two.load(); }

} // namespace kvn::players
