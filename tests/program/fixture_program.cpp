// The program with a test game in place of the translated one: registered
// under the digest of a synthetic ROM, with an entry routine that reports to
// a log file and then quits (or asks for a restart) without ever returning,
// like a game whose threads never watch the quit flag.
//
// The log ($KVN_FIXTURE_LOG), one line each:
//   start <pid> <arguments, separated by 0x1F>
//   entry <pid>
//   quit <pid> <steady clock, ns>
// With $KVN_FIXTURE_RESTART set, the first process to run the entry asks for
// a restart instead of a plain quit. With $KVN_FIXTURE_OVERFLOW set, the entry
// overflows the stack of the thread it runs on (a game thread) instead. With
// $KVN_FIXTURE_PROBE naming a folder, the tests' probe follows the commands
// written there (fixture_probe.h).

#include "fixture_probe.h"
#include "fixture_rom.h"

#include "kvn/game_table.h"
#include "kvn/program.h"
#include "kvn/restart.h"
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

void fixture_entry(std::uint8_t*, tarnix::RegisterContext*) {
    log_line("entry " + std::to_string(getpid()));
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
