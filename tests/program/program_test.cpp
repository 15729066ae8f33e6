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

    // The program started with no arguments in a fresh folder.
    std::pair<Image, Launcher> wait_for_fresh_launcher(std::unique_ptr<Program>& started, const TempFolder& folder,
                                                       const std::string& png) {
        return wait_for_launcher(
            started,
            [&] {
                return std::make_unique<Program>(KVN_PROGRAM_PATH, folder.path(), std::vector<std::string>{},
                                                 std::vector<std::string>{});
            },
            png);
    }

    // A left click at (x, y) of the program's window.
    void click(int x, int y) {
        const std::string command = "xdotool mousemove --window " + std::to_string(window) + " " + std::to_string(x) +
                                    " " + std::to_string(y) + " sleep 0.3 click 1";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Keys through the X server's input, to the program's window, given the
    // focus first (no window manager does).
    void press(const std::string& keys) {
        const std::string command = "xdotool windowfocus " + std::to_string(window) + " sleep 0.3 key " + keys;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // Polls the window until `ready` holds for its image (or the limit
    // passes); the last image read.
    std::optional<Image> wait_for(Program& program, const std::function<bool(const Image&)>& ready,
                                  std::chrono::seconds limit = 60s) {
        const auto end = Clock::now() + limit;
        std::optional<Image> last;
        while (Clock::now() < end && !program.wait_exit(0s)) {
            if (Window w = find_window(display, program.pid())) {
                window = w;
                if (std::optional<Image> image = read_window(display, w)) {
                    last = image;
                    if (ready(*image)) {
                        std::this_thread::sleep_for(300ms);
                        return read_window(display, w);
                    }
                }
            }
            std::this_thread::sleep_for(250ms);
        }
        return last;
    }

    // Clicks the settings modal's `index`-th tab and waits until it shows as
    // the chosen one.
    std::optional<Image> choose_tab(Program& program, const Image& modal, std::size_t index);
    // Closes the settings modal with its header's close button, again if a
    // click is lost, until the launcher shows.
    bool close_settings(Program& program, const Image& modal);

    Display* display = nullptr;
    Window window = 0;
};

// The fixture game's ROM stored in the per-user folder below `home`; that folder.
fs::path store_fixture_rom(const fs::path& home) {
    const fs::path app = home / "data" / "kvntarnix";
    fs::create_directories(app);
    const std::vector<std::uint8_t> rom = program_test::fixture_rom();
    std::ofstream(app / (std::string(program_test::fixture_game_id) + ".z64"), std::ios::binary)
        .write(reinterpret_cast<const char*>(rom.data()), std::streamsize(rom.size()));
    return app;
}

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The info prompt's one button, found by its border in the framework's
// primary green: the middle of the first box whose top and bottom edges are
// runs of at least 80 such pixels.
std::optional<std::pair<int, int>> find_prompt_button(const Image& image) {
    std::optional<int> top;
    int left = 0, right = 0;
    for (int y = image.height / 4; y < image.height; ++y) {
        int run = 0, best = 0, best_end = 0;
        for (int x = 0; x < image.width; ++x) {
            run = program_test::near(image.at(x, y), {24, 185, 76}, 20) ? run + 1 : 0;
            if (run > best) best = run, best_end = x;
        }
        if (best < 80) continue;
        if (!top) {
            top = y, left = best_end - best + 1, right = best_end;
        } else if (y > *top + 10) {
            return std::pair{(left + right) / 2, (*top + y) / 2};
        }
    }
    return std::nullopt;
}

bool is_accent(std::array<int, 3> p) { return p[0] >= 200 && p[1] >= 120 && p[1] <= 210 && p[2] <= 130; }
bool is_label_text(std::array<int, 3> p) {
    return is_accent(p) || (p[0] >= 110 && std::abs(p[0] - p[1]) < 16 && std::abs(p[1] - p[2]) < 16);
}

// The settings modal's header: the tab labels and the header's buttons, left
// to right, as horizontal spans of text on the text row with the most of it
// in the top quarter. The chosen tab's label is in the accent colour, or
// white while it has the keyboard's focus; the others are grey, and the
// buttons a lighter grey.
struct HeaderRow {
    int y = 0;
    std::vector<std::pair<int, int>> spans;
    int chosen = -1; // index into spans
    int middle(std::size_t i) const { return (spans[i].first + spans[i].second) / 2; }
};
HeaderRow read_modal_header(const Image& image) {
    HeaderRow out;
    int best = 0;
    for (int y = 0; y < image.height / 4; ++y) {
        int n = 0;
        for (int x = 0; x < image.width; ++x) n += is_label_text(image.at(x, y));
        if (n > best) best = n, out.y = y;
    }
    int last = -100;
    for (int x = 0; x < image.width; ++x) {
        bool on = false, chosen = false;
        for (int y = std::max(0, out.y - 6); y < std::min(image.height, out.y + 6); ++y) {
            const std::array<int, 3> p = image.at(x, y);
            on = on || is_label_text(p);
            chosen = chosen || is_accent(p) || std::min({p[0], p[1], p[2]}) >= 245;
        }
        if (!on) continue;
        if (x - last > 14)
            out.spans.emplace_back(x, x);
        else
            out.spans.back().second = x;
        if (chosen && out.chosen < 0) out.chosen = int(out.spans.size()) - 1;
        last = x;
    }
    return out;
}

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
    auto [image, launcher] = wait_for_fresh_launcher(started, folder, "program_launcher");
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
    const fs::path app = store_fixture_rom(folder.path());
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

// A stack overflow on a game thread of the real start-up (the fixture game's
// entry runs on one): the report, on standard error and in crash_log.txt in
// the working folder, names the function from the program's own symbols, and
// the process ends with the fault's own signal. (The message box needs a
// message-box service that this test machine's X display lacks; the crash
// handler's tests show the box after the report, without the alarm.)
TEST_F(ProgramTest, AStackOverflowOnAGameThreadIsReportedAndTheProcessEndsWithItsSignal) {
    TempFolder folder;
    store_fixture_rom(folder.path());
    std::unique_ptr<Program> started;
    auto [image, launcher] = wait_for_launcher(
        started,
        [&] {
            return std::make_unique<Program>(KVN_FIXTURE_PROGRAM_PATH, folder.path(),
                                             std::vector<std::string>{"KVN_FIXTURE_OVERFLOW=1"},
                                             std::vector<std::string>{"--windowed"});
        },
        "program_crash_launcher");
    if (HasFailure()) return;
    Program& program = *started;
    click(image.width / 2, launcher.entries.front().middle());

    const std::optional<int> status = program.wait_exit(exit_limit);
    ASSERT_TRUE(status) << "still running after the fault; output:\n" << program.output();
    EXPECT_EQ(*status, 128 + SIGSEGV) << program.output();
    const std::string log = read_file(program.work() / "crash_log.txt");
    EXPECT_EQ(log.rfind("Korvane Tarnixed crashed.\nException: stack overflow (SIGSEGV, code ", 0), 0u) << log;
    const std::size_t host = log.find("Host call stack:\n");
    ASSERT_NE(host, std::string::npos) << log;
    EXPECT_NE(log.find("  kvn_fixture_program!fixture_overflow_the_stack(int)+0x", host), std::string::npos) << log;
    EXPECT_NE(program.output().find(log), std::string::npos) << "the same report on standard error";
}

// Which tab is chosen, counted from the left; -1 when none shows as chosen.
int chosen_tab(const Image& image) { return read_modal_header(image).chosen; }

bool ProgramTest::close_settings(Program& program, const Image& modal) {
    const HeaderRow header = read_modal_header(modal);
    if (header.spans.empty()) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        click(header.middle(header.spans.size() - 1), header.y);
        std::optional<Image> now =
            wait_for(program, [](const Image& image) { return is_shown(read_launcher(image)); }, 20s);
        if (now && is_shown(read_launcher(*now))) return true;
    }
    return false;
}

std::optional<Image> ProgramTest::choose_tab(Program& program, const Image& modal, std::size_t index) {
    const HeaderRow header = read_modal_header(modal);
    if (header.spans.size() <= index) return std::nullopt;
    click(header.middle(index), header.y);
    std::optional<Image> tab = wait_for(program, [&](const Image& image) { return chosen_tab(image) == int(index); });
    return tab && chosen_tab(*tab) == int(index) ? tab : std::nullopt;
}

// A general.json with a trailing comma (no backup) and a controls.json with
// a missing comma (its backup holds a custom binding): both are kept aside
// before anything is written, one prompt over the launcher and one line each
// on standard error say so, and after opening Settings twice and visiting
// the Controls tab the damaged bytes are still in the copies, never in a
// backup, and the binding from the backup is in controls.json.
TEST_F(ProgramTest, DamagedSettingsFilesAreKeptAsideWithOneMessageAndNothingIsLost) {
    TempFolder folder;
    const fs::path work = folder.path() / "work";
    fs::create_directories(work);
    write_file(work / "portable.txt", "portable\n");
    const std::string general = R"({"mouse_sensitivity": 40, "rumble_strength": 25,})";
    const std::string controls = R"({"keyboard": {"A": [{"input_type": 1 "input_id": 30}]}})";
    write_file(work / "general.json", general);
    write_file(work / "controls.json", controls);
    write_file(work / "controls.json.bak", R"({"keyboard": {"A": [{"input_type": 1, "input_id": 30}]}})");

    std::unique_ptr<Program> started = std::make_unique<Program>(KVN_PROGRAM_PATH, folder.path(),
                                                                 std::vector<std::string>{}, std::vector<std::string>{});
    Program& program = *started;
    // The prompt over the launcher, with its OK button.
    std::optional<Image> prompt = wait_for(
        program, [](const Image& image) { return find_prompt_button(image).has_value(); }, start_limit);
    ASSERT_TRUE(prompt) << program.output();
    save_png(*prompt, "program_damaged_files_prompt");
    const std::optional<std::pair<int, int>> ok = find_prompt_button(*prompt);
    ASSERT_TRUE(ok) << "no prompt over the launcher";
    EXPECT_EQ(read_file(work / "general.json.damaged"), general);
    EXPECT_EQ(read_file(work / "controls.json.damaged"), controls);

    click(ok->first, ok->second);
    std::optional<Image> launcher_image =
        wait_for(program, [](const Image& image) { return is_shown(read_launcher(image)); });
    ASSERT_TRUE(launcher_image && is_shown(read_launcher(*launcher_image))) << "the prompt did not close";
    save_png(*launcher_image, "program_damaged_files_launcher");
    const Launcher launcher = read_launcher(*launcher_image);
    const Band settings = launcher.entries[1];

    for (int round = 0; round < 2; ++round) {
        click(launcher_image->width / 2, settings.middle());
        std::optional<Image> modal = wait_for(program, [](const Image& image) { return chosen_tab(image) >= 0; });
        ASSERT_TRUE(modal && chosen_tab(*modal) >= 0) << "Settings did not open";
        save_png(*modal, "program_damaged_files_settings_" + std::to_string(round));
        if (round == 1) {
            // The Controls tab, the third.
            std::optional<Image> tab = choose_tab(program, *modal, 2);
            ASSERT_TRUE(tab) << "the Controls tab did not open";
            save_png(*tab, "program_damaged_files_controls");
        }
        ASSERT_TRUE(close_settings(program, *modal));
    }

    click(launcher_image->width / 2, launcher.entries.back().middle());
    const std::optional<int> status = program.wait_exit(exit_limit);
    ASSERT_TRUE(status) << "still running after Exit; output:\n" << program.output();
    EXPECT_EQ(*status, 0) << program.output();

    const std::string output = program.output();
    EXPECT_EQ(count_of(output, "Could not read " + (work / "general.json").string() + ". It was kept as " +
                                   (work / "general.json.damaged").string() + ". The defaults are used instead."),
              1u)
        << output;
    EXPECT_EQ(count_of(output, "Could not read " + (work / "controls.json").string() + ". It was kept as " +
                                   (work / "controls.json.damaged").string() + ". Its backup was used instead."),
              1u)
        << output;
    EXPECT_EQ(count_of(output, "Could not read "), 2u) << output;
    EXPECT_EQ(read_file(work / "general.json.damaged"), general);
    EXPECT_EQ(read_file(work / "controls.json.damaged"), controls);
    for (const char* name : {"general.json", "general.json.bak", "controls.json", "controls.json.bak"}) {
        SCOPED_TRACE(name);
        const std::string text = read_file(work / name);
        EXPECT_NE(text, general);
        EXPECT_NE(text, controls);
    }
    // The binding that the backup held, slot 0 of A on the keyboard: key 30.
    const std::string saved = read_file(work / "controls.json");
    EXPECT_NE(saved.find("\"input_id\": 30"), std::string::npos) << saved;
}

// The chosen value of the Graphics page's fourth row, Window Mode: the page's
// left half holds rows of a name over its values, as bands of text; in the
// eighth band (the fourth row's values), the words apart by more than a
// letter gap, and the one drawn in white is the chosen one. -1 when none is.
int chosen_window_mode(const Image& image) {
    auto text = [](std::array<int, 3> p) {
        return p[0] >= 60 && std::abs(p[0] - p[1]) < 20 && std::abs(p[1] - p[2]) < 20;
    };
    const HeaderRow header = read_modal_header(image);
    const int x0 = image.width * 3 / 100, x1 = image.width / 2;
    std::vector<std::pair<int, int>> bands;
    for (int y = header.y + image.height / 40; y < image.height; ++y) {
        bool on = false;
        for (int x = x0; x < x1 && !on; ++x) on = text(image.at(x, y));
        if (!on) continue;
        if (bands.empty() || y - bands.back().second > 2)
            bands.emplace_back(y, y);
        else
            bands.back().second = y;
    }
    std::erase_if(bands, [&](const std::pair<int, int>& b) { return b.second - b.first < image.height / 180; });
    if (bands.size() < 8) return -1;
    const auto [top, bottom] = bands[7];
    std::vector<bool> white;
    int last = -100;
    for (int x = x0; x < x1; ++x) {
        bool on = false, bright = false;
        for (int y = top; y <= bottom; ++y) {
            on = on || text(image.at(x, y));
            bright = bright || program_test::near(image.at(x, y), {255, 255, 255}, 12);
        }
        if (!on) continue;
        if (x - last > image.height / 80) white.push_back(false);
        if (bright) white.back() = true;
        last = x;
    }
    int chosen = -1;
    for (std::size_t i = 0; i < white.size(); ++i)
        if (white[i]) chosen = chosen < 0 ? int(i) : -2;
    return chosen < 0 ? -1 : chosen;
}

// F11 on the launcher switches to full screen and commits the window mode;
// the Graphics tab then shows "Fullscreen" as the chosen mode. graphics.json
// is not written by the switch.
TEST_F(ProgramTest, TheGraphicsTabShowsTheWindowModeThatF11Committed) {
    TempFolder folder;
    std::unique_ptr<Program> started;
    wait_for_fresh_launcher(started, folder, "program_f11_launcher");
    if (HasFailure()) return;
    Program& program = *started;
    const std::string graphics = read_file(program.work() / "graphics.json");

    auto open_graphics_tab = [&](const std::string& png) -> std::optional<Image> {
        std::optional<Image> now = wait_for(program, [](const Image& i) { return is_shown(read_launcher(i)); });
        if (!now || !is_shown(read_launcher(*now))) {
            if (now) save_png(*now, png + "_no_launcher");
            return std::nullopt;
        }
        const Launcher l = read_launcher(*now);
        click(now->width / 2, l.entries[1].middle());
        std::optional<Image> modal = wait_for(program, [](const Image& i) { return chosen_tab(i) >= 0; });
        if (!modal || chosen_tab(*modal) < 0) {
            if (modal) save_png(*modal, png + "_no_modal");
            return std::nullopt;
        }
        // A page takes a moment to fill under the sanitizers.
        std::this_thread::sleep_for(1500ms);
        modal = read_window(display, window);
        if (!modal) return std::nullopt;
        // The modal opens on the tab it last showed.
        std::optional<Image> tab = chosen_tab(*modal) == 1 ? modal : choose_tab(program, *modal, 1);
        if (tab) save_png(*tab, png);
        return tab;
    };

    std::optional<Image> before = open_graphics_tab("program_f11_graphics_before");
    ASSERT_TRUE(before);
    ASSERT_TRUE(close_settings(program, *before));
    EXPECT_EQ(chosen_tab(*before), 1);
    EXPECT_EQ(chosen_window_mode(*before), 0) << "Windowed";
    // The window itself may stay as it is: without a window manager the X
    // server has nobody to make it full screen.
    press("F11");
    std::this_thread::sleep_for(1s);
    // Keys put the launcher in keyboard mode, its focused entry in the accent
    // colour; the mouse takes it back.
    ASSERT_EQ(std::system(("xdotool mousemove --window " + std::to_string(window) + " 20 20 sleep 0.3 mousemove " +
                           "--window " + std::to_string(window) + " 30 30")
                              .c_str()),
              0);
    std::optional<Image> after = open_graphics_tab("program_f11_graphics_after");
    ASSERT_TRUE(after);
    EXPECT_EQ(chosen_tab(*after), 1);
    EXPECT_EQ(chosen_window_mode(*after), 1) << "Fullscreen";
    ASSERT_TRUE(close_settings(program, *after));
    EXPECT_EQ(read_file(program.work() / "graphics.json"), graphics);
}

} // namespace
