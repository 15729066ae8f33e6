#pragma once

// Which device drives each console player: the current table that input
// reading, rumble and the menus use, the pending table built while players
// join, and single-player mode.
//
// Threads: the event pump (main thread) writes the pending table and the
// flags; the assign-players modal (UI thread) confirms, copying the pending
// table over the current one while game threads read it. Every field of a
// slot and every count and flag is atomic, so a reader sees each field's old
// or new value, never a torn one.

#include <atomic>
#include <cstdint>

#include <SDL.h>

#include <tarnixinput/profiles.h>

namespace tarnixinput {

struct PlayerSlot {
    std::atomic<SDL_GameController*> controller{nullptr};
    std::atomic<bool> keyboard{false};
    std::atomic<std::int64_t> join_time{0}; // nanoseconds since program start
};

// Both table selectors: true for the pending table, false for the current one.
bool is_single_player_mode();
void set_single_player_mode(bool on);
std::uint64_t get_max_players();
std::uint64_t get_assigned_player_count();
// The index is not bounded: callers pass indices below max_player_count.
PlayerSlot* get_player_slot(std::int32_t player, bool pending);
bool is_valid_player(std::uint32_t player, bool pending);
bool are_players_assigned();
// 0 controller, 1 keyboard, 2 no device.
std::uint32_t get_player_input_kind(std::uint32_t player, bool pending);
bool is_player_assignment_active();
void start_player_assignment();
void cancel_player_assignment();
void confirm_player_assignment();
void add_keyboard_player();
bool is_player_assignment_complete();
bool is_waiting_for_players();
bool is_player_being_assigned(std::int32_t player);
bool has_pending_keyboard_player();
std::int64_t get_player_join_time_elapsed(std::uint32_t player);
// Main thread, for every event after its own handling.
void handle_player_assignment_event(const SDL_Event& event);

} // namespace tarnixinput
