#include "tarnix/runtime_state.h"

#include <semaphore>

#include "tarnix/game_definition.h"

namespace tarnix {
namespace {
std::atomic<std::uint32_t> g_game_state{game_state::none};
std::atomic<std::uint8_t> g_exit_flags{0};
std::atomic<bool> g_game_running{false};
std::atomic<SaveType> g_save_type{SaveType::None};
std::atomic<const GameDefinition*> g_running_game{nullptr};
std::binary_semaphore g_main_loop_end{0};
} // namespace

std::atomic<std::uint32_t>& game_state_value() { return g_game_state; }
std::atomic<std::uint8_t>& exit_flags() { return g_exit_flags; }

bool is_game_started() { return g_game_state.load() != game_state::none; }
bool is_game_running() { return g_game_running.load(); }
void set_game_running() { g_game_running.store(true); }

void set_save_type(SaveType type) { g_save_type.store(type); }
SaveType get_save_type() { return g_save_type.load(); }

bool eeprom_allowed() {
    SaveType t = get_save_type();
    return t == SaveType::Eeprom4Kbit || t == SaveType::Eeprom16Kbit || t == SaveType::Any;
}

bool sram_allowed() {
    SaveType t = get_save_type();
    return t == SaveType::Sram || t == SaveType::Any;
}

GameDefinition& running_game_record() {
    static GameDefinition game;
    return game;
}

void set_running_game(const GameDefinition* game) { g_running_game.store(game); }
const GameDefinition* get_running_game() { return g_running_game.load(); }

void signal_main_loop_end() { g_main_loop_end.release(); }
void wait_main_loop_end() { g_main_loop_end.acquire(); }

} // namespace tarnix
