#pragma once

// The owner of each module's state. A module (of the game application: the
// settings the game reads, the patches, the aiming, the natives, the players; of
// input mapping; of the runtime: its game state, the game registry, the mod
// manager; of the UI: the UI runtime, the settings tabs, the menus, the launcher's
// content) keeps everything it remembers between calls in one struct, and its
// functions reach it through current<State>(): the process's own, made on first
// use and kept until the process ends, or a fresh one put in its place.
//
// The program uses the process's own. A test makes a FreshState for its length
// (or for one case of a table), so every test starts from the state a new
// process starts from, and nothing has to be forgotten by hand.

#include <atomic>

namespace platform {

template <typename State>
struct StateSlot {
    // A FreshState's object while one lives; null for the process's own.
    static inline std::atomic<State*> g_installed{nullptr};
};

template <typename State>
State& current() {
    if (State* fresh = StateSlot<State>::g_installed.load(std::memory_order_acquire)) {
        return *fresh;
    }
    static State process_state;
    return process_state;
}

// As current(), for a module whose own state must never be destroyed (threads
// may still call into it while the process ends, or a forked child may end
// without the threads it owns): made on first use and kept past the end.
template <typename State>
State& current_kept() {
    if (State* fresh = StateSlot<State>::g_installed.load(std::memory_order_acquire)) {
        return *fresh;
    }
    static State* const process_state = new State();
    return *process_state;
}

// A new State in place of the current one while this object lives; the one it
// replaced is current again afterwards. Made and destroyed while no other thread
// reaches the module (before a test starts threads, after it joined them).
template <typename State>
class FreshState {
public:
    FreshState() : previous_(StateSlot<State>::g_installed.exchange(&state_, std::memory_order_acq_rel)) {}
    ~FreshState() { StateSlot<State>::g_installed.store(previous_, std::memory_order_release); }
    FreshState(const FreshState&) = delete;
    FreshState& operator=(const FreshState&) = delete;

    State& operator*() { return state_; }
    State* operator->() { return &state_; }

private:
    State state_;
    State* previous_;
};

} // namespace platform
