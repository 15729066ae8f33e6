#pragma once

// The values of tarnix/runtime_state.h in one object: the process's own, made on
// first use, or the one a test puts in its place for its length
// (platform::FreshState<RuntimeState>), so that a test starts with no game chosen
// and none running. The exit flags stay outside it (runtime_state.cpp,
// g_exit_flags): once set they are never cleared, and the crash handler reads them
// in a signal handler, where nothing may be made on first use.

#include <atomic>
#include <cstdint>
#include <semaphore>

#include <platform/module_state.h>

#include "tarnix/game_definition.h"
#include "tarnix/runtime_state.h"

namespace tarnix::detail {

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
};

inline RuntimeState& runtime_state() { return platform::current<RuntimeState>(); }

} // namespace tarnix::detail
