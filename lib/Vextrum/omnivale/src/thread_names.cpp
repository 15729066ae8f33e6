// Names and levels of host threads, and the names of game threads.

#include <pthread.h>

#include <stdexcept>

#include "omnivale/threads.h"

namespace omnivale {

namespace {
threads::Callbacks thread_callbacks;
// Linux keeps 15 characters of a thread's name.
constexpr std::size_t max_native_name = 15;
} // namespace

void threads::set_callbacks(const Callbacks& callbacks) { thread_callbacks = callbacks; }

std::string threads::get_game_thread_name(const OSThread& thread) {
    if (thread_callbacks.get_game_thread_name != nullptr) {
        return thread_callbacks.get_game_thread_name(thread);
    }
    return "Game Thread " + std::to_string(thread.id);
}

void set_native_thread_name(const std::string& name) {
    pthread_setname_np(pthread_self(), name.substr(0, max_native_name).c_str());
}

// The levels (VI 4, timer 3, gfx and SP task 1) are only checked: the host
// scheduler runs every thread at its default priority, which serves a game
// where only one game thread runs at a time.
void set_native_thread_priority(int level) {
    if (level < 0 || level > 4) {
        throw std::runtime_error("Invalid thread priority!");
    }
}

} // namespace omnivale
