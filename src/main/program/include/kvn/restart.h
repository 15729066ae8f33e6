#pragma once

// Restarting the program and the exit watchdog.
//
// A restart is asked for through the UI (a setting that needs one) and done
// when the process ends: a new process of the program's own file with the
// arguments this one was started with. The watchdog ends the process a few
// seconds after the quit flag is set, since a running game's threads never
// watch that flag.
//
// Threads: set_arguments and install on the main thread at start-up;
// restart_if_requested from any thread (main, the watchdog, the crash
// handler), of which exactly one starts the new process.

#include <chrono>
#include <string>
#include <vector>

namespace kvn::restart {

// Keeps the process's own argument list for the restart (main's first step).
void set_arguments(int argc, const char* const* argv);
const std::vector<std::string>& arguments();

// Registers the restart request with the UI; the request sets the flag and quits.
void install();
// The registered request itself.
void request();
bool is_requested();

// Starts the new process when one was asked for and none was started yet.
// True when this call started it.
bool restart_if_requested();

// Starts `path` with `arguments` (arguments[0] included) and the current
// environment, closing every file descriptor above standard error in the new
// process. False, with errno's text in `error`, when it could not start.
bool spawn_detached(const std::string& path, const std::vector<std::string>& arguments, std::string& error);

inline constexpr std::chrono::milliseconds watchdog_poll{50};
inline constexpr std::chrono::seconds watchdog_grace{3};

// Sleeps until `deadline` on the steady clock in whole milliseconds rounded
// up, so a step never ends early.
void sleep_until(std::chrono::steady_clock::time_point deadline);
// A detached thread: waits for the quit flag in 50 ms steps, then 3 s more,
// restarts when asked, flushes the standard streams and ends the process
// with status 0.
void start_watchdog();

} // namespace kvn::restart
