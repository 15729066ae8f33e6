// Whole-process scenarios, each in a child process: a boot of the test game
// through tarnix::start (the test ends the child), and a quit before any game.

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "boot_game.h"
#include "fixture/fixture_game.h"
#include "omnivale/renderer.h"
#include "tarnix/config.h"
#include "tarnix/file_utils.h"
#include "tarnix/game_registry.h"
#include "tarnix/rdram.h"
#include "tarnix/save.h"
#include "tarnix/start.h"
#include "test_support/synthetic_rom.h"
#include "test_support/temp_folder.h"

using namespace tarnix;
namespace fs = std::filesystem;

namespace {

// Draws nothing, so the children need neither a window nor a graphics device. It reports itself
// valid so that start-up can go on, and answers false to a configuration change.
class NullRenderer final : public omnivale::renderer::RendererContext {
public:
    bool is_valid() override { return true; }
    bool apply_config(const omnivale::renderer::GraphicsConfig&, const omnivale::renderer::GraphicsConfig&) override {
        return false;
    }
    void process_display_list(const omnivale::OSTask&) override {}
    void present_placeholder(std::uint32_t) override {}
    void present_screen() override {}
    void shut_down() override {}
};

std::unique_ptr<omnivale::renderer::RendererContext> make_null_renderer(std::uint8_t*, omnivale::WindowHandle, bool) {
    return std::make_unique<NullRenderer>();
}

// Built once per process. The copied range ends at 0x101000, so a ROM of 0x110000 bytes covers it
// and the DMA range at 0x2000 as well.
const std::vector<std::uint8_t>& boot_rom() {
    // Header, then the code that the boot copy takes from ROM offset 0x1000 (1 MiB), then data.
    static const std::vector<std::uint8_t> rom = make_rom("BOOT TEST", 0x110000, 21);
    return rom;
}

// Runs in the child: registers the game, stores its ROM and starts the runtime
// with --game. Never returns.
[[noreturn]] void boot_child(const fs::path& folder, int report_fd) {
    boot_game::set_report_fd(report_fd);
    set_config_path(folder);
    GameDefinition game;
    // Hashing the generated bytes lets select_rom recognise the file written below as this game.
    game.rom_hash = xxh3(boot_rom());
    game.internal_name = "BOOT TEST";
    game.display_name = "Boot Test";
    game.game_id = "boot.test";
    // This is the name that --game receives below, while game_id names the stored ROM and the save
    // file. The playing game sets no mod_game_id and is started by its game_id instead.
    game.mod_game_id = "boot";
    // Gives the 512-byte save file that init_main waits for.
    game.save_type = SaveType::Eeprom4Kbit;
    game.entrypoint_address = static_cast<std::int32_t>(boot_game::entry_address);
    game.entrypoint = boot_game::entry;
    game.on_init_callback = boot_game::on_init;
    register_game(game);

    // True only on the first run in a folder. The second run skips the import and has to boot from
    // the ROM stored by the first.
    if (!fs::exists(folder / "boot.test.z64")) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before select_rom opens the file.
        std::ofstream(folder / "input.z64", std::ios::binary)
            .write(reinterpret_cast<const char*>(boot_rom().data()), static_cast<std::streamsize>(boot_rom().size()));
        if (select_rom(folder / "input.z64", "boot.test") != RomValidationError::Good) {
            // Each way to end early has its own status: 10 for a refused ROM, 11 for a start()
            // that returned, 12 for a body that returned to run_child.
            std::_Exit(10);
        }
    }

    // argv needs writable char pointers, so the strings are kept in static storage and not passed
    // as literals.
    static std::string args[] = {"program", "--game", "boot"};
    static char* argv[] = {args[0].data(), args[1].data(), args[2].data()};
    StartConfig config;
    config.argc = 3;
    config.argv = argv;
    Version::from_string("1.0.0", config.project_version);
    config.renderer.create_render_context = make_null_renderer;
    start(config);
    std::_Exit(11); // start returned: the game never ran
}

const std::vector<std::uint8_t>& play_rom() {
    static const std::vector<std::uint8_t> rom = make_rom("PLAY TEST", 0x110000, 22);
    return rom;
}

// Runs on each update of the main loop. Five ticks prove that the game thread and its timer are
// both at work before the quit. The count does not fall, so later updates may call quit() again.
void quit_once_playing(void*) {
    if (boot_game::play_timer_ticks() >= 5) {
        quit();
    }
}

// Runs in the child: starts the playing game and quits from the main loop
// while its threads and timer run. Ends with 0 once start() has returned.
[[noreturn]] void play_child(const fs::path& folder) {
    set_config_path(folder);
    GameDefinition game;
    game.rom_hash = xxh3(play_rom());
    game.internal_name = "PLAY TEST";
    game.display_name = "Play Test";
    game.game_id = "play.test";
    game.save_type = SaveType::Eeprom4Kbit;
    game.entrypoint_address = static_cast<std::int32_t>(boot_game::entry_address);
    // The play variants of entry and callback belong together: play_entry starts a thread at an
    // address that only play_on_init registers.
    game.entrypoint = boot_game::play_entry;
    game.on_init_callback = boot_game::play_on_init;
    register_game(game);
    if (!fs::exists(folder / "play.test.z64")) {
        std::ofstream(folder / "input.z64", std::ios::binary)
            .write(reinterpret_cast<const char*>(play_rom().data()), static_cast<std::streamsize>(play_rom().size()));
        if (select_rom(folder / "input.z64", "play.test") != RomValidationError::Good) {
            std::_Exit(10);
        }
    }
    static std::string args[] = {"program", "--game", "play.test"};
    static char* argv[] = {args[0].data(), args[1].data(), args[2].data()};
    StartConfig config;
    config.argc = 3;
    config.argv = argv;
    config.renderer.create_render_context = make_null_renderer;
    // The main loop's update hook is where the quit comes from, as when a user closes the window.
    config.gfx.update = quit_once_playing;
    start(config);
    // The program's exit path takes a while, and the game plays on meanwhile.
    const int ticks = boot_game::play_timer_ticks();
    // Waits up to about 200 ms, far longer than three 1 ms ticks need.
    for (int i = 0; i < 100 && boot_game::play_timer_ticks() < ticks + 3; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // 13 means that too few ticks were seen before or after start() returned. A crash shows up as
    // a signal instead.
    std::_Exit(ticks >= 5 && boot_game::play_timer_ticks() >= ticks + 3 ? 0 : 13);
}

// status is the raw value from waitpid and has to be read with the WIFEXITED and WIFSIGNALED
// family of macros.
struct ChildRun {
    std::string output;
    int status = 0;
};

// Forks `body`, collects what it writes to the pipe until `until` shows up
// (or the time runs out), then kills it.
template <typename Body>
ChildRun run_child(Body body, const std::string& until, std::chrono::seconds limit) {
    // Created before the fork so that both processes hold it. The child writes to fds[1] and the
    // parent reads from fds[0].
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        body(fds[1]);
        // Ends the child here if the body returns; otherwise it would carry on as a second copy of
        // the test program.
        std::_Exit(12);
    }
    ::close(fds[1]);
    // The parent has closed its own write end, so a read returns 0 once the child is gone. Without
    // that, a child that died early would hold the loop until the deadline.
    ChildRun run;
    auto deadline = std::chrono::steady_clock::now() + limit;
    // Searches the whole output collected so far, so a word split over two reads is still found.
    while (run.output.find(until) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Waits at most 100 ms at a time so that the deadline is checked even when the child stays
        // silent.
        if (::poll(&p, 1, 100) > 0) {
            char buffer[512];
            ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            run.output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &run.status, 0);
    ::close(fds[0]);
    // Killing a child that has already ended leaves its exit status as it was, so the status tells
    // the caller whether the child was still alive at the kill.
    return run;
}

} // namespace

TEST(BootTest, GameBootsFromItsStoredRomAndKeepsItsSaveAcrossRuns) {
    TempFolder dir;
    const fs::path folder = dir.path();
    // Both runs share one folder: the first imports the ROM and creates the save, the second must
    // find both.
    for (int boot = 0; boot < 2; boot++) {
        SCOPED_TRACE("run " + std::to_string(boot + 1));
        ChildRun run = run_child([&](int fd) { boot_child(folder, fd); }, "saved", std::chrono::seconds(60));
        // Being ended by the signal is the good outcome here, as the game never stops by itself.
        EXPECT_TRUE(WIFSIGNALED(run.status))
            << "the child ended by itself with status " << WEXITSTATUS(run.status) << "; it wrote: " << run.output;
        // boots is the count found on start: 0 in the first run, 1 in the second. The echoed
        // 0x1235 is the 0x1234 that was sent, plus one.
        std::string expected =
            "report boot_values=1 boot_copy=1 echoed=0x1235 dma=1 probe=1 boots=" + std::to_string(boot) + "\nsaved\n";
        EXPECT_EQ(run.output, expected);
    }
    EXPECT_TRUE(fs::exists(folder / "mods"));
    EXPECT_TRUE(fs::exists(folder / "mod_config"));
    // Each run added one to byte 0 of the save.
    EXPECT_EQ(read_file(folder / "saves" / "boot.test.bin").at(0), 2);
}

// Closing the window while the game plays: the game's threads and the timer
// thread outlive start(), so RDRAM must stay mapped. KVN_QUIT_ITERATIONS sets
// the number of runs.
TEST(StartTest, QuitWhileTheGamePlaysNeverCrashes) {
    // A race at shutdown may not show in a single run, hence the repeats.
    int iterations = 12;
    if (const char* text = std::getenv("KVN_QUIT_ITERATIONS")) {
        // atoi gives 0 for text that is not a number, and max turns that into one run.
        iterations = std::max(1, std::atoi(text));
    }
    // Shared by the runs, so only the first one has to import the ROM.
    TempFolder dir;
    int clean = 0;
    for (int run = 0; run < iterations; run++) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // Does not return, so the child never reaches the parent's code below.
            play_child(dir.path());
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Polls every 2 ms instead of blocking, so that a child that hangs is killed after 30
        // seconds.
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                // status now holds the kill signal, so a hang is reported below as a failed run.
                break;
            }
            ::usleep(2000);
        }
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            clean++;
        } else {
            ADD_FAILURE() << "run " << run + 1 << ": "
                          << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                  : "status " + std::to_string(WEXITSTATUS(status)));
            // Stops at the first failure; the count check after the loop then fails as well.
            break;
        }
    }
    EXPECT_EQ(clean, iterations);
}

namespace {
// What the callbacks saw, for quit_child to check after start() has returned.
struct WindowRecord {
    std::uint8_t* reserved_rdram = nullptr;
    std::uint8_t* factory_rdram = nullptr;
    int create_calls = 0;
    int updates = 0;
    void* factory_window = nullptr;
    std::uint32_t factory_thread = 0;
};
// Global because the callbacks reach it without a pointer of their own. EXPECT_EXIT runs
// quit_child in a child process, so the first case leaves nothing behind for the second.
WindowRecord window_record;

// Only the address matters: it shows that the value from gfx_init reaches the later callbacks.
int gfx_marker;
void* gfx_init() { return &gfx_marker; }
omnivale::WindowHandle create_window(void* data) {
    // Adds 1 for the right data pointer and 100 for a wrong one. The later check for exactly 1
    // thus catches a bad pointer as well as a second call.
    window_record.create_calls += data == &gfx_marker ? 1 : 100;
    return {reinterpret_cast<void*>(0x1234), 7};
}
void gfx_update(void* data) {
    // Quits on the 20th update. quit_child then expects exactly 20, so the loop must not call the
    // hook again after the quit.
    if (data == &gfx_marker && ++window_record.updates == 20) {
        quit();
    }
}
void rdram_reserved(std::uint8_t* rdram) { window_record.reserved_rdram = rdram; }
std::unique_ptr<omnivale::renderer::RendererContext> recording_renderer(std::uint8_t* rdram,
                                                                        omnivale::WindowHandle window, bool) {
    window_record.factory_rdram = rdram;
    window_record.factory_window = window.window;
    window_record.factory_thread = window.thread_id;
    return std::make_unique<NullRenderer>();
}

// With no game chosen, a quit from the main loop ends start() after the joins.
[[noreturn]] void quit_child(const fs::path& folder, bool own_window) {
    // No game is registered and no --game is passed, so start() stays in its main loop until
    // gfx_update quits.
    set_config_path(folder);
    StartConfig config;
    config.renderer.create_render_context = recording_renderer;
    config.gfx.init = gfx_init;
    config.gfx.create_window = create_window;
    config.gfx.update = gfx_update;
    config.memory.rdram_reserved = rdram_reserved;
    // With a window supplied in the config, create_window must not be called, and the renderer
    // must receive 0x5678 and thread 3 in place of 0x1234 and 7.
    if (own_window) {
        config.window_handle = reinterpret_cast<void*>(0x5678);
        config.window_thread_id = 3;
    }
    start(config);
    bool window_ok = own_window ? window_record.create_calls == 0 && window_record.factory_window == (void*)0x5678 &&
                                      window_record.factory_thread == 3
                                : window_record.create_calls == 1 && window_record.factory_window == (void*)0x1234 &&
                                      window_record.factory_thread == 7;
    // The reservation was announced with the base that the renderer got too.
    bool rdram_ok =
        window_record.reserved_rdram != nullptr && window_record.reserved_rdram == window_record.factory_rdram;
    // The exit status is the only result that reaches the parent, so the checks are folded into 0
    // or 1.
    std::_Exit(window_ok && rdram_ok && window_record.updates == 20 ? 0 : 1);
}
} // namespace

TEST(StartTest, QuitBeforeAnyGameEndsStart) {
    for (bool own_window : {false, true}) {
        SCOPED_TRACE(own_window ? "window in the start record" : "window made by the callback");
        // A new folder for each case, so the mods folder found below was made by this run.
        TempFolder dir;
        EXPECT_EXIT(quit_child(dir.path(), own_window), ::testing::ExitedWithCode(0), "");
        EXPECT_TRUE(fs::is_directory(dir / "mods"));
        // A session without a game creates the mods folder but writes no mod list.
        EXPECT_FALSE(fs::exists(dir / "mods.json"));
    }
}
