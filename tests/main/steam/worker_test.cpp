/*
 * Runs the Steam worker with replaced services and checks what the polling side gets. A test
 * installs its callbacks through ScopedServices, calls start_steam_worker, then polls
 * take_steam_result, which hands a result over once and returns the state to Idle. The worker
 * calls add_shortcut on its own thread, so that callback reports through atomics and the Result it
 * returns. The last test covers only the wording built from a Result.
 */
#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "test_support/signal_stack_check.h"

#include "kvn/steam/worker.h"

using kvn::SteamWorkerState;
using kvn::steam::Result;

namespace {

// Replaces the worker's services for one test.
struct ScopedServices {
    explicit ScopedServices(kvn::SteamWorkerServices services) { kvn::set_steam_worker_services(std::move(services)); }
    // Also runs when an ASSERT leaves the test early, so callbacks that capture the test's locals
    // don't stay installed after those are gone.
    ~ScopedServices() { kvn::set_steam_worker_services(std::nullopt); }
};

// Polls about every millisecond for up to ten seconds. The result is taken, not just looked at, so
// the caller must keep it; nullopt means time ran out.
std::optional<Result> wait_for_result() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto result = kvn::take_steam_result()) return result;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
}

kvn::SteamWorkerArgs args_for(bool close_first) { return {{"/steam", {"7"}}, close_first}; }

} // namespace

TEST(SteamWorker, HandsTheResultToThePoll) {
    std::atomic<int> waits{-1};
    std::atomic<bool> added{false};
    std::atomic<bool> signal_stack{false};
    // Starting from the system services keeps their thread start; only the two callbacks below are
    // replaced.
    kvn::SteamWorkerServices services = kvn::system_steam_worker_services();
    services.close_and_wait = [&](std::int32_t seconds) {
        waits = seconds;
        return true;
    };
    services.add_shortcut = [&](const kvn::steam::Installation& installation) {
        added = true;
        // Asked inside the callback because the answer concerns the calling thread, here the
        // worker's.
        signal_stack = has_program_signal_stack();
        Result r;
        // ok doubles as the argument check: it is true only if the user "7" from args_for arrived
        // unchanged.
        r.ok = installation.user_ids == std::vector<std::string>{"7"};
        r.added = true;
        r.artwork_written = 3;
        return r;
    };
    ScopedServices scoped(services);
    ASSERT_EQ(kvn::steam_worker_state(), SteamWorkerState::Idle);
    EXPECT_FALSE(kvn::take_steam_result());

    kvn::start_steam_worker(args_for(true));
    const auto result = wait_for_result();
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->ok);
    EXPECT_EQ(result->artwork_written, 3);
    EXPECT_EQ(waits, 20);
    EXPECT_TRUE(signal_stack) << "the worker's thread has its own signal stack";
    EXPECT_EQ(kvn::steam_worker_state(), SteamWorkerState::Idle);
    EXPECT_FALSE(kvn::take_steam_result());

    // Steam stays: the shortcut is not touched.
    added = false;
    services.close_and_wait = [](std::int32_t) { return false; };
    // ScopedServices took its own copy, so the changed callback has to be installed again;
    // add_shortcut is still the one that sets added.
    kvn::set_steam_worker_services(services);
    kvn::start_steam_worker(args_for(true));
    const auto refused = wait_for_result();
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(refused->message, "Steam didn't close. Close it yourself (Steam > Exit) and try again.");
    EXPECT_FALSE(added);
}

// A worker thread that cannot be made no longer leaves the state at Running
// (which made "Add to Steam" dead for the rest of the run): the failure is
// the waiting result, and taking it returns the state to Idle.
TEST(SteamWorker, ThreadThatCannotStartIsReported) {
    kvn::SteamWorkerServices services = kvn::system_steam_worker_services();
    // The job passed in is dropped and never runs, so the result has to be there once
    // start_steam_worker returns, without polling.
    services.start_thread = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    ScopedServices scoped(services);
    kvn::start_steam_worker(args_for(false));
    EXPECT_EQ(kvn::steam_worker_state(), SteamWorkerState::ResultReady);
    const auto result = kvn::take_steam_result();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->ok);
    EXPECT_TRUE(result->message.starts_with("Couldn't start adding the game to Steam: ")) << result->message;
    EXPECT_EQ(kvn::steam_worker_state(), SteamWorkerState::Idle);
}

TEST(SteamWorker, SuccessTexts) {
    struct Case {
        bool added;
        int artwork;
        const char* text;
    };
    // Only whether any artwork was written matters: counts of 3 and 1 both give "with its
    // artwork", 0 leaves it out.
    const Case cases[] = {
        {true, 3,
         "Korvane Tarnixed was added to your Steam library as a non-Steam game, with its artwork. Open Steam now?"},
        {true, 0, "Korvane Tarnixed was added to your Steam library as a non-Steam game. Open Steam now?"},
        {false, 1,
         "Korvane Tarnixed's Steam shortcut was updated as a non-Steam game, with its artwork. Open Steam now?"},
        {false, 0, "Korvane Tarnixed's Steam shortcut was updated as a non-Steam game. Open Steam now?"},
    };
    for (const Case& c : cases) {
        Result r;
        r.ok = true;
        r.added = c.added;
        r.artwork_written = c.artwork;
        EXPECT_EQ(kvn::steam_success_text(r), c.text);
    }
}
