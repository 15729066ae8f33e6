#pragma once

// The console pad of a player from keys, mouse buttons and controllers, single
// game inputs, and controller rumble.
//
// Threads: the game thread polls and reads pads (poll_inputs before
// get_n64_input, both on that thread) and sets rumble; the VI thread runs
// update_rumble; the main thread latches mouse clicks. The controller walks
// take the controller mutex.

#include <cstdint>

#include <SDL.h>

#include <omnivale/callbacks.h>

#include <tarnixinput/game_input.h>

namespace tarnixinput {

// Console button bits.
namespace pad_bits {
inline constexpr std::uint16_t a = 0x8000, b = 0x4000, z = 0x2000, start = 0x1000;
inline constexpr std::uint16_t dpad_up = 0x0800, dpad_down = 0x0400, dpad_left = 0x0200, dpad_right = 0x0100;
inline constexpr std::uint16_t l = 0x0020, r = 0x0010;
inline constexpr std::uint16_t c_up = 0x0008, c_down = 0x0004, c_left = 0x0002, c_right = 0x0001;
} // namespace pad_bits

void poll_inputs();
// Always true; a neutral pad while a UI context takes input.
bool get_n64_input(std::int32_t player, std::uint16_t* buttons, float* x, float* y);
bool is_game_input_pressed(std::int32_t player, GameInput input);
float sum_binding_values(std::int32_t player, const InputBinding* bindings, std::size_t count);
bool any_binding_pressed(std::int32_t player, const InputBinding* bindings, std::size_t count);
void accumulate_n64_buttons(std::int32_t player, std::int32_t profile, std::uint16_t* buttons);
bool get_controller_button(std::int32_t player, std::int32_t button);
float get_controller_axis(std::int32_t player, std::int32_t axis);
void apply_joystick_deadzone(float x, float y, float* out_x, float* out_y);

bool is_ui_taking_input();
bool is_capturing_input();
bool is_alt_enter(std::int32_t scancode, std::uint32_t modifiers);
// Buttons 1 to 32; others are ignored.
void latch_mouse_button(std::int32_t button);

// Whether SDL keeps reading controllers while no window has the focus; the
// UI's draw hook applies the background input setting through it.
void set_background_input(bool on);

void set_second_player_controller(SDL_JoystickID instance_id);
SDL_JoystickID get_second_player_controller();
SDL_JoystickID find_other_controller_pressing_button(SDL_JoystickID instance_id);
bool is_controller_connected(SDL_JoystickID instance_id);
std::size_t get_controller_count();

inline constexpr std::size_t rumble_port_count = 128;
void set_rumble(std::int32_t port, bool on);
void update_rumble();
float get_rumble_level(std::int32_t port);

// The controller service's callbacks fed from this file: poll, pad reads (port
// 0, and port 1 while a second player or an assigned player drives it) and
// rumble.
omnivale::input::Callbacks make_controller_service_callbacks();

} // namespace tarnixinput
