// "Add to Steam" from the game's launcher: each prompt, one worker at a time,
// and a worker that cannot start, with the worker's services replaced where
// the client would have to be closed.

#include "launcher_fixture.h"

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using namespace launcher_test;
using namespace tarnixui;
namespace fs = std::filesystem;

// The desktop's URL opener for one scope: SDL opens addresses through
// xdg-open from PATH, so PATH names only a folder of this test's holding a
// script of that name (dash runs it; it needs nothing but its built-ins).
// Each call appends its arguments, one a line, and then "end".
class FakeUrlOpener {
public:
    FakeUrlOpener() {
        const fs::path script = folder_.path() / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\n"
                              << "{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; printf 'end\\n'; } >> '"
                              << calls_file().string() << "'\n";
        chmod(script.c_str(), 0700);
        path_.emplace("PATH", folder_.path().string());
    }
    fs::path calls_file() const { return folder_.path() / "calls"; }
    // The calls' lines once `count` calls have ended, or what came within 20 s.
    std::vector<std::string> wait_for_calls(int count) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<std::string> lines;
        do {
            lines.clear();
            std::ifstream in(calls_file());
            int ended = 0;
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
                ended += line == "end";
            }
            if (ended >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return lines;
    }

private:
    steam_test::TempFolder folder_;
    std::optional<steam_test::ScopedVariable> path_;
};

TEST_F(GameLauncherTest, AddToSteamSaysWhyItCannotAdd) {
    draw();
    {
        steam_test::ScopedVariable marker("SteamAppId", "");
        click(option("Add to Steam"));
        EXPECT_EQ(prompt(), "Add to Steam | The game was started from Steam, so it's in your library already. | OK:5*");
        close_prompt();
    }
    SteamHome home;
    click(option("Add to Steam"));
    EXPECT_EQ(prompt(), "Add to Steam | Steam wasn't found on this computer. | OK:5*");
    close_prompt();
    // A user folder named 0 is nobody's.
    fs::create_directories(home.steam / "userdata" / "0");
    click(option("Add to Steam"));
    EXPECT_EQ(prompt(), "Add to Steam | Steam wasn't found on this computer. | OK:5*");
    close_prompt();
    EXPECT_EQ(kvn::steam_worker_state(), kvn::SteamWorkerState::Idle);
}

// The client runs: cancelling starts nothing; confirming closes it on the
// worker, which reports when it stays.
TEST_F(GameLauncherTest, AddToSteamAsksToCloseARunningClient) {
    SteamHome home;
    fs::create_directories(home.steam / "userdata" / "4242");
    home.running();
    std::atomic<int> closes{0}, adds{0};
    kvn::SteamWorkerServices services = kvn::system_steam_worker_services();
    services.close_and_wait = [&](std::int32_t seconds) {
        EXPECT_EQ(seconds, 20);
        ++closes;
        return false;
    };
    services.add_shortcut = [&](const kvn::steam::Installation&) {
        ++adds;
        return kvn::steam::Result{};
    };
    kvn::set_steam_worker_services(services);
    draw();
    const std::string question =
        "Add to Steam | Steam has to be closed while the game is added (it rewrites its list of games when it exits). "
        "Close Steam now? It can be opened again afterwards. | Close Steam:3* | Cancel:2";
    click(option("Add to Steam"));
    EXPECT_EQ(prompt(), question);
    press_prompt_cancel();
    EXPECT_EQ(prompt(), "(none)");
    EXPECT_EQ(kvn::steam_worker_state(), kvn::SteamWorkerState::Idle);
    EXPECT_EQ(closes, 0);

    click(option("Add to Steam"));
    EXPECT_EQ(prompt(), question);
    press_prompt_confirm();
    EXPECT_EQ(steam_result_prompt(),
              "Add to Steam | Steam didn't close. Close it yourself (Steam > Exit) and try again. | OK:5*");
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(adds, 0);
}

// The "Closing Steam..." notification stands while the worker waits, and
// "Add to Steam" does nothing until the result was shown.
TEST_F(GameLauncherTest, OneWorkerAtATime) {
    SteamHome home;
    fs::create_directories(home.steam / "userdata" / "4242");
    home.running();
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> closes{0};
    kvn::SteamWorkerServices services = kvn::system_steam_worker_services();
    services.close_and_wait = [&](std::int32_t) {
        ++closes;
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return release; });
        return true;
    };
    services.add_shortcut = [](const kvn::steam::Installation& installation) {
        kvn::steam::Result r;
        r.ok = installation.user_ids == std::vector<std::string>{"4242"};
        r.added = true;
        return r;
    };
    kvn::set_steam_worker_services(services);
    draw();
    click(option("Add to Steam"));
    press_prompt_confirm();
    EXPECT_EQ(prompt(), "Add to Steam | Closing Steam...");
    EXPECT_EQ(kvn::steam_worker_state(), kvn::SteamWorkerState::Running);
    close_prompt();
    click(option("Add to Steam"));
    click(option("Add to Steam"));
    EXPECT_EQ(prompt(), "(none)");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    cv.notify_all();
    EXPECT_EQ(steam_result_prompt(),
              "Add to Steam | Korvane Tarnixed was added to your Steam library as a non-Steam game. Open Steam now? | "
              "Open Steam:3* | Not now:2");
    EXPECT_EQ(closes, 1);
    press_prompt_cancel();
    EXPECT_EQ(prompt(), "(none)");
}

// No thread for the worker: the failure is shown on the next frame, and the
// action works again afterwards.
TEST_F(GameLauncherTest, AWorkerThatCannotStartIsShownAndTheActionStaysAlive) {
    SteamHome home;
    fs::create_directories(home.steam / "userdata" / "4242");
    kvn::SteamWorkerServices services = kvn::system_steam_worker_services();
    services.start_thread = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    services.add_shortcut = [](const kvn::steam::Installation&) {
        kvn::steam::Result r;
        r.ok = true;
        r.artwork_written = 3;
        return r;
    };
    kvn::set_steam_worker_services(services);
    draw();
    click(option("Add to Steam"));
    const std::string shown = prompt();
    EXPECT_TRUE(shown.starts_with("Add to Steam | Couldn't start adding the game to Steam: ")) << shown;
    EXPECT_TRUE(shown.ends_with(" | OK:5*")) << shown;
    EXPECT_EQ(kvn::steam_worker_state(), kvn::SteamWorkerState::Idle);
    close_prompt();

    services.start_thread = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
    kvn::set_steam_worker_services(services);
    click(option("Add to Steam"));
    EXPECT_EQ(steam_result_prompt(),
              "Add to Steam | Korvane Tarnixed's Steam shortcut was updated as a non-Steam game, with its artwork. "
              "Open Steam now? | Open Steam:3* | Not now:2");
}

// The successful result's "Open Steam" opens the client on its library
// through the desktop's opener; "Not now" opens nothing. Either way the prompt
// closes and the action is ready again.
TEST_F(GameLauncherTest, OpenSteamOpensTheLibraryAndNotNowOpensNothing) {
    SteamHome home;
    fs::create_directories(home.steam / "userdata" / "4242");
    kvn::SteamWorkerServices services = kvn::system_steam_worker_services();
    services.add_shortcut = [](const kvn::steam::Installation&) {
        kvn::steam::Result r;
        r.ok = true;
        r.added = true;
        return r;
    };
    kvn::set_steam_worker_services(services);
    const FakeUrlOpener opener;
    const std::string offer = "Add to Steam | Korvane Tarnixed was added to your Steam library as a non-Steam game. "
                              "Open Steam now? | Open Steam:3* | Not now:2";
    draw();
    click(option("Add to Steam"));
    ASSERT_EQ(steam_result_prompt(), offer);
    press_prompt_cancel();
    EXPECT_EQ(prompt(), "(none)");

    click(option("Add to Steam"));
    ASSERT_EQ(steam_result_prompt(), offer);
    press_prompt_confirm();
    EXPECT_EQ(prompt(), "(none)");
    EXPECT_EQ(kvn::steam_worker_state(), kvn::SteamWorkerState::Idle);
    const std::vector<std::string> one_call = {"steam://open/games", "end"};
    EXPECT_EQ(opener.wait_for_calls(1), one_call);

    click(option("Add to Steam"));
    EXPECT_EQ(steam_result_prompt(), offer);
    press_prompt_cancel();
    EXPECT_EQ(prompt(), "(none)");
    // Still the one call: a call of the first Not now would have started
    // before Open Steam's and had a whole worker run since to show.
    EXPECT_EQ(opener.wait_for_calls(0), one_call);
}

} // namespace
