// The program with a test game in place of the translated one: registered
// under the digest of a synthetic ROM, with an entry routine that reports to
// a log file and then quits (or asks for a restart) without ever returning,
// like a game whose threads never watch the quit flag.
//
// The log ($KVN_FIXTURE_LOG), one line each:
//   start <pid> <arguments, separated by 0x1F>
//   entry <pid>
//   quit <pid> <steady clock, ns>
//   frame <list> <first w0> <first w1> <health>   (with $KVN_FIXTURE_FRAME set)
//   callback <resource> <event word 0> <word 4> <user value> <thread>
// With $KVN_FIXTURE_FRAME set, the entry first submits one frame through the
// display-list hook, as the game's patch does, and logs what the task points
// at afterwards (hex), the first command there, and the player's health word.
// Before that, another thread queues a click for a mod's UI callback, and the
// frame's swap step drains the queue twice (hex words; the thread is "game"
// when the callback ran on the entry's thread).
// With $KVN_FIXTURE_RESTART set, the first process to run the entry asks for
// a restart instead of a plain quit. With $KVN_FIXTURE_OVERFLOW set, the entry
// overflows the stack of the thread it runs on (a game thread) instead. With
// $KVN_FIXTURE_PROBE naming a folder, the tests' probe follows the commands
// written there (fixture_probe.h).

#include "fixture_probe.h"
#include "fixture_rom.h"

#include "kvn/game_natives.h"
#include "kvn/game_table.h"
#include "kvn/program.h"
#include "kvn/restart.h"
#include "tarnix/overlays.h"
#include "tarnix/rdram.h"
#include "tarnix/start.h"
#include "tarnixui/menus/launcher.h"
#include "tarnixui/ui_callbacks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include <unistd.h>

// Outside the unnamed namespace: the crash report names it from the
// program's exported symbols.
__attribute__((noinline)) int fixture_overflow_the_stack(int depth) {
    static volatile int limit = 1 << 30; // never met: the stack ends first
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    return depth < limit ? fixture_overflow_the_stack(depth + 1) + frame[0] : 0;
}

namespace {

void log_line(const std::string& line) {
    const char* path = std::getenv("KVN_FIXTURE_LOG");
    if (path == nullptr) return;
    std::ofstream(path, std::ios::app) << line << '\n' << std::flush;
}

int count_lines(const char* word) {
    const char* path = std::getenv("KVN_FIXTURE_LOG");
    if (path == nullptr) return 0;
    std::ifstream in(path);
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.rfind(std::string(word) + " ", 0) == 0;
    return n;
}

std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%08X", v);
    return text;
}

std::thread::id game_thread;

// A mod's UI callback, as translated code: a0 the element, a1 the event
// record on the game stack, a2 the user value.
void fixture_ui_callback(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    const auto word = [&](std::uint32_t offset) {
        return tarnix::read_u32(rdram, tarnix::guest_address(static_cast<std::uint32_t>(ctx->r5) + offset));
    };
    log_line("callback " + hex(static_cast<std::uint32_t>(ctx->r4)) + " " + hex(word(0)) + " " + hex(word(4)) + " " +
             hex(static_cast<std::uint32_t>(ctx->r6)) + " " +
             (std::this_thread::get_id() == game_thread ? "game" : "other"));
}

// A click queued from another thread, as the present thread queues them, and
// the game's swap routine draining the queue on two frames.
void queue_and_drain_a_callback(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    constexpr std::uint32_t callback_address = 0x80400000;
    game_thread = std::this_thread::get_id();
    tarnix::overlays::add_loaded_function(static_cast<std::int32_t>(callback_address), fixture_ui_callback);
    std::thread([] {
        tarnixui::Event click{tarnixui::EventType::Click, tarnixui::EventClick{1.5f, 2.5f}};
        tarnixui::queue_ui_callback(
            tarnixui::ResourceId{0x40000007}, click,
            tarnixui::UiCallback{tarnixui::get_launcher_context_id(), callback_address, 0x1234});
    }).join();
    // The game's stack, as its boot code sets it up.
    ctx->r29 = tarnix::guest_address(0x80390000);
    for (int frame = 0; frame < 2; ++frame) tarnixui::run_queued_callbacks(rdram, ctx);
}

// One frame drawn into a 320-wide colour image, handed to the hook.
void submit_one_frame(std::uint8_t* rdram) {
    constexpr std::uint32_t task = 0x80001800, list = 0x80100000, health = 0x800D5A98;
    const auto w32 = [&](std::uint32_t a, std::uint32_t v) { tarnix::write_u32(rdram, tarnix::guest_address(a), v); };
    const auto r32 = [&](std::uint32_t a) { return tarnix::read_u32(rdram, tarnix::guest_address(a)); };
    w32(health, 50);
    w32(list, 0xFF10013F);
    w32(list + 4, 0x80200000);
    w32(list + 8, 0xDF000000);
    w32(list + 12, 0);
    w32(task, 1);
    w32(task + 0x30, list);
    kvn_display_list_hook(rdram, static_cast<std::int32_t>(task));
    const std::uint32_t at = r32(task + 0x30);
    log_line("frame " + hex(at) + " " + hex(r32(at)) + " " + hex(r32(at + 4)) + " " + std::to_string(r32(health)));
}

void fixture_entry(std::uint8_t* rdram, tarnix::RegisterContext* ctx) {
    log_line("entry " + std::to_string(getpid()));
    if (std::getenv("KVN_FIXTURE_FRAME") != nullptr) {
        queue_and_drain_a_callback(rdram, ctx);
        submit_one_frame(rdram);
    }
    if (std::getenv("KVN_FIXTURE_OVERFLOW") != nullptr) fixture_overflow_the_stack(0);
    const bool restart = std::getenv("KVN_FIXTURE_RESTART") != nullptr && count_lines("start") == 1;
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    log_line("quit " + std::to_string(getpid()) + " " +
             std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
    if (restart) {
        kvn::restart::request();
    } else {
        tarnix::quit();
    }
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

} // namespace

int main(int argc, char** argv) {
    // A process that only shows a box is no start of the program: it neither
    // logs nor answers the probe's commands.
    if (!fixture_probe::is_box_process(argc, argv)) {
        std::string line = "start " + std::to_string(getpid()) + " ";
        for (int i = 0; i < argc; ++i) line += std::string(i ? "\x1f" : "") + argv[i];
        log_line(line);
        if (const char* probe = std::getenv("KVN_FIXTURE_PROBE")) fixture_probe::start(probe);
    }

    const std::vector<std::uint8_t> rom = program_test::fixture_rom();
    kvn::program::ProgramGames games;
    games.games = kvn::make_game_table({xxh3(rom), 0}, fixture_entry);
    for (tarnix::GameDefinition& game : games.games) game.on_init_callback = nullptr;
    return kvn::program::run(argc, argv, games);
}
