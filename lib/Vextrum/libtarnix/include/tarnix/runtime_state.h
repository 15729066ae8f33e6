#pragma once

// Process-wide values that many parts of the runtime read: the game state, the
// exit flags, the chosen game's save type, the running game's record and the
// main loop's end signal.

#include <atomic>
#include <cstdint>

#include "tarnix/save_type.h"

namespace tarnix {

struct GameDefinition;

namespace game_state {
inline constexpr std::uint32_t none = 0;     // no game chosen
inline constexpr std::uint32_t chosen = 1;   // a game was chosen
inline constexpr std::uint32_t quitting = 2; // quitting before any game was chosen
} // namespace game_state

// Atomic, waitable with wait() / notify_all().
std::atomic<std::uint32_t>& game_state_value();

inline constexpr std::uint8_t exit_flag_quit = 0x01;
// Bit 0 set: the program is quitting. Once set, never cleared.
std::atomic<std::uint8_t>& exit_flags();
inline bool is_quitting() { return (exit_flags().load(std::memory_order_acquire) & exit_flag_quit) != 0; }

bool is_game_started();
// True once the game start has called the game's entry routine (its ROM and
// mods are loaded); until then no game code has run, so nothing can be lost.
bool is_game_running();
void set_game_running();

// Written once by the game start, before any game thread runs.
void set_save_type(SaveType type);
SaveType get_save_type();
bool eeprom_allowed();
bool sram_allowed();

// The record the game start copies the chosen game's definition into; it
// outlives every game thread.
GameDefinition& running_game_record();
// The definition of the game that was started; null until one starts.
void set_running_game(const GameDefinition* game);
const GameDefinition* get_running_game();

// Signalled once by the main thread when its loop ends.
void signal_main_loop_end();
void wait_main_loop_end();

} // namespace tarnix
