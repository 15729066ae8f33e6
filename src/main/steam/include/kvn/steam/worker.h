#pragma once

// The launcher's "Add to Steam" worker: one detached thread at a time runs
// the blocking part (closing the client, downloading the artwork, rewriting
// the lists) and hands its Result back to the user-interface thread, which
// picks it up once per frame.

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kvn/steam/installation.h"
#include "kvn/steam/shortcut.h"

namespace kvn {

enum class SteamWorkerState : std::int32_t { Idle = 0, Running = 1, ResultReady = 2 };

struct SteamWorkerArgs {
    steam::Installation installation;
    bool close_first = false; // the client runs: close it (waiting up to 20 s) first
};

// What the worker does and how it is started; the tests replace them.
struct SteamWorkerServices {
    std::function<bool(std::int32_t seconds)> close_and_wait;
    std::function<steam::Result(const steam::Installation&)> add_shortcut;
    // Runs the body on a new detached thread; throws std::system_error when no
    // thread can be made, as std::thread does.
    std::function<void(std::function<void()> body)> start_thread;
};
SteamWorkerServices system_steam_worker_services();
// Replaces the services; none restores the system's. Only while no worker runs.
void set_steam_worker_services(std::optional<SteamWorkerServices> services);

SteamWorkerState steam_worker_state();

// User-interface thread, with the state Idle: sets Running and starts the
// worker. When no thread can be started, the failure becomes the waiting
// result (ResultReady), so the next poll shows it and the state returns to Idle.
void start_steam_worker(SteamWorkerArgs args);

// User-interface thread, once per frame: the worker's result when one waits
// (the state then returns to Idle).
std::optional<steam::Result> take_steam_result();

// The text of the successful-result prompt.
std::string steam_success_text(const steam::Result& result);

} // namespace kvn
