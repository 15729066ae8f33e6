/*
 * Runs the add-to-Steam job on a thread of its own and hands back one result. start_steam_worker
 * moves the state to Running, steam_worker does the job and store_result moves it to ResultReady,
 * then take_steam_result collects the result and returns the state to Idle. The result is guarded
 * by a mutex, and the atomic state tells when it may be taken. The closing, adding and
 * thread-starting calls come from a set of services that can be replaced.
 */
#include "kvn/steam/worker.h"

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/signal_stack.h"

namespace kvn {

namespace {

constexpr std::int32_t Idle = static_cast<std::int32_t>(SteamWorkerState::Idle);
constexpr std::int32_t Running = static_cast<std::int32_t>(SteamWorkerState::Running);
constexpr std::int32_t ResultReady = static_cast<std::int32_t>(SteamWorkerState::ResultReady);

std::atomic<std::int32_t> g_steam_worker_state_value{Idle};
std::mutex g_steam_result_mutex;
steam::Result g_steam_result;

std::mutex g_services_mutex;
std::optional<SteamWorkerServices> g_replaced_services;

// Returns a copy, so the lock isn't held while the services run and a later replacement doesn't
// touch a job already started.
SteamWorkerServices current_services() {
    std::lock_guard lock(g_services_mutex);
    return g_replaced_services ? *g_replaced_services : system_steam_worker_services();
}

// The result goes in before the state changes, so whoever sees ResultReady finds the new result
// and not the previous one.
void store_result(steam::Result result) {
    {
        std::lock_guard lock(g_steam_result_mutex);
        g_steam_result = std::move(result);
    }
    g_steam_worker_state_value.exchange(ResultReady);
}

void steam_worker(std::unique_ptr<SteamWorkerArgs> args, const SteamWorkerServices& services) {
    platform::add_signal_stack(); // on whichever thread start_thread gave it
    steam::Result result;
    // If the client is still there after 20 seconds, the job ends with a message and the shortcut
    // isn't added. Without `close_first`, the wait is skipped altogether.
    if (args->close_first && !services.close_and_wait(20)) {
        result.message = "Steam didn't close. Close it yourself (Steam > Exit) and try again.";
    } else {
        result = services.add_shortcut(args->installation);
    }
    store_result(std::move(result));
}

} // namespace

SteamWorkerServices system_steam_worker_services() {
    SteamWorkerServices services;
    services.close_and_wait = [](std::int32_t seconds) { return steam::close_and_wait(seconds); };
    services.add_shortcut = [](const steam::Installation& installation) { return steam::add_shortcut(installation); };
    // Nothing joins the detached thread; its outcome arrives only through the stored result.
    services.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
    return services;
}

void set_steam_worker_services(std::optional<SteamWorkerServices> services) {
    std::lock_guard lock(g_services_mutex);
    g_replaced_services = std::move(services);
}

SteamWorkerState steam_worker_state() { return static_cast<SteamWorkerState>(g_steam_worker_state_value.load()); }

// The old state isn't looked at, so it is up to the caller to start a job only when none is under
// way.
void start_steam_worker(SteamWorkerArgs args) {
    // Set before the thread exists; set afterwards, it could overwrite the ResultReady of a job
    // that finished quickly.
    g_steam_worker_state_value.exchange(Running);
    const SteamWorkerServices services = current_services();
    // std::function needs a copyable callable, and a lambda holding a unique_ptr isn't one, so a
    // shared_ptr carries it. The body may run only once, because it moves the arguments out.
    auto record =
        std::make_shared<std::unique_ptr<SteamWorkerArgs>>(std::make_unique<SteamWorkerArgs>(std::move(args)));
    try {
        services.start_thread([record, services] { steam_worker(std::move(*record), services); });
    } catch (const std::system_error& error) {
        // Left at Running, "Add to Steam" would do nothing for the rest of the run.
        steam::Result failure;
        failure.message = std::string("Couldn't start adding the game to Steam: ") + error.what();
        // Stored like any finished job, so the failure reaches the caller through
        // take_steam_result.
        store_result(std::move(failure));
    }
}

// Hands out each result once. Idle is set after the copy, so a caller that waits for Idle before
// starting a job can't have its result mixed up with this one.
std::optional<steam::Result> take_steam_result() {
    if (g_steam_worker_state_value.load() != ResultReady) return std::nullopt;
    steam::Result copy;
    {
        std::lock_guard lock(g_steam_result_mutex);
        copy = g_steam_result;
    }
    g_steam_worker_state_value.exchange(Idle);
    return copy;
}

// Reads only `added` and `artwork_written`, not `ok`, so it is meant for results that succeeded.
std::string steam_success_text(const steam::Result& result) {
    std::string text = result.added ? "Korvane Tarnixed was added to your Steam library"
                                    : "Korvane Tarnixed's Steam shortcut was updated";
    text += " as a non-Steam game";
    if (result.artwork_written > 0) text += ", with its artwork";
    text += ". Open Steam now?";
    return text;
}

} // namespace kvn
