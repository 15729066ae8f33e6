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
// With $KVN_FIXTURE_FRAME set, the entry first submits one frame through the
// display-list hook, as the game's patch does, and logs what the task points
// at afterwards (hex), the first command there, and the player's health word.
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
#include "tarnix/rdram.h"
#include "tarnix/start.h"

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

void fixture_entry(std::uint8_t* rdram, tarnix::RegisterContext*) {
    log_line("entry " + std::to_string(getpid()));
    if (std::getenv("KVN_FIXTURE_FRAME") != nullptr) submit_one_frame(rdram);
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
    std::string line = "start " + std::to_string(getpid()) + " ";
    for (int i = 0; i < argc; ++i) line += std::string(i ? "\x1f" : "") + argv[i];
    log_line(line);
    if (const char* probe = std::getenv("KVN_FIXTURE_PROBE")) fixture_probe::start(probe);

    const std::vector<std::uint8_t> rom = program_test::fixture_rom();
    kvn::program::ProgramGames games;
    games.games = kvn::make_game_table({xxh3(rom), 0}, fixture_entry);
    for (tarnix::GameDefinition& game : games.games) game.on_init_callback = nullptr;
    return kvn::program::run(argc, argv, games);
}
