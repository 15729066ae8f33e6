// The program end to end: the real executable (and the fixture program, the
// same start-up with a test game) started in a temporary folder on the X
// display, its window read back from the X server, and driven with the
// mouse through xdotool.

#include "fixture_rom.h"
#include "program_fixture.h"

namespace {

using namespace program_test;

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

// Without a display the program says so in one line, with no audio errors
// before it (it starts no sound when it will not go on), and each command-line
// problem is written once.
TEST(ProgramStartTest, WithoutADisplayTheOneLineSaysSoAndProblemsAreWrittenOnce) {
    TempFolder folder;
    StartOptions options;
    options.display = false;
    options.audio_driver = "no_such_driver";
    Program program(KVN_PROGRAM_PATH, folder.path(), {}, {"--set", "nonsense=1"}, options);
    const std::optional<int> status = program.wait_exit(exit_limit);
    ASSERT_TRUE(status) << "still running; output:\n" << program.output();
    EXPECT_EQ(*status, 1) << program.output();
    const std::string output = program.output();
    EXPECT_EQ(output.find("sound"), std::string::npos) << output;
    const std::string problem = "--set nonsense=1: no setting \"nonsense\" (--list-settings lists them)";
    const std::size_t first = output.find(problem);
    EXPECT_NE(first, std::string::npos) << output;
    EXPECT_EQ(output.find(problem, first + 1), std::string::npos) << "written twice:\n" << output;
    EXPECT_NE(output.find("xvfb-run"), std::string::npos) << output;
}

// The help and the settings list end the program as every other way out
// does: exit code 0, the text and nothing else.
TEST(ProgramStartTest, HelpAndTheSettingsListEndWithStatusZero) {
    for (const char* asked : {"--help", "--list-settings"}) {
        SCOPED_TRACE(asked);
        TempFolder folder;
        StartOptions options;
        options.display = false;
        Program program(KVN_PROGRAM_PATH, folder.path(), {}, {asked}, options);
        const std::optional<int> status = program.wait_exit(exit_limit);
        ASSERT_TRUE(status) << "still running; output:\n" << program.output();
        EXPECT_EQ(*status, 0) << program.output();
        const std::string output = program.output();
        const std::string start = std::string(asked) == "--help" ? "Korvane Tarnixed\n\n  --game" : "[general]\n";
        EXPECT_NE(output.find(start), std::string::npos) << output;
        EXPECT_EQ(output.find("xvfb-run"), std::string::npos) << output;
    }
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
