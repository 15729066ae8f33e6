#pragma once

// The second player and the roll buttons, between the input mapping and the
// console's controller ports. Both run on the game thread that reads the
// controllers; player 2's controller is also read by the native functions.

#include <cstdint>

namespace kvn::players {

// Which controller plays player 1 and which joins as player 2; on every poll
// of port 0.
void update_second_player();
// The game's own two-player mode with two controllers connected.
bool is_game_second_port_connected();
bool has_second_player();
// Turns a press of ROLL, ROLL_LEFT or ROLL_RIGHT into a double tap of left or
// right in the player's pad buttons. Players above 3 are left alone.
void apply_roll_buttons(int player, std::uint16_t& buttons);

std::int32_t player_one_controller();
std::int32_t player_two_controller();

} // namespace kvn::players
