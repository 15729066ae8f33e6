// "Add to Steam" from the game's launcher: the prompts, one worker at a
// time, a worker that cannot start, and the whole action against a fake
// Steam folder under the test's home folder.

#include "launcher_fixture.h"

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

using namespace launcher_test;
using namespace tarnixui;
namespace fs = std::filesystem;
using steam_test::Bytes;
using steam_test::read_bytes;
using steam_test::VdfBuilder;
using steam_test::write_bytes;

struct SteamHome {
    fs::path steam = session->home.path() / ".local" / "share" / "Steam";
    SteamHome() {
        std::error_code ec;
        fs::remove_all(session->home.path() / ".local", ec);
        fs::remove_all(session->home.path() / ".steam", ec);
    }
    ~SteamHome() {
        std::error_code ec;
        fs::remove_all(session->home.path() / ".local", ec);
        fs::remove_all(session->home.path() / ".steam", ec);
    }
    fs::path config(const std::string& user) const { return fs::canonical(steam) / "userdata" / user / "config"; }
    // The client's pid file naming a live process: this one.
    void running() const {
        fs::create_directories(session->home.path() / ".steam");
        std::ofstream(session->home.path() / ".steam" / "steam.pid") << getpid();
    }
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
    click(get_prompt_elements().last);
    EXPECT_EQ(prompt(), "(none)");
    EXPECT_EQ(kvn::steam_worker_state(), kvn::SteamWorkerState::Idle);
    EXPECT_EQ(closes, 0);

    click(option("Add to Steam"));
    EXPECT_EQ(prompt(), question);
    click(get_prompt_elements().first);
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
    click(get_prompt_elements().first);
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
    click(get_prompt_elements().last);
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

// The whole action against a fake Steam folder: two users, one with a list of
// its own; added, then updated; the backup holds the list as it was read; the
// artwork from a local picture, then none when the picture cannot be had.
TEST_F(GameLauncherTest, AddToSteamWritesTheShortcutForEveryUser) {
    SteamHome home;
    VdfBuilder existing;
    existing.map("shortcuts").map("0").i32("appid", 0x80000011u).str("AppName", "Other");
    existing.str("Exe", "\"/opt/other/run\"").fixed(0x07, "LastPlayTime64", 8, 1).map("tags").end().end();
    existing.end().end();
    write_bytes(home.steam / "userdata" / "111" / "config" / "shortcuts.vdf", existing.bytes);
    fs::create_directories(home.steam / "userdata" / "222");

    kvn::steam::Image picture{48, 32, {}};
    for (int i = 0; i < 48 * 32; ++i)
        picture.pixels.insert(picture.pixels.end(), {std::uint8_t(i % 48 * 5), 120, std::uint8_t(i / 48 * 8)});
    const fs::path local = session->home.path() / "picture.jpg";
    write_bytes(local, kvn::steam::encode_jpeg(picture));
    std::atomic<int> fetches{0};
    kvn::steam::set_artwork_source(kvn::steam::ArtworkSource{local.string(), [&](const std::string& path) {
                                                                 ++fetches;
                                                                 return kvn::steam::decode_image(read_bytes(path));
                                                             }});

    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    const std::string quoted_exe = kvn::steam::quoted_utf8(exe);
    const std::uint32_t id = steam_test::zlib_app_id(quoted_exe);
    auto entry_fields = [&](VdfBuilder& b) {
        steam_test::program_fields(b, quoted_exe, kvn::steam::quoted_utf8(fs::path(exe).parent_path()), exe);
    };
    VdfBuilder first_list;
    first_list.map("shortcuts").map("0").i32("appid", 0x80000011u).str("AppName", "Other");
    first_list.str("Exe", "\"/opt/other/run\"").fixed(0x07, "LastPlayTime64", 8, 1).map("tags").end().end();
    first_list.map("1");
    entry_fields(first_list);
    first_list.end().end().end();
    VdfBuilder second_list;
    second_list.map("shortcuts").map("0");
    entry_fields(second_list);
    second_list.end().end().end();
    const std::string artwork_names[] = {std::to_string(id) + "p.jpg", std::to_string(id) + ".jpg",
                                         std::to_string(id) + "_hero.jpg"};

    draw();
    click(option("Add to Steam"));
    EXPECT_EQ(steam_result_prompt(),
              "Add to Steam | Korvane Tarnixed was added to your Steam library as a non-Steam game, with its "
              "artwork. Open Steam now? | Open Steam:3* | Not now:2");
    draw("game_launcher_steam_added");
    click(get_prompt_elements().last);
    EXPECT_EQ(fetches, 1) << "one picture for both users";
    EXPECT_EQ(read_bytes(home.config("111") / "shortcuts.vdf"), first_list.bytes);
    EXPECT_EQ(read_bytes(home.config("111") / "shortcuts.vdf.kvntarnix-backup"), existing.bytes);
    EXPECT_EQ(read_bytes(home.config("222") / "shortcuts.vdf"), second_list.bytes);
    EXPECT_FALSE(fs::exists(home.config("222") / "shortcuts.vdf.kvntarnix-backup"));
    for (const char* user : {"111", "222"}) {
        SCOPED_TRACE(user);
        EXPECT_FALSE(fs::exists(home.config(user) / "shortcuts.vdf.kvntarnix-new"));
        const struct { int w, h; } sizes[] = {{600, 900}, {920, 430}, {1920, 620}};
        for (int i = 0; i < 3; ++i) {
            const kvn::steam::Image image =
                kvn::steam::decode_image(read_bytes(home.config(user) / "grid" / artwork_names[i]));
            EXPECT_EQ(image.width, sizes[i].w) << artwork_names[i];
            EXPECT_EQ(image.height, sizes[i].h) << artwork_names[i];
        }
    }

    // Again, with the picture gone: the entries are updated in place, no
    // artwork is written, and the prompt leaves the artwork out.
    for (const char* user : {"111", "222"}) fs::remove_all(home.config(user) / "grid");
    fs::remove(local);
    click(option("Add to Steam"));
    EXPECT_EQ(steam_result_prompt(),
              "Add to Steam | Korvane Tarnixed's Steam shortcut was updated as a non-Steam game. Open Steam now? | "
              "Open Steam:3* | Not now:2");
    click(get_prompt_elements().last);
    EXPECT_EQ(read_bytes(home.config("111") / "shortcuts.vdf"), first_list.bytes);
    EXPECT_EQ(read_bytes(home.config("111") / "shortcuts.vdf.kvntarnix-backup"), first_list.bytes);
    EXPECT_EQ(read_bytes(home.config("222") / "shortcuts.vdf"), second_list.bytes);
    EXPECT_EQ(read_bytes(home.config("222") / "shortcuts.vdf.kvntarnix-backup"), second_list.bytes);
    for (const char* user : {"111", "222"}) {
        EXPECT_TRUE(fs::is_directory(home.config(user) / "grid")) << user;
        EXPECT_TRUE(fs::is_empty(home.config(user) / "grid")) << user;
    }

    // A damaged list: its message, and the list untouched.
    const Bytes damaged(64, 0x00);
    write_bytes(home.config("222") / "shortcuts.vdf", damaged);
    click(option("Add to Steam"));
    EXPECT_EQ(steam_result_prompt(), "Add to Steam | Steam's shortcut list (" +
                                         (home.config("222") / "shortcuts.vdf").string() +
                                         ") couldn't be read, so it was left alone. | OK:5*");
    EXPECT_EQ(read_bytes(home.config("222") / "shortcuts.vdf"), damaged);
}

} // namespace
