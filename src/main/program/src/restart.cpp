/*
 * Starts the program again after it quits. The arguments are saved up front, and request() sets a
 * flag before asking the runtime to quit. Whoever reaches restart_if_requested() first then starts
 * the new process. The watchdog thread is one such caller: it waits for the quit, allows a grace
 * period, restarts if asked and ends the process, so shutdown can't hang on forever.
 */
#include "kvn/restart.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/folders.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/signal_stack.h"
#include "tarnix/runtime_state.h"
#include "tarnix/start.h"
#include "tarnixui/prompts.h"

namespace kvn::restart {

namespace {

std::atomic<bool> g_restart_requested{false};
// Claimed with exchange(), so two threads leaving at once can't start two copies.
std::atomic<bool> g_restart_done{false};

// Filled once by main before any other thread exists; only read afterwards.
std::vector<std::string>& saved_arguments() {
    static auto* list = new std::vector<std::string>(); // never destroyed: the process ends without destructors
    return *list;
}

} // namespace

void set_arguments(int argc, const char* const* argv) {
    std::vector<std::string>& list = saved_arguments();
    list.clear();
    // A null entry becomes an empty string, which keeps the later arguments at their own
    // positions.
    for (int i = 0; i < argc; ++i) list.emplace_back(argv[i] != nullptr ? argv[i] : "");
}

const std::vector<std::string>& arguments() { return saved_arguments(); }

void request() {
    g_restart_requested.store(true);
    tarnix::quit();
}

bool is_requested() { return g_restart_requested.load(); }

void install() { tarnixui::set_restart_callback(request); }

bool spawn_detached(const std::string& path, const std::vector<std::string>& arguments, std::string& error) {
    int e = 0;
    if (platform::start_process(path, arguments, e) == 0) {
        error = std::to_string(e);
        return false;
    }
    return true;
}

bool restart_if_requested() {
    // The request is tested first, so a call without one doesn't use up the single attempt. A
    // failed start does use it up.
    if (!g_restart_requested.load() || g_restart_done.exchange(true)) return false;
    // The file itself even when the program was started through another link.
    const std::string path = platform::executable_path().string();
    if (path.empty()) {
        platform::log_error("Restart: couldn't find the game's exe");
        return false;
    }
    std::vector<std::string> args = arguments();
    if (args.empty()) args.push_back(path);
    std::string error;
    if (!spawn_detached(path, args, error)) {
        platform::log_error("Restart: couldn't start the game again (error %s)", error.c_str());
        return false;
    }
    return true;
}

void sleep_until(std::chrono::steady_clock::time_point deadline) {
    using namespace std::chrono;
    for (;;) {
        const steady_clock::time_point now = steady_clock::now();
        if (now >= deadline) return;
        const double left_ms = duration<double, std::milli>(deadline - now).count();
        // Rounded up: 0.3 ms left sleeps 1 ms, where rounding down would sleep 0 ms and spin. The
        // loop then checks the clock again.
        std::this_thread::sleep_for(milliseconds(static_cast<long long>(std::ceil(left_ms))));
    }
}

void start_watchdog() {
    std::thread([] {
        platform::add_signal_stack();
        using clock = std::chrono::steady_clock;
        while (!tarnix::is_quitting()) sleep_until(clock::now() + watchdog_poll);
        sleep_until(clock::now() + watchdog_grace);
        restart_if_requested();
        std::fflush(stdout);
        std::fflush(stderr);
        // Ends without destructors or stdio flushing, hence the two flushes before it.
        std::_Exit(0);
    }).detach();
}

} // namespace kvn::restart
