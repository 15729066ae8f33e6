// Start-up: from starting the program to its first launcher frame on the
// screen, against a bare program that only makes a window, a device and a swap
// chain and presents one cleared frame. Both are started the same way and
// seen the same way (the window read back from the X server every few
// milliseconds), in turn within each iteration, so load and polling fall on
// both alike. Needs an X display (xvfb-run) and the program's build folder.
//
// KVN_STARTUP_BASELINE may name another build of the program (an earlier
// commit's, say); it is then started in each iteration too, between the two,
// and reported as baseline_s and baseline_ratio.

#include "test_support/window_image.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

pid_t spawn(const std::string& path, const fs::path& folder) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string s = *e;
        if (s.rfind("SDL_VIDEODRIVER=", 0) == 0 || s.rfind("XDG_", 0) == 0) continue;
        env.push_back(s);
    }
    env.push_back("SDL_VIDEODRIVER=x11");
    env.push_back("SDL_AUDIODRIVER=dummy");
    env.push_back("XDG_DATA_HOME=" + (folder / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = path;
    char* argv[] = {arg0.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Seconds from the start of `path` until `shown` accepts its window's image.
double time_to_frame(Display* display, const std::string& path, const fs::path& folder,
                     const std::function<bool(const program_test::Image&)>& shown) {
    const Clock::time_point start = Clock::now();
    const pid_t pid = spawn(path, folder);
    if (pid < 0) return -1;
    double seconds = -1;
    while (Clock::now() - start < std::chrono::seconds(120)) {
        if (Window w = program_test::find_window(display, pid)) {
            if (std::optional<program_test::Image> image = program_test::read_window(display, w);
                image && shown(*image)) {
                seconds = std::chrono::duration<double>(Clock::now() - start).count();
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return seconds;
}

bool cleared(const program_test::Image& image) {
    return program_test::near(image.at(image.width / 2, image.height / 2), {0, 128, 255}, 2);
}

bool launcher(const program_test::Image& image) { return program_test::is_shown(program_test::read_launcher(image)); }

void BM_StartupToFirstLauncherFrame(benchmark::State& state) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        state.SkipWithError("no X display (run under xvfb-run)");
        return;
    }
    // The program's start-up in a folder of its own with the build's assets;
    // the first iteration is a fresh install, later ones start again from it.
    char pattern[] = "/tmp/kvn_startup_XXXXXX";
    const fs::path folder = mkdtemp(pattern);
    fs::create_directory_symlink(fs::path(KVN_BUILD_ROOT) / "assets", folder / "assets");
    const char* baseline_path = std::getenv("KVN_STARTUP_BASELINE");
    const bool with_baseline = baseline_path != nullptr && *baseline_path != '\0';
    double program_total = 0, bare_total = 0, baseline_total = 0;
    for (auto _ : state) {
        const double bare = time_to_frame(display, KVN_BARE_WINDOW_PATH, folder, cleared);
        const double baseline = with_baseline ? time_to_frame(display, baseline_path, folder, launcher) : 0;
        const double program = time_to_frame(display, KVN_PROGRAM_PATH, folder, launcher);
        if (bare < 0 || program < 0 || baseline < 0) {
            state.SkipWithError("no frame within two minutes");
            break;
        }
        state.SetIterationTime(program);
        program_total += program;
        bare_total += bare;
        baseline_total += baseline;
    }
    if (state.iterations() > 0 && bare_total > 0) {
        state.counters["program_s"] = program_total / double(state.iterations());
        state.counters["bare_s"] = bare_total / double(state.iterations());
        state.counters["ratio"] = program_total / bare_total;
        if (with_baseline) {
            state.counters["baseline_s"] = baseline_total / double(state.iterations());
            state.counters["baseline_ratio"] = baseline_total / bare_total;
        }
    }
    XCloseDisplay(display);
    std::error_code ec;
    fs::remove_all(folder, ec);
}
BENCHMARK(BM_StartupToFirstLauncherFrame)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
