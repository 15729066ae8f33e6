#pragma once

// The end-to-end tests' side of a started program: the program started in a
// folder of its own with its output collected, the fixture that waits for its
// launcher on the X display and clicks into its window, and the probe's
// answers (fixture_probe.h) read back. Lavapipe draws it; under a sanitizer
// the first frame takes many seconds, so every wait polls against a generous
// limit.

#include "test_support/temp_folder.h"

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

namespace program_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline constexpr auto start_limit = 180s; // first frame under ASan on a loaded machine
inline constexpr auto exit_limit = 60s;

inline void save_png(const Image& image, const std::string& name) {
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

inline std::string read_file(const fs::path& p) { return read_text(p); }

inline std::vector<std::string> lines_of(const fs::path& p) {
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
    // SDL's audio driver; one SDL does not have makes the audio fail.
    std::string audio_driver = "dummy";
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
            // Set below: the first of two settings is the one that counts.
            for (const char* drop :
                 {"SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=", "XDG_DATA_HOME=", "XDG_CONFIG_HOME=", "KVN_FIXTURE_"})
                if (s.rfind(drop, 0) == 0) goto skip;
            if (!options.display && (s.rfind("DISPLAY=", 0) == 0 || s.rfind("WAYLAND_DISPLAY=", 0) == 0)) goto skip;
            env.push_back(s);
        skip:;
        }
        if (options.display) env.push_back("SDL_VIDEODRIVER=x11");
        env.push_back("SDL_AUDIODRIVER=" + options.audio_driver);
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
        // A process group of its own: what the program starts (a restart of
        // itself, its crash box) ends with it, and never lingers on the shared
        // display for the next test.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        const int e = posix_spawn(&pid_, executable.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(e, 0) << std::strerror(e);
    }
    ~Program() {
        if (pid_ <= 0) return;
        kill(-pid_, SIGKILL);
        if (!status_) waitpid(pid_, nullptr, 0);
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

// One element of the program's UI as the probe saw it (fixture_probe.h).
struct Shown {
    int document = 0;
    float left = 0, top = 0, width = 0, height = 0;
    std::string id, text;
    int center_x() const { return int(left + width / 2); }
    int center_y() const { return int(top + height / 2); }
};

// The fixture program's probe, in a folder of the test's: commands appended,
// answers waited for.
class Probe {
public:
    explicit Probe(fs::path folder) : folder_(std::move(folder)) { fs::create_directories(folder_); }
    std::string environment() const { return "KVN_FIXTURE_PROBE=" + folder_.string(); }

    void send(const std::string& line) {
        std::ofstream(folder_ / "commands", std::ios::app | std::ios::binary) << line + "\n" << std::flush;
    }
    // The answer file `name`, once it is there (empty when it never came).
    std::string await(const std::string& name, std::chrono::seconds limit = 30s) {
        const auto end = Clock::now() + limit;
        while (!fs::exists(folder_ / name) && Clock::now() < end) std::this_thread::sleep_for(20ms);
        return read_text(folder_ / name);
    }
    std::vector<Shown> dump() {
        const std::string name = "dump" + std::to_string(++dumps_);
        send("dump " + name);
        std::vector<Shown> out;
        std::istringstream lines(await(name));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> f;
            for (std::size_t start = 0;;) {
                const std::size_t tab = line.find('\t', start);
                f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
                if (tab == std::string::npos) break;
                start = tab + 1;
            }
            if (f.size() != 7) continue;
            out.push_back({std::stoi(f[0]), std::stof(f[1]), std::stof(f[2]), std::stof(f[3]), std::stof(f[4]),
                           f[5], f[6]});
        }
        return out;
    }
    // The first shown element that `match` picks, polled until it shows; the
    // topmost document's first when several do.
    std::optional<Shown> wait_for(const std::function<bool(const Shown&)>& match, std::chrono::seconds limit = 60s) {
        const auto end = Clock::now() + limit;
        do {
            std::optional<Shown> found;
            for (const Shown& s : dump())
                if (match(s) && s.width > 0 && s.height > 0 && (!found || s.document > found->document)) found = s;
            if (found) return found;
            std::this_thread::sleep_for(200ms);
        } while (Clock::now() < end);
        return std::nullopt;
    }
    // Whether a binding scan waits for its input, polled until it is `want`.
    bool wait_scanning(bool want, std::chrono::seconds limit = 60s) {
        const auto end = Clock::now() + limit;
        do {
            const std::string name = "scan" + std::to_string(++dumps_);
            send("scan " + name);
            if (await(name) == (want ? "1\n" : "0\n")) return true;
            std::this_thread::sleep_for(100ms);
        } while (Clock::now() < end);
        return false;
    }
    // The text of the elements that lie inside `box`, in document order.
    std::string text_inside(const Shown& box) {
        std::string text;
        for (const Shown& s : dump()) {
            if (s.text.empty() || s.center_x() < box.left || s.center_x() > box.left + box.width ||
                s.center_y() < box.top || s.center_y() > box.top + box.height)
                continue;
            text += s.text;
        }
        return text;
    }
    std::optional<Shown> wait_for_id(const std::string& id) {
        return wait_for([&](const Shown& s) { return s.id == id; });
    }
    std::optional<Shown> wait_for_text(const std::string& text, std::chrono::seconds limit = 60s) {
        return wait_for([&](const Shown& s) { return s.text == text; }, limit);
    }

private:
    fs::path folder_;
    int dumps_ = 0;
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
    void click(const Shown& element) { click(element.center_x(), element.center_y()); }

    // A key pressed and released (an X keysym name), to the window under the pointer.
    void key(const std::string& keysym) {
        const std::string command = "xdotool key --delay 100 " + keysym;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // The window as it is now, saved under `png`.
    void save_window(const std::string& png) {
        if (std::optional<Image> image = read_window(display, window)) save_png(*image, png);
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
                        // Settled: the same state a moment later (a frame
                        // mid-transition may match once and then not).
                        std::this_thread::sleep_for(300ms);
                        if (std::optional<Image> settled = read_window(display, w); settled && ready(*settled))
                            return settled;
                    }
                }
            }
            std::this_thread::sleep_for(250ms);
        }
        return last;
    }

    // Clicks the launcher's Settings entry, again if a click is lost, until
    // the settings modal shows; the modal's image.
    std::optional<Image> open_settings(Program& program, const Image& launcher_image);
    // Clicks the settings modal's `index`-th tab and waits until it shows as
    // the chosen one.
    std::optional<Image> choose_tab(Program& program, const Image& modal, std::size_t index);
    // Closes the settings modal with its header's close button, again if a
    // click is lost, until the launcher shows.
    bool close_settings(Program& program, const Image& modal);

    Display* display = nullptr;
    Window window = 0;
};

} // namespace program_test
