#pragma once

// The values of tarnix/runtime_state.h and the chosen game in one object: the
// process's own, made on first use, or the one a test puts in its place for its
// length (platform::FreshState<RuntimeState>), so that a test starts with no game
// chosen, none running and no quit asked for. The process's exit flags stay
// outside it (runtime_state.cpp, g_exit_flags): once set they are never cleared,
// and the crash handler reads them in a signal handler, where nothing may be made
// on first use; a fresh state brings exit flags of its own.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>

#include <platform/module_state.h>

#include "tarnix/game_definition.h"
#include "tarnix/runtime_state.h"

namespace tarnix::detail {

// The game and mode to start, between the launcher and the Game Start Thread.
struct ChosenGame {
    std::mutex mutex; // the game-start mutex
    std::optional<std::string> game_id;
    std::string game_mode;
};

struct RuntimeState {
    // Any thread.
    std::atomic<std::uint32_t> game_state{game_state::none};
    std::atomic<bool> game_running{false};
    std::atomic<SaveType> save_type{SaveType::None};
    std::atomic<const GameDefinition*> running_game{nullptr};
    // Released once by the quitting thread.
    std::binary_semaphore main_loop_end{0};
    // Written before the game starts; outlives every game thread.
    GameDefinition running_game_record;
    ChosenGame chosen;
    // Used in place of the process's exit flags while this state is a test's.
    std::atomic<std::uint8_t> exit_flags{0};
};

inline RuntimeState& runtime_state() { return platform::current<RuntimeState>(); }

} // namespace tarnix::detail
