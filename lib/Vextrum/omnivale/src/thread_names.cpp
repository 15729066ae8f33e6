// Names and levels of host threads, and the names of game threads.

#include <stdexcept>

#include "omnivale/threads.h"
#include "platform/thread_name.h"

namespace omnivale {

namespace {
threads::Callbacks g_thread_callbacks;
} // namespace

void threads::set_callbacks(const Callbacks& callbacks) { g_thread_callbacks = callbacks; }

std::string threads::get_game_thread_name(const OSThread& thread) {
    if (g_thread_callbacks.get_game_thread_name != nullptr) {
        return g_thread_callbacks.get_game_thread_name(thread);
    }
    return "Game Thread " + std::to_string(thread.id);
}

void set_native_thread_name(const std::string& name) { platform::set_current_thread_name(name); }

// The levels (VI 4, timer 3, gfx and SP task 1) are only checked: the host
// scheduler runs every thread at its default priority, which serves a game
// where only one game thread runs at a time.
void set_native_thread_priority(int level) {
    if (level < 0 || level > 4) {
        throw std::runtime_error("Invalid thread priority!");
    }
}

} // namespace omnivale
