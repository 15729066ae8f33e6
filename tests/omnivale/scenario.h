#pragma once

// Scenarios of game threads. Each game thread is a hand-written translated
// function; they log what they see, and one of them ends the scenario with
// park(). The test then destroys every thread that is left and waits until
// their host threads are gone.

#include <cstdint>
#include <string>
#include <vector>

#include "tarnix/register_context.h"
#include "test_rdram.h"

namespace ovtest {

// Appended to by game threads (one runs at a time, so no lock), read by the
// test once the scenario has parked.
void log(std::string event);

// A function-table address for a game-thread body.
std::uint32_t entry_for(tarnix::GuestFunction* body);

// Creates a game thread with the next free id and remembers it for teardown.
void create(std::int32_t t, tarnix::GuestFunction* body, std::int32_t priority, std::uint32_t arg = 0);
// The id create() gave the thread at t.
std::int32_t id_of(std::int32_t t);

// Called by the game thread that ends the scenario; unwinds it at teardown.
[[noreturn]] void park();

class Scenario {
public:
    Scenario();
    ~Scenario();
    Scenario(const Scenario&) = delete;
    Scenario& operator=(const Scenario&) = delete;

    // From a Game Start Thread: creates t and starts it (it runs at once).
    void boot(std::int32_t t, tarnix::GuestFunction* body, std::int32_t priority);
    // Waits for park(); returns the log.
    std::vector<std::string> wait_parked();
    // Waits for park(), then destroys every thread left; returns the log.
    std::vector<std::string> finish();

private:
    bool parked_ = false;
    bool finished_ = false;
};

// True once no host thread of the process carries this name.
bool wait_until_thread_gone(const std::string& name);
// True once no host thread's name starts with the prefix.
bool wait_until_threads_gone(const std::string& prefix);

} // namespace ovtest
