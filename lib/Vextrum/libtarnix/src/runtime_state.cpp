#include "tarnix/runtime_state.h"

#include <semaphore>

#include "tarnix/game_definition.h"

namespace tarnix {
namespace {
std::atomic<std::uint32_t> game_state_{game_state::none};
std::atomic<std::uint8_t> exit_flags_{0};
std::atomic<SaveType> save_type_{SaveType::None};
std::atomic<const GameDefinition*> running_game_{nullptr};
std::binary_semaphore main_loop_end_{0};
} // namespace

std::atomic<std::uint32_t>& game_state_value() { return game_state_; }
std::atomic<std::uint8_t>& exit_flags() { return exit_flags_; }

bool is_game_started() { return game_state_.load() != game_state::none; }

void set_save_type(SaveType type) { save_type_.store(type); }
SaveType get_save_type() { return save_type_.load(); }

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

void set_running_game(const GameDefinition* game) { running_game_.store(game); }
const GameDefinition* get_running_game() { return running_game_.load(); }

void signal_main_loop_end() { main_loop_end_.release(); }
void wait_main_loop_end() { main_loop_end_.acquire(); }

} // namespace tarnix
