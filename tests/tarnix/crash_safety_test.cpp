// Files rewritten in a loop by a child that is killed at random moments.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "fixture/fixture_game.h"
#include "tarnix/config.h"
#include "tarnix/file_utils.h"
#include "tarnix/game_registry.h"
#include "tarnix/rdram.h"
#include "tarnix/save.h"
#include "test_support/temp_folder.h"

using namespace tarnix;
namespace fs = std::filesystem;

// A child rewrites a save file and a settings file without pause; it is
// killed at random moments. Every file it leaves holds a whole version.
TEST(CrashSafetyTest, KilledWritersLeaveWholeFiles) {
    int iterations = 200;
    if (const char* env = std::getenv("KVN_CRASH_ITERATIONS")) {
        iterations = std::max(1, std::atoi(env));
    }
    // In memory where there is such a folder: a kill tests the order of the
    // steps, and flushes to a real disk would only slow the loop down.
    std::error_code ec;
    TempFolder dir(fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path());
    const fs::path folder = dir.path();
    const std::size_t save_size = save_buffer_size(SaveType::Any);
    std::uint8_t* rdram = fixture::rdram(); // mapped before the fork, shared by every child
    std::mt19937 random(1234);
    int killed_mid_write = 0;

    auto writer = [&](int fd) {
        set_config_path(folder);
        config::Config settings("Crash", "crash");
        settings.add_option(config::ConfigOption{"text", "", "", false, config::ConfigOptionType::String,
                                                 config::StringOptionInfo{""}});
        init_save_buffer(SaveType::Any);
        set_save_file_path("", "crash");
        load_save_file();
        for (unsigned i = 0;; i++) {
            std::uint8_t value = static_cast<std::uint8_t>(i);
            std::memset(host_address(rdram, guest_address(0x80100000)), value, save_size);
            save_write(rdram, static_cast<std::int32_t>(0x80100000u), 0, static_cast<std::uint32_t>(save_size));
            write_save_file();
            settings.set_option_value("text", std::string(8192, static_cast<char>('a' + i % 26)));
            settings.save();
            if (i == 0) {
                // One whole round is done: the parent times its kills by it.
                ssize_t ignored = ::write(fd, "go\n", 3);
                (void)ignored;
            }
        }
    };

    auto whole_save = [&](const fs::path& p) {
        if (!fs::exists(p)) {
            return true;
        }
        std::vector<std::uint8_t> bytes = read_file(p);
        return bytes.size() == save_size &&
               std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == bytes[0]; });
    };
    auto whole_settings = [&](const fs::path& p) {
        if (!fs::exists(p)) {
            return true;
        }
        nlohmann::json j;
        std::ifstream f(p);
        if (!read_json(f, j) || !j.is_object() || !j["text"].is_string()) {
            return false;
        }
        std::string text = j["text"];
        return text.empty() || (text.size() == 8192 && text.find_first_not_of(text[0]) == std::string::npos);
    };

    for (int i = 0; i < iterations; i++) {
        for (const char* leftover : {"saves/crash.bin.temp", "crash.json.temp"}) {
            fs::remove(folder / leftover);
        }
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        auto forked = std::chrono::steady_clock::now();
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            writer(fds[1]);
        }
        ::close(fds[1]);
        char go[3];
        ASSERT_EQ(::read(fds[0], go, 3), 3);
        // Kill anywhere in the next two rounds or so.
        auto round = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - forked);
        std::uniform_int_distribution<long> delay_us(0, 2 * round.count() + 100);
        ::usleep(static_cast<useconds_t>(delay_us(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ::close(fds[0]);
        if (fs::exists(folder / "saves" / "crash.bin.temp") || fs::exists(folder / "crash.json.temp")) {
            killed_mid_write++;
        }
        ASSERT_TRUE(whole_save(folder / "saves" / "crash.bin")) << "iteration " << i;
        ASSERT_TRUE(whole_save(folder / "saves" / "crash.bin.bak")) << "iteration " << i;
        ASSERT_TRUE(whole_settings(folder / "crash.json")) << "iteration " << i;
        ASSERT_TRUE(whole_settings(folder / "crash.json.bak")) << "iteration " << i;
    }
    EXPECT_TRUE(fs::exists(folder / "saves" / "crash.bin"));
    EXPECT_TRUE(fs::exists(folder / "crash.json"));
    std::printf("%d kills, %d with a write in progress\n", iterations, killed_mid_write);
    // Whole files prove little unless many kills hit a write: about half do.
    EXPECT_GE(killed_mid_write, iterations / 4);
}
