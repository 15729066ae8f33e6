#include "tarnix/runtime_state.h"

#include "runtime_state_owner.h"

namespace tarnix {

namespace {
// Constant-initialised: read by the crash handler's signal handler.
std::atomic<std::uint8_t> g_exit_flags{0};
} // namespace

using detail::runtime_state;

std::atomic<std::uint32_t>& game_state_value() { return runtime_state().game_state; }
// No state is made here: the process's flags unless a test's state is installed,
// which a signal handler may ask as well.
std::atomic<std::uint8_t>& exit_flags() {
    if (detail::RuntimeState* fresh =
            platform::StateSlot<detail::RuntimeState>::g_installed.load(std::memory_order_acquire)) {
        return fresh->exit_flags;
    }
    return g_exit_flags;
}

bool is_game_started() { return runtime_state().game_state.load() != game_state::none; }
bool is_game_running() { return runtime_state().game_running.load(); }
void set_game_running() { runtime_state().game_running.store(true); }

void set_save_type(SaveType type) { runtime_state().save_type.store(type); }
SaveType get_save_type() { return runtime_state().save_type.load(); }

bool eeprom_allowed() {
    SaveType t = get_save_type();
    return t == SaveType::Eeprom4Kbit || t == SaveType::Eeprom16Kbit || t == SaveType::Any;
}

bool sram_allowed() {
    SaveType t = get_save_type();
    return t == SaveType::Sram || t == SaveType::Any;
}

GameDefinition& running_game_record() { return runtime_state().running_game_record; }

void set_running_game(const GameDefinition* game) { runtime_state().running_game.store(game); }
const GameDefinition* get_running_game() { return runtime_state().running_game.load(); }

void signal_main_loop_end() { runtime_state().main_loop_end.release(); }
void wait_main_loop_end() { runtime_state().main_loop_end.acquire(); }

} // namespace tarnix
