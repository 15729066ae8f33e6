// Start-up's own decisions, without a window: the line printed without a
// display, portable.txt on a fresh install only, the assets folder, and the
// restart's process start, at most once.

#include "test_support/signal_stack_check.h"
#include "test_support/temp_folder.h"

#include "kvn/program.h"
#include "kvn/restart.h"
#include "platform/folders.h"

#include "tarnixui/theme.h"

#include "program_callbacks.h"

#include <SDL.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// Works in a folder of its own, and comes back.
class InFolder {
public:
    explicit InFolder(const fs::path& p) : back_(fs::current_path()) { fs::current_path(p); }
    ~InFolder() { fs::current_path(back_); }

private:
    fs::path back_;
};

TEST(StartupTest, OnlyAMissingDisplayGivesTheVirtualDisplayLine) {
    struct Case {
        const char *display, *wayland, *driver;
        bool message;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, true},      {"", "", "", true},
        {":1", nullptr, nullptr, false},        {nullptr, "wayland-0", nullptr, false},
        {nullptr, nullptr, "offscreen", false},
    };
    for (const Case& c : cases) {
        ScopedEnv d("DISPLAY", c.display), w("WAYLAND_DISPLAY", c.wayland), v("SDL_VIDEODRIVER", c.driver);
        const char* message = kvn::program::missing_display_message();
        EXPECT_EQ(message != nullptr, c.message) << (c.display ? c.display : "-") << " " << (c.driver ? c.driver : "-");
        if (message != nullptr) {
            EXPECT_NE(std::strstr(message, "xvfb-run"), nullptr) << message;
            EXPECT_EQ(std::strchr(message, '\n'), nullptr) << "one line";
        }
    }
}

TEST(StartupTest, PortableFileOnlyOnAFreshInstallAndNeverRewritten) {
    tarnixui::programconfig::set_program_id("kvntarnix");
    {
        TempFolder folder;
        fs::create_directories(folder / "work");
        ScopedEnv data("XDG_DATA_HOME", (folder / "data").c_str());
        InFolder in(folder / "work");
        kvn::program::create_portable_file_if_fresh();
        EXPECT_EQ(read_text(folder / "work" / "portable.txt"),
                  "This file keeps Korvane Tarnixed's settings, saves and mods in this folder.\n"
                  "Delete it to keep them in your user folder instead.\n");
        // A second start leaves it as the player left it.
        std::ofstream(folder / "work" / "portable.txt") << "kept";
        kvn::program::create_portable_file_if_fresh();
        EXPECT_EQ(read_text(folder / "work" / "portable.txt"), "kept");
    }
    {
        // An installation whose per-user folder exists keeps using it.
        TempFolder folder;
        fs::create_directories(folder / "work");
        fs::create_directories(folder / "data" / "kvntarnix");
        ScopedEnv data("XDG_DATA_HOME", (folder / "data").c_str());
        InFolder in(folder / "work");
        kvn::program::create_portable_file_if_fresh();
        EXPECT_FALSE(fs::exists(folder / "work" / "portable.txt"));
    }
}

TEST(StartupTest, TheWorkingFolderStaysWhenItHoldsTheAssets) {
    TempFolder folder;
    fs::create_directories(folder / "with" / "assets");
    fs::create_directories(folder / "without");
    {
        InFolder in(folder / "with");
        EXPECT_TRUE(kvn::program::enter_assets_folder());
        EXPECT_EQ(fs::current_path(), fs::canonical(folder / "with"));
    }
    {
        // This test program's own folder has no assets either: nowhere to go.
        InFolder in(folder / "without");
        EXPECT_FALSE(kvn::program::enter_assets_folder());
        EXPECT_EQ(fs::current_path(), fs::canonical(folder / "without"));
    }
}

TEST(StartupTest, ARestartStartsTheProgramOnceAndOnlyWhenAsked) {
    std::string error;
    EXPECT_FALSE(kvn::restart::spawn_detached("/nonexistent/program", {"program"}, error));
    EXPECT_EQ(error, "2"); // ENOENT, as the message prints it

    const std::string self = platform::executable_path().string();
    ASSERT_FALSE(self.empty());
    EXPECT_TRUE(fs::equivalent(self, "/proc/self/exe"));
    // The new process is this test program running no test.
    const char* args[] = {"startup_test", "--gtest_filter=NoSuchTest.None"};
    kvn::restart::set_arguments(2, args);
    EXPECT_FALSE(kvn::restart::restart_if_requested()) << "nothing was asked";
    kvn::restart::request();
    EXPECT_TRUE(kvn::restart::is_requested());
    EXPECT_TRUE(kvn::restart::restart_if_requested());
    EXPECT_FALSE(kvn::restart::restart_if_requested()) << "a second start";
}

// The exit watchdog, which may end the process while other threads hang,
// handles a crash on a signal stack of its own. Seen from outside: a signal
// sent to it is handled on that stack.
TEST(StartupTest, TheWatchdogHasItsOwnSignalStack) {
    EXPECT_EXIT(
        {
            struct sigaction action {};
            action.sa_handler = [](int) { ::_exit(has_program_signal_stack() ? 42 : 43); };
            action.sa_flags = SA_ONSTACK;
            sigemptyset(&action.sa_mask);
            ::sigaction(SIGUSR1, &action, nullptr);
            // The child of the death test runs this thread only, until the watchdog
            // starts; the watchdog gets the signal once it is asleep between its
            // polls, past its start.
            kvn::restart::start_watchdog();
            const auto self = static_cast<pid_t>(::syscall(SYS_gettid));
            for (int tries = 0; tries < 1000; tries++) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                for (const auto& task : fs::directory_iterator("/proc/self/task")) {
                    const auto tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
                    std::ifstream stat(task.path() / "stat");
                    const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
                    const std::size_t state = line.rfind(')') + 2;
                    if (tid != self && state < line.size() && line[state] == 'S') {
                        ::syscall(SYS_tgkill, ::getpid(), tid, SIGUSR1);
                        std::this_thread::sleep_for(std::chrono::seconds(5));
                    }
                }
            }
            ::_exit(1);
        },
        ::testing::ExitedWithCode(42), "");
}

TEST(StartupTest, TheCompiledInIconDecodesAndADamagedOneIsSkipped) {
    const std::span<const std::uint8_t> png = kvn::program::window_icon_png();
    ASSERT_GE(png.size(), 8u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
    ScopedEnv driver("SDL_VIDEODRIVER", "offscreen");
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window* window = SDL_CreateWindow("icon", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    ASSERT_NE(window, nullptr) << SDL_GetError();
    EXPECT_TRUE(kvn::program::set_window_icon(window, png));
    const std::vector<std::uint8_t> cut(png.begin(), png.begin() + std::ptrdiff_t(png.size() / 2));
    EXPECT_FALSE(kvn::program::set_window_icon(window, cut));
    EXPECT_FALSE(kvn::program::set_window_icon(window, {}));
    SDL_DestroyWindow(window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

} // namespace
