// The program end to end: the real executable (and the fixture program, the
// same start-up with a test game) started in a temporary folder on the X
// display, its window read back from the X server, and driven with the
// mouse through xdotool. Lavapipe draws it; under a sanitizer the first
// frame takes many seconds, so every wait polls against a generous limit.

#include "test_support/temp_folder.h"
#include "fixture_rom.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: it brings Xlib's macros.
#include "test_support/window_image.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto start_limit = 180s; // first frame under ASan on a loaded machine
constexpr auto exit_limit = 60s;

using program_test::Band;
using program_test::find_window;
using program_test::Image;
using program_test::is_shown;
using program_test::Launcher;
using program_test::read_launcher;
using program_test::read_window;

void save_png(const Image& image, const std::string& name) {
    const std::string path = std::string(PROGRAM_TEST_OUTPUT_DIR) + "/" + name + ".png";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y)
        png_write_row(png, &image.rgb[std::size_t(y) * std::size_t(image.width) * 3]);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

std::string read_file(const fs::path& p) { return read_text(p); }

std::vector<std::string> lines_of(const fs::path& p) {
    std::vector<std::string> out;
    std::ifstream in(p);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// How a program is started: by default in a working folder that holds the
// build's assets, on the X display.
struct StartOptions {
    bool assets_in_work = true;
    // Without a display the program stops after its settings are written,
    // with the line that names the virtual display.
    bool display = true;
};

// One started program with its own folders.
class Program {
public:
    Program(fs::path executable, const fs::path& folder, std::vector<std::string> extra_env,
            std::vector<std::string> args, StartOptions options = {})
        : folder_(folder) {
        fs::create_directories(folder / "work");
        if (options.assets_in_work && !fs::exists(folder / "work" / "assets"))
            fs::create_directory_symlink(fs::path(KVN_BUILD_ROOT) / "assets", folder / "work" / "assets");
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string s = *e;
            for (const char* drop : {"SDL_VIDEODRIVER=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "KVN_FIXTURE_"})
                if (s.rfind(drop, 0) == 0) goto skip;
            if (!options.display && (s.rfind("DISPLAY=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0)) goto skip;
            env.push_back(s);
        skip:;
        }
        if (options.display) env.push_back("SDL_VIDEODRIVER=x11");
        env.push_back("SDL_AUDIODRIVER=dummy");
        env.push_back("XDG_DATA_HOME=" + (folder / "data").string());
        env.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
        for (std::string& e : extra_env) env.push_back(std::move(e));
        args.insert(args.begin(), executable.string());

        std::vector<char*> argv, envp;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, (folder / "work").c_str());
        const std::string out = (folder / "output.txt").string();
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int e = posix_spawn(&pid_, executable.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(e, 0) << std::strerror(e);
    }
    ~Program() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    fs::path work() const { return folder_ / "work"; }
    std::string output() const { return read_file(folder_ / "output.txt"); }

    // The exit status, once the process has ended within `limit`.
    std::optional<int> wait_exit(std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        for (bool first = true; !status_ && (first || Clock::now() < end); first = false) {
            int s = 0;
            if (waitpid(pid_, &s, WNOHANG) == pid_) {
                status_ = WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
                exited_at_ = Clock::now();
            } else {
                std::this_thread::sleep_for(10ms);
            }
        }
        return status_;
    }
    Clock::time_point exited_at() const { return exited_at_; }

private:
    fs::path folder_;
    pid_t pid_ = -1;
    std::optional<int> status_;
    Clock::time_point exited_at_{};
};

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display (run under xvfb-run)";
        // Xvfb briefly refuses connections right after another client closed one.
        for (int attempt = 0; attempt < 40 && display == nullptr; ++attempt) {
            display = XOpenDisplay(nullptr);
            if (display == nullptr) std::this_thread::sleep_for(250ms);
        }
        if (display == nullptr) GTEST_SKIP() << "the X display does not open";
    }
    void TearDown() override {
        if (display != nullptr) XCloseDisplay(display);
    }

    // Starts the program and polls its window until the launcher is drawn;
    // saves the image. A start that could not reach the X server (Xvfb now and
    // then refuses a connection for a moment) is made again, a few times.
    std::pair<Image, Launcher> wait_for_launcher(std::unique_ptr<Program>& started,
                                                 const std::function<std::unique_ptr<Program>()>& start,
                                                 const std::string& png) {
        started = start();
        int attempts = 1;
        const auto end = Clock::now() + start_limit;
        std::optional<Image> last;
        while (Clock::now() < end) {
            Program& program = *started;
            if (Window w = find_window(display, program.pid())) {
                window = w;
                if (std::optional<Image> image = read_window(display, w)) {
                    last = image;
                    Launcher l = read_launcher(*image);
                    if (is_shown(l)) {
                        // Once more after a moment: the X server takes a present in parts.
                        std::this_thread::sleep_for(300ms);
                        if (std::optional<Image> again = read_window(display, w)) {
                            save_png(*again, png);
                            return {*again, read_launcher(*again)};
                        }
                    }
                }
            }
            if (program.wait_exit(0s)) {
                const std::string output = program.output();
                if (attempts < 5 && (output.find("Failed to initialize SDL2") != std::string::npos ||
                                     output.find("Failed to create window") != std::string::npos)) {
                    started = start();
                    ++attempts;
                    continue;
                }
                ADD_FAILURE() << "the program ended before its launcher showed:\n" << output;
                return {};
            }
            std::this_thread::sleep_for(250ms);
        }
        if (last) save_png(*last, png + "_timeout");
        ADD_FAILURE() << "no launcher within the limit; output:\n" << started->output();
        return {};
    }

    // A left click at (x, y) of the program's window.
    void click(int x, int y) {
        const std::string command = "xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) +
                                    " " + std::to_string(y) + " sleep 0.3 click 1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    Display* display = nullptr;
    Window window = 0;
};

const char* const settings_files[] = {"general.json",      "graphics.json", "sound.json",
                                      "enhancements.json", "cheats.json",   "controls.json"};

// Started from a folder without assets, the program moves to its own folder,
// which has them: a fresh install's portable.txt and every settings file
// appear beside the program (a link of the real one in a folder of the
// test's), and the start folder stays empty. Without a display the program
// stops right after its settings, so no window is needed.
TEST(ProgramStartTest, AStartFolderWithoutAssetsGivesWayToTheProgramsOwnFolder) {
    TempFolder folder{fs::path(PROGRAM_TEST_OUTPUT_DIR)};
    const fs::path app = folder.path() / "app";
    fs::create_directories(app);
    const fs::path own = app / "KvNTarnixed";
    std::error_code ec;
    // A hard link: /proc/self/exe then names the link, not the build's file.
    fs::create_hard_link(KVN_PROGRAM_PATH, own, ec);
    if (ec) fs::copy_file(KVN_PROGRAM_PATH, own);
    fs::create_directory_symlink(fs::path(KVN_BUILD_ROOT) / "assets", app / "assets");

    Program program(own, folder.path(), {}, {}, StartOptions{.assets_in_work = false, .display = false});
    const std::optional<int> status = program.wait_exit(exit_limit);
    ASSERT_TRUE(status) << "still running; output:\n" << program.output();
    EXPECT_EQ(*status, 1) << program.output();
    EXPECT_NE(program.output().find("xvfb-run"), std::string::npos) << program.output();

    EXPECT_EQ(read_file(app / "portable.txt"),
              "This file keeps Korvane Tarnixed's settings, saves and mods in this folder.\n"
              "Delete it to keep them in your user folder instead.\n");
    for (const char* name : settings_files) EXPECT_TRUE(fs::exists(app / name)) << name;
    EXPECT_TRUE(fs::is_empty(program.work())) << "the start folder was written to";
    EXPECT_FALSE(fs::exists(folder.path() / "data" / "kvntarnix"));
}

// A fresh install: portable.txt and the settings next to the program, the
// launcher drawn (heading over its entries, the last one Exit), and Exit
// ending the process with status 0.
TEST_F(ProgramTest, FreshInstallShowsTheLauncherAndExitEndsWithStatusZero) {
    TempFolder folder;
    std::unique_ptr<Program> started;
    auto [image, launcher] = wait_for_launcher(
        started,
        [&] {
            return std::make_unique<Program>(KVN_PROGRAM_PATH, folder.path(), std::vector<std::string>{},
                                             std::vector<std::string>{});
        },
        "program_launcher");
    if (HasFailure()) return;
    Program& program = *started;
    ASSERT_TRUE(launcher.heading);
    // No stored ROM: Load ROM, Settings and Exit at least, below the heading.
    EXPECT_GE(launcher.entries.size(), 4u);
    EXPECT_LT(launcher.heading->bottom, image.height / 2);
    EXPECT_EQ(read_file(program.work() / "portable.txt"),
              "This file keeps Korvane Tarnixed's settings, saves and mods in this folder.\n"
              "Delete it to keep them in your user folder instead.\n");
    for (const char* name : settings_files) EXPECT_TRUE(fs::exists(program.work() / name)) << name;
    EXPECT_FALSE(fs::exists(folder.path() / "data" / "kvntarnix"));
    // Neither the file picker's GTK nor the downloader's libcurl is loaded for
    // the launcher: each comes with dozens of libraries, loaded on first use.
    const std::string maps = read_file(fs::path("/proc") / std::to_string(program.pid()) / "maps");
    EXPECT_NE(maps.find("libSDL2"), std::string::npos);
    EXPECT_EQ(maps.find("libgtk-3"), std::string::npos);
    EXPECT_EQ(maps.find("libcurl"), std::string::npos);

    const Band exit = launcher.entries.back();
    click(image.width / 2, exit.middle());
    const std::optional<int> status = program.wait_exit(exit_limit);
    ASSERT_TRUE(status) << "still running after Exit; output:\n" << program.output();
    EXPECT_EQ(*status, 0) << program.output();
}

// The fixture game with its ROM stored in an existing per-user folder: no
// portable.txt, settings in that folder, the launcher's first entry starts
// the game, whose entry asks for a restart while it runs. The watchdog ends
// the process (status 0, no sooner than 3 s after the request, and not much
// later), and exactly one new process starts with the same arguments.
TEST_F(ProgramTest, TheFixtureGameStartsAndARestartWhileItRunsEndsThroughTheWatchdog) {
    TempFolder folder;
    const fs::path app = folder.path() / "data" / "kvntarnix";
    fs::create_directories(app);
    {
        const std::vector<std::uint8_t> rom = program_test::fixture_rom();
        std::ofstream(app / (std::string(program_test::fixture_game_id) + ".z64"), std::ios::binary)
            .write(reinterpret_cast<const char*>(rom.data()), std::streamsize(rom.size()));
    }
    const fs::path log = folder.path() / "fixture.log";
    std::unique_ptr<Program> started;
    auto [image, launcher] = wait_for_launcher(
        started,
        [&] {
            fs::remove(log);
            return std::make_unique<Program>(
                KVN_FIXTURE_PROGRAM_PATH, folder.path(),
                std::vector<std::string>{"KVN_FIXTURE_LOG=" + log.string(), "KVN_FIXTURE_RESTART=1"},
                std::vector<std::string>{"--windowed"});
        },
        "program_fixture_launcher");
    if (HasFailure()) return;
    Program& program = *started;
    EXPECT_FALSE(fs::exists(program.work() / "portable.txt"));
    for (const char* name : settings_files) EXPECT_TRUE(fs::exists(app / name)) << name;

    // The first entry is the game's start entry.
    click(image.width / 2, launcher.entries.front().middle());
    const std::optional<int> status = program.wait_exit(exit_limit);
    ASSERT_TRUE(status) << "still running; output:\n" << program.output();
    EXPECT_EQ(*status, 0) << program.output();

    std::vector<std::string> lines = lines_of(log);
    ASSERT_GE(lines.size(), 3u) << program.output();
    EXPECT_EQ(lines[1], "entry " + std::to_string(program.pid()));
    std::istringstream quit(lines[2]);
    std::string word;
    long long pid = 0, quit_ns = 0;
    quit >> word >> pid >> quit_ns;
    ASSERT_EQ(word, "quit");
    const double after = std::chrono::duration<double>(program.exited_at().time_since_epoch()).count() - quit_ns / 1e9;
    EXPECT_GE(after, 3.0) << "ended before the watchdog's time";
    EXPECT_LT(after, 3.0 + 10.0) << "the watchdog did not end it";

    // The new process: same arguments, started once. It runs the launcher;
    // a SIGTERM (SDL's quit) ends it.
    const auto end = Clock::now() + 30s;
    while (lines_of(log).size() < 4 && Clock::now() < end) std::this_thread::sleep_for(50ms);
    lines = lines_of(log);
    ASSERT_EQ(lines.size(), 4u);
    const std::string first_args = lines[0].substr(lines[0].find(' ', 6) + 1);
    std::istringstream second(lines[3]);
    long long second_pid = 0;
    second >> word >> second_pid;
    ASSERT_EQ(word, "start");
    EXPECT_NE(second_pid, program.pid());
    EXPECT_EQ(lines[3].substr(lines[3].find(' ', 6) + 1), first_args);
    EXPECT_NE(first_args.find("\x1f--windowed"), std::string::npos);

    // Its window, then its end; no third process in the meantime.
    const auto window_end = Clock::now() + start_limit;
    while (find_window(display, pid_t(second_pid)) == 0 && Clock::now() < window_end)
        std::this_thread::sleep_for(250ms);
    kill(pid_t(second_pid), SIGTERM);
    const auto gone_end = Clock::now() + exit_limit;
    auto alive = [&] {
        std::ifstream stat("/proc/" + std::to_string(second_pid) + "/stat");
        std::string s;
        std::getline(stat, s);
        const std::size_t paren = s.rfind(')');
        return !s.empty() && paren != std::string::npos && s.size() > paren + 2 && s[paren + 2] != 'Z';
    };
    while (alive() && Clock::now() < gone_end) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(alive());
    if (alive()) kill(pid_t(second_pid), SIGKILL);
    EXPECT_EQ(lines_of(log).size(), 4u);
}

} // namespace
