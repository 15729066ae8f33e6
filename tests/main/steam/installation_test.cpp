/*
 * Tests how a Steam folder is found under a home folder, how a running client is recognised, and
 * how a client is asked to exit. The folder and pid-file tests build small trees in temporary
 * folders and let the real lookup code read them, with HOME redirected where the lookup takes no
 * argument. Process detection is tried against a real forked child and against a made-up proc
 * tree. Closing the client runs on simulated time: a fake client supplies the callbacks, and its
 * clock moves only when the code under test sleeps.
 */
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kvn/steam/installation.h"
#include "steam_fixture.h"

namespace fs = std::filesystem;
using steam_test::ScopedVariable;
using steam_test::TempFolder;

namespace {

// Folders that already exist are kept, so a test can call this again to add users to the same
// Steam folder.
void make_users(const fs::path& steam, std::initializer_list<const char*> folders) {
    for (const char* name : folders) fs::create_directories(steam / "userdata" / name);
}

// Takes a copy because callers pass a const result. Directory iteration has no fixed order, so ids
// are sorted before they are compared.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// Replaces earlier content. The temporary stream closes at the end of the statement, so the text
// is on disk before the code under test reads it.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

} // namespace

// "0" is all digits yet is not taken as a user, and "777" is dropped because it is a file. "00042"
// keeps its leading zeros: ids are compared as text, not as numbers.
TEST(SteamFolder, TakesDigitNamedUserFoldersOnly) {
    TempFolder temp;
    const fs::path steam = temp.path() / "Steam";
    make_users(steam, {"0", "anonymous", "12345678", "00042", "12a"});
    write_text(steam / "userdata" / "777", "a file");
    const fs::path candidates[] = {steam};
    const auto found = kvn::steam::find_steam_in(candidates);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->steam_dir, fs::canonical(steam));
    EXPECT_EQ(sorted(found->user_ids), (std::vector<std::string>{"00042", "12345678"}));
}

// The client's own layout: ~/.steam/steam is a link to the real folder. The
// search goes through the candidates in order and gives the canonical folder.
TEST(SteamFolder, SearchesTheCandidatesInOrder) {
    TempFolder home;
    // find_steam() takes no path, so HOME has to point into the temporary folder or the result
    // would depend on the machine running the test.
    ScopedVariable home_variable("HOME", home.path().string());
    const std::vector<fs::path> candidates = kvn::steam::steam_folder_candidates(home.path());
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0], home.path() / ".steam/steam");
    EXPECT_EQ(candidates[1], home.path() / ".local/share/Steam");
    EXPECT_EQ(candidates[2], home.path() / ".var/app/com.valvesoftware.Steam/.local/share/Steam");

    EXPECT_FALSE(kvn::steam::find_steam());

    // Only the Flatpak folder has a user.
    make_users(candidates[2], {"3"});
    EXPECT_EQ(kvn::steam::find_steam()->steam_dir, fs::canonical(candidates[2]));

    // The native folder, reached through the link, has userdata but no user
    // yet: the search goes on to the Flatpak folder.
    make_users(candidates[1], {"0", "anonymous"});
    // The link's parent has to exist first, since creating a symlink does not create missing
    // folders.
    fs::create_directories(candidates[0].parent_path());
    fs::create_directory_symlink(candidates[1], candidates[0]);
    EXPECT_EQ(kvn::steam::find_steam()->steam_dir, fs::canonical(candidates[2]));

    // Now the first candidate has a user and wins over the Flatpak folder. The expected path is
    // the link's target, not the link itself.
    make_users(candidates[1], {"42"});
    const auto found = kvn::steam::find_steam();
    ASSERT_TRUE(found);
    EXPECT_EQ(found->steam_dir, fs::canonical(candidates[1]));
    EXPECT_EQ(found->user_ids, std::vector<std::string>{"42"});
}

// Either variable is enough, and one that is set but empty still counts as set. Only when both are
// unset is the answer false.
TEST(SteamClient, StartedFromSteamByItsMarkers) {
    struct Case {
        std::optional<std::string> game_id, app_id;
        bool expected;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, false},
        {"1234", std::nullopt, true},
        {"", std::nullopt, true},
        {std::nullopt, "", true},
        {std::nullopt, "480", true},
    };
    for (const Case& c : cases) {
        ScopedVariable game("SteamGameId", c.game_id);
        ScopedVariable app("SteamAppId", c.app_id);
        EXPECT_EQ(kvn::steam::started_from_steam(), c.expected)
            << c.game_id.value_or("(unset)") << " " << c.app_id.value_or("(unset)");
    }
}

TEST(SteamClient, RunningWhenThePidFileNamesALiveProcess) {
    TempFolder home;
    const fs::path pid_file = kvn::steam::steam_pid_file(home.path());
    EXPECT_EQ(pid_file, home.path() / ".steam/steam.pid");
    EXPECT_FALSE(kvn::steam::is_running_from(pid_file)); // no file

    // A child that has exited but is not yet reaped, then the same pid reaped.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(0);
    // Waits up to about one second (200 times 5 ms) for the child to show state Z. Without this
    // the zombie case below could read the child while it is still exiting and see it as alive.
    for (int i = 0; i < 200; ++i) {
        std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        if (text.find(") Z") != std::string::npos) break;
        usleep(5000);
    }

    struct Case {
        std::string text;
        bool expected;
    };
    // The trailing newline is optional. 0 and -5 name no single process, and 99999999999 is larger
    // than a 32-bit pid can hold (at most 2147483647), so each must be rejected, as must text
    // without a number.
    const Case cases[] = {
        {std::to_string(getpid()) + "\n", true},
        {std::to_string(getpid()), true},
        {std::to_string(child) + "\n", false}, // a zombie has exited
        {"0\n", false},
        {"-5\n", false},
        {"steam\n", false},
        {"", false},
        {"99999999999\n", false},
    };
    for (const Case& c : cases) {
        write_text(pid_file, c.text);
        EXPECT_EQ(kvn::steam::is_running_from(pid_file), c.expected) << "'" << c.text << "'";
    }
    // Reaping comes after the table because the zombie case needs the child's proc entry.
    // Afterwards the entry is gone, which covers a stale pid file.
    waitpid(child, nullptr, 0);
    write_text(pid_file, std::to_string(child));
    EXPECT_FALSE(kvn::steam::is_running_from(pid_file));

    // A process whose name holds ") Z" is still read by its real state.
    TempFolder proc;
    // The name here is "odd) Z name", so the state is the S after the last parenthesis. Stopping
    // at the first ")" would read Z and report a live process as exited.
    write_text(proc.path() / "321" / "stat", "321 (odd) Z name) S 1 2 3");
    write_text(pid_file, "321");
    EXPECT_TRUE(kvn::steam::is_running_from(pid_file, proc.path()));
}

namespace {

// A client that exits after `exits_after` of simulated time.
struct FakeClient {
    explicit FakeClient(std::chrono::milliseconds exits) : exits_after(exits) {}
    std::chrono::milliseconds exits_after;
    std::chrono::milliseconds now{0};
    int polls = 0;
    std::vector<std::string> urls;

    // The callbacks capture this, so the FakeClient has to outlive the returned control and stay
    // at the same address. Sleeping only advances now, which lets a 20-second timeout run at once.
    kvn::steam::ClientControl control() {
        kvn::steam::ClientControl c;
        c.open_url = [this](const char* url) { urls.emplace_back(url); };
        c.sleep = [this](std::chrono::milliseconds d) { now += d; };
        // The client counts as gone from the exact moment now reaches exits_after, so a poll at
        // 3000 ms sees a 3000 ms client as closed.
        c.is_running = [this] {
            ++polls;
            return now < exits_after;
        };
        return c;
    }
};

} // namespace

// The expected numbers follow from a 250 ms sleep before each poll and a further 2000 ms once the
// client is gone. For 3000 ms that gives 12 polls (12 * 250 = 3000) and a clock of 3000 + 2000 =
// 5000.
TEST(SteamClient, CloseAndWaitPollsThenWaitsForTheFiles) {
    using namespace std::chrono_literals;
    {
        FakeClient client{3000ms};
        EXPECT_TRUE(kvn::steam::close_and_wait(20, client.control()));
        EXPECT_EQ(client.urls, std::vector<std::string>{"steam://exit"});
        EXPECT_EQ(client.polls, 12);
        EXPECT_EQ(client.now, 5000ms);
    }
    {
        // An exit between two polls is noticed at the next one: poll 13 at 3250 ms, then 2000 ms
        // more, gives 5250.
        FakeClient client{3100ms};
        EXPECT_TRUE(kvn::steam::close_and_wait(20, client.control()));
        EXPECT_EQ(client.polls, 13);
        EXPECT_EQ(client.now, 5250ms);
    }
    {
        // A client that outlasts the limit is polled 20000 / 250 = 80 times.
        FakeClient client{1000000ms};
        EXPECT_FALSE(kvn::steam::close_and_wait(20, client.control()));
        EXPECT_EQ(client.polls, 80);
        EXPECT_EQ(client.now, 20000ms); // no extra wait once it gives up
    }
    // With no time to wait, the exit request is still sent, but the result is false without a
    // single poll, even though this client would already report itself closed.
    for (int seconds : {0, -3}) {
        FakeClient client{0ms};
        EXPECT_FALSE(kvn::steam::close_and_wait(seconds, client.control()));
        EXPECT_EQ(client.urls, std::vector<std::string>{"steam://exit"});
        EXPECT_EQ(client.polls, 0);
        EXPECT_EQ(client.now, 0ms);
    }
    FakeClient client{0ms};
    kvn::steam::open_library(client.control());
    EXPECT_EQ(client.urls, std::vector<std::string>{"steam://open/games"});
}
