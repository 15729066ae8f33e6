// The program end to end: the real executable (and the fixture program, the
// same start-up with a test game) started in a temporary folder on the X
// display, its window read back from the X server, and driven with the
// mouse through xdotool.

#include "box_display.h"
#include "fixture_rom.h"
#include "program_fixture.h"

#include <iostream>

namespace {

using namespace program_test;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Running, not a zombie waiting for its parent.
bool is_running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    std::getline(stat, s);
    const std::size_t paren = s.rfind(')');
    return !s.empty() && paren != std::string::npos && s.size() > paren + 2 && s[paren + 2] != 'Z';
}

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
// the game, whose entry submits one frame through the display-list hook and
// then asks for a restart while it runs. The frame shows the hook working with
// the game application's own services: the cheat chosen on the command line
// changed the game's memory, and the 16:9 window with the Expand aspect ratio
// gave the frame a widescreen prologue. The watchdog ends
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
                std::vector<std::string>{"KVN_FIXTURE_LOG=" + log.string(), "KVN_FIXTURE_RESTART=1",
                                         "KVN_FIXTURE_FRAME=1"},
                std::vector<std::string>{"--windowed", "--set", "cheats.infinite_health=on"});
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
    ASSERT_GE(lines.size(), 5u) << program.output();
    EXPECT_EQ(lines[1], "entry " + std::to_string(program.pid()));
    // The click queued on another thread reached the mod's callback once, on
    // the game thread, during the first of two swaps: element 0x40000007, a
    // click (type 1) at x 1.5 (float bits 0x3FC00000), user value 0x1234.
    EXPECT_EQ(lines[2], "callback 40000007 00000001 3FC00000 00001234 game");
    lines.erase(lines.begin() + 2);
    // The task points at one of the hook's prologue lists (0x807F2000 up),
    // which begins by enabling the renderer's extended commands (opcode 0xE0,
    // then 0x10000064); health 50 became 100.
    std::istringstream frame(lines[2]);
    std::string word, at, w0, w1, health;
    frame >> word >> at >> w0 >> w1 >> health;
    EXPECT_EQ(word, "frame");
    EXPECT_EQ(at.substr(0, 5), "807F2") << lines[2];
    EXPECT_EQ(w0.substr(0, 2), "E0") << lines[2];
    EXPECT_EQ(w1, "10000064") << lines[2];
    EXPECT_EQ(health, "100") << lines[2];
    std::istringstream quit(lines[3]);
    long long pid = 0, quit_ns = 0;
    quit >> word >> pid >> quit_ns;
    ASSERT_EQ(word, "quit");
    const double after = std::chrono::duration<double>(program.exited_at().time_since_epoch()).count() - quit_ns / 1e9;
    EXPECT_GE(after, 3.0) << "ended before the watchdog's time";
    EXPECT_LT(after, 3.0 + 10.0) << "the watchdog did not end it";

    // The new process: same arguments, started once. It runs the launcher;
    // a SIGTERM (SDL's quit) ends it.
    const auto end = Clock::now() + 30s;
    while (lines_of(log).size() < 6 && Clock::now() < end) std::this_thread::sleep_for(50ms);
    lines = lines_of(log);
    ASSERT_EQ(lines.size(), 6u);
    lines.erase(lines.begin() + 2);
    const std::string first_args = lines[0].substr(lines[0].find(' ', 6) + 1);
    std::istringstream second(lines[4]);
    long long second_pid = 0;
    second >> word >> second_pid;
    ASSERT_EQ(word, "start");
    EXPECT_NE(second_pid, program.pid());
    EXPECT_EQ(lines[4].substr(lines[4].find(' ', 6) + 1), first_args);
    EXPECT_NE(first_args.find("\x1f--windowed"), std::string::npos);

    // Its window, then its end; no third process in the meantime.
    const auto window_end = Clock::now() + start_limit;
    while (find_window(display, pid_t(second_pid)) == 0 && Clock::now() < window_end)
        std::this_thread::sleep_for(250ms);
    kill(pid_t(second_pid), SIGTERM);
    const auto gone_end = Clock::now() + exit_limit;
    auto alive = [&] { return is_running(pid_t(second_pid)); };
    while (alive() && Clock::now() < gone_end) std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(alive());
    if (alive()) kill(pid_t(second_pid), SIGKILL);
    EXPECT_EQ(lines_of(log).size(), 6u);
}

// The crash tests run on an X server of their own, where SDL's message box
// opens. The display's name is restored at the end.
class CrashBoxTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        if (IsSkipped()) return;
        server = std::make_unique<BoxDisplay>(folder.path() / "x");
        ASSERT_FALSE(server->name().empty()) << read_file(folder.path() / "x" / "xvfb.txt");
        if (const char* shared = std::getenv("DISPLAY")) shared_display = shared;
        setenv("DISPLAY", server->name().c_str(), 1);
        XCloseDisplay(display);
        display = XOpenDisplay(server->name().c_str());
        ASSERT_NE(display, nullptr) << server->name();
    }
    void TearDown() override {
        program.reset();
        if (display != nullptr) XCloseDisplay(display);
        display = nullptr;
        if (!shared_display.empty()) {
            setenv("DISPLAY", shared_display.c_str(), 1);
            display = XOpenDisplay(nullptr);
        }
        server.reset();
        ProgramTest::TearDown();
    }

    // The fixture program (or `executable`) up to its launcher, with `env` added.
    std::pair<Image, Launcher> start(const std::vector<std::string>& env, const std::string& png,
                                     const fs::path& executable = KVN_FIXTURE_PROGRAM_PATH) {
        return wait_for_launcher(
            program,
            [&] {
                return std::make_unique<Program>(executable, folder.path(), env,
                                                 std::vector<std::string>{"--windowed"});
            },
            png);
    }

    // The probe's `command` armed (it answers "armed"), then the mouse moved
    // across the window, far enough for the UI to take it as the mouse's (a
    // hundred pixels or more).
    void arm_and_move(Probe& probe, const std::string& command) {
        probe.send(command);
        ASSERT_EQ(probe.await(command), "armed\n") << program->output();
        const std::string move = "xdotool mousemove --window " + std::to_string(window) +
                                 " 40 40 sleep 0.3 mousemove --window " + std::to_string(window) + " 200 200";
        // The move fails once the window is gone with a program that ended at once.
        if (std::system(move.c_str()) != 0 && !program->wait_exit(0s))
            FAIL() << move << "; output:\n" << program->output();
    }

    // The crash box: a top-level window of the box's title that is not the
    // program's own (the box runs in a process of its own).
    Window find_box() {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
        // The name in UTF-8, which XFetchName does not read.
        const Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
        Window found = 0;
        for (unsigned i = 0; i < count && found == 0; ++i) {
            Atom type = 0;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* name = nullptr;
            XWindowAttributes a;
            if (children[i] != window &&
                XGetWindowProperty(display, children[i], name_atom, 0, 64, False, AnyPropertyType, &type, &format,
                                   &items, &after, &name) == 0 &&
                name != nullptr && std::string(reinterpret_cast<char*>(name), items) == "Korvane Tarnixed" &&
                XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable)
                found = children[i];
            if (name != nullptr) XFree(name);
        }
        if (children != nullptr) XFree(children);
        return found;
    }
    Window wait_for_box(std::chrono::seconds limit) {
        const auto end = Clock::now() + limit;
        Window box = 0;
        while ((box = find_box()) == 0 && Clock::now() < end && !program->wait_exit(0s))
            std::this_thread::sleep_for(100ms);
        return box;
    }

    // The fixture program up to its launcher with the probe, then `command`
    // armed and the mouse moved (arm_and_move); the box that shows then. A
    // failure is recorded.
    Window arm_and_move_the_mouse(Probe& probe, const std::string& command, const std::string& png) {
        start({probe.environment()}, png);
        if (HasFailure()) return 0;
        arm_and_move(probe, command);
        if (HasFailure()) return 0;
        const Window box = wait_for_box(60s);
        EXPECT_NE(box, 0u) << "no box; output:\n" << program->output();
        return box;
    }

    // The box as the player sees it, its text drawn, then its OK pressed; the
    // exit status.
    std::optional<int> close_box(Window box, const std::string& png) {
        int bright = 0;
        for (int attempt = 0; attempt < 20 && bright < 200; ++attempt) {
            std::this_thread::sleep_for(250ms);
            if (std::optional<Image> image = read_window(display, box)) {
                save_png(*image, png);
                bright = 0;
                for (int y = 0; y < image->height; ++y)
                    for (int x = 0; x < image->width; ++x)
                        bright += image->at(x, y)[0] > 180 && image->at(x, y)[1] > 180 && image->at(x, y)[2] > 180;
            }
        }
        EXPECT_GE(bright, 200) << "the box's text is not drawn";
        const std::string command = "xdotool key --window " + std::to_string(box) + " Return";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return program->wait_exit(exit_limit);
    }

    // While `box` shows: the program's window made smaller, and read back
    // until it shows the launcher at its new size. The box lies over part of
    // the window (no window manager places it): a launcher label outside it,
    // where the launcher lays it out at the new size, drawn there. The window
    // as drawn goes into `png`; a failure is recorded.
    void expect_drawn_at_new_size(Probe& probe, Window box, const std::string& png) {
        const std::string resize = "xdotool windowsize " + std::to_string(window) + " 800 500";
        if (std::system(resize.c_str()) != 0) {
            ADD_FAILURE() << resize;
            return;
        }
        XWindowAttributes box_size{};
        int box_x = 0, box_y = 0;
        Window child = 0;
        if (!XGetWindowAttributes(display, box, &box_size) ||
            !XTranslateCoordinates(display, box, window, 0, 0, &box_x, &box_y, &child)) {
            ADD_FAILURE() << "the box's place is not known";
            return;
        }
        const auto clear_of_box = [&](const Shown& s) {
            return s.left + s.width < box_x || s.left > box_x + box_size.width || s.top + s.height < box_y ||
                   s.top > box_y + box_size.height;
        };
        std::optional<Image> drawn;
        for (const auto end = Clock::now() + 60s; Clock::now() < end && !drawn;) {
            std::optional<Shown> label = probe.wait_for(
                [&](const Shown& s) {
                    return (s.text == "Load ROM" || s.text == "Settings" || s.text == "Add to Steam" ||
                            s.text == "Exit") &&
                           s.left + s.width < 800 && s.top + s.height < 500 && clear_of_box(s);
                },
                5s);
            std::optional<Image> image = read_window(display, window);
            if (label && image && image->width == 800 && image->height == 500) {
                int bright = 0;
                for (int y = int(label->top); y < int(label->top + label->height); ++y)
                    for (int x = int(label->left); x < int(label->left + label->width); ++x)
                        bright += std::min({image->at(x, y)[0], image->at(x, y)[1], image->at(x, y)[2]}) > 120;
                if (bright > 20) drawn = image;
            }
            if (!drawn) std::this_thread::sleep_for(250ms);
        }
        if (!drawn) {
            if (std::optional<Image> image = read_window(display, window)) save_png(*image, png + "_not_drawn");
            std::string shown;
            for (const Shown& s : probe.dump())
                shown += s.id + "|" + s.text + " at " + std::to_string(s.left) + "," + std::to_string(s.top) + "\n";
            ADD_FAILURE() << "the window was not drawn again while the box showed; shown:\n"
                          << shown << "output:\n"
                          << program->output();
            return;
        }
        save_png(*drawn, png);
    }

    // The report, in crash_log.txt and on standard error, names `function`
    // among the host frames.
    void expect_report(const std::string& exception, const std::string& function) {
        const std::string log = read_file(program->work() / "crash_log.txt");
        EXPECT_EQ(log.rfind("Korvane Tarnixed crashed.\nException: " + exception, 0), 0u) << log;
        const std::size_t host = log.find("Host call stack:\n");
        ASSERT_NE(host, std::string::npos) << log;
        EXPECT_NE(log.find("  kvn_fixture_program!" + function + "+0x", host), std::string::npos) << log;
        EXPECT_NE(program->output().find(log), std::string::npos) << "the same report on standard error";
    }

    TempFolder folder;
    std::unique_ptr<BoxDisplay> server;
    std::string shared_display;
    std::unique_ptr<Program> program;
};

// A stack overflow on a game thread of the real start-up (the fixture game's
// entry runs on one): the report names the function from the program's own
// symbols, the box tells the player, and once it is closed the process ends
// with the fault's own signal.
TEST_F(CrashBoxTest, AStackOverflowOnAGameThreadIsReportedAndTheProcessEndsWithItsSignal) {
    store_fixture_rom(folder.path());
    const auto [image, launcher] = start({"KVN_FIXTURE_OVERFLOW=1"}, "program_crash_launcher");
    if (HasFailure()) return;
    // Start Game again if the click is lost (the game then shows the box).
    Window box = 0;
    for (int attempt = 0; attempt < 3 && box == 0 && !program->wait_exit(0s); ++attempt) {
        click(image.width / 2, launcher.entries.front().middle());
        box = wait_for_box(20s);
    }
    ASSERT_NE(box, 0u) << "no box; output:\n" << program->output();
    EXPECT_FALSE(program->wait_exit(0s)) << "the process ended while the box showed";
    expect_report("stack overflow (SIGSEGV, code ", "fixture_overflow_the_stack(int)");
    const std::optional<int> status = close_box(box, "program_crash_box_game_thread");
    ASSERT_TRUE(status) << "still running after the box closed; output:\n" << program->output();
    EXPECT_EQ(*status, 128 + SIGSEGV) << program->output();
}

// A fault on the main thread, in its event loop (the probe's event watch),
// as the player moves the mouse over the launcher: reported with the
// function's name, the box stays up past the handler's ten-second guard for
// as long as the player takes, and closing it ends the process with the
// fault's signal, the box gone with it.
TEST_F(CrashBoxTest, AFaultOnTheMainThreadIsReportedInTheBoxAndEndsTheProcessWithItsSignalOnceClosed) {
    Probe probe(folder.path() / "probe");
    const Window box = arm_and_move_the_mouse(probe, "fault-main", "program_main_fault_launcher");
    if (HasFailure()) return;
    expect_report("access violation (SIGSEGV, code ", "fixture_fault_on_the_main_thread()");
    EXPECT_NE(read_file(program->work() / "crash_log.txt").find("Writing host address 0x0 (outside N64 memory)"),
              std::string::npos);
    // Past the guard: an alarm left set would end the process with SIGALRM here.
    std::this_thread::sleep_for(11s);
    EXPECT_FALSE(program->wait_exit(0s)) << "the process ended while the box showed";
    EXPECT_EQ(find_box(), box);
    const std::optional<int> status = close_box(box, "program_crash_box_main_thread");
    ASSERT_TRUE(status) << "still running after the box closed; output:\n" << program->output();
    EXPECT_EQ(*status, 128 + SIGSEGV) << program->output();
    EXPECT_EQ(find_box(), 0u) << "the box outlives the program";
}

// A ROM error where the box can open (this X server has the fonts it uses):
// the launcher's Load ROM, the picker choosing an empty file. The box shows,
// and while it is open the program's window goes on being drawn: made
// smaller, it shows the launcher at its new size. No prompt repeats the
// text, and once the box is closed the program runs on.
TEST_F(CrashBoxTest, WhileARomErrorsBoxShowsTheWindowGoesOnBeingDrawn) {
    Probe probe(folder.path() / "probe");
    start({probe.environment()}, "program_rom_box_launcher");
    if (HasFailure()) return;
    const fs::path empty = folder.path() / "empty.z64";
    write_file(empty, "");
    probe.send("pick " + empty.string());
    ASSERT_EQ(probe.await("pick"), "ok\n");
    const std::optional<Shown> load = probe.wait_for_text("Load ROM");
    ASSERT_TRUE(load) << program->output();
    click(*load);
    const Window box = wait_for_box(60s);
    ASSERT_NE(box, 0u) << "no box; output:\n" << program->output();
    if (std::optional<Image> image = read_window(display, box)) save_png(*image, "program_rom_error_box");

    expect_drawn_at_new_size(probe, box, "program_rom_error_box_window");
    if (HasFailure()) return;
    EXPECT_EQ(find_box(), box) << "the box closed by itself";
    for (const Shown& s : probe.dump()) EXPECT_NE(s.text, "This ROM file is empty.") << "a prompt repeats the box";

    const std::string close = "xdotool key --window " + std::to_string(box) + " Return";
    ASSERT_EQ(std::system(close.c_str()), 0) << close;
    for (const auto end = Clock::now() + 30s; find_box() != 0 && Clock::now() < end;)
        std::this_thread::sleep_for(100ms);
    EXPECT_EQ(find_box(), 0u) << "the box stays";
    EXPECT_FALSE(program->wait_exit(2s)) << "the program ended; output:\n" << program->output();
}

// A fatal report of the thread that draws the UI (the probe's listener, which
// the mouse's move over the launcher reaches in the UI's frame): the line on
// standard output, the box with its text, the process waiting while it is
// open and its window drawn meanwhile (made smaller, it shows the launcher at
// its new size), and once the box is closed the end with the report's
// status, 1.
TEST_F(CrashBoxTest, AFatalErrorOnTheDrawingThreadShowsItsBoxAndEndsTheProcessOnceClosed) {
    Probe probe(folder.path() / "probe");
    const Window box = arm_and_move_the_mouse(probe, "fatal-ui", "program_ui_fatal_launcher");
    if (HasFailure()) return;
    const std::string text = "Fatal error - Attempted to close a UI context without one being open.";
    EXPECT_NE(program->output().find("[ERROR] " + text), std::string::npos) << program->output();
    expect_drawn_at_new_size(probe, box, "program_ui_fatal_window");
    EXPECT_FALSE(program->wait_exit(0s)) << "the process ended while the box showed";
    EXPECT_EQ(find_box(), box) << "the box closed by itself";
    const std::optional<int> status = close_box(box, "program_ui_fatal_box");
    ASSERT_TRUE(status) << "still running after the box closed; output:\n" << program->output();
    EXPECT_EQ(*status, 1) << program->output();
    EXPECT_EQ(find_box(), 0u) << "the box outlives the program";
}

// The processes `pid` started, from its threads' lists.
std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream list(task.path() / "children");
        for (pid_t child = 0; list >> child;) children.push_back(child);
    }
    return children;
}

// A crashed program killed while its box waits for the player takes the box
// with it: the box's process ends and its window goes.
TEST_F(CrashBoxTest, TheBoxEndsWhenTheCrashedProgramIsKilled) {
    Probe probe(folder.path() / "probe");
    start({probe.environment()}, "program_killed_box_launcher");
    if (HasFailure()) return;
    arm_and_move(probe, "fault-main");
    if (HasFailure()) return;
    ASSERT_NE(wait_for_box(60s), 0u) << "no box; output:\n" << program->output();
    const std::vector<pid_t> boxes = children_of(program->pid());
    ASSERT_EQ(boxes.size(), 1u) << "the box's process, the program's one child";
    // The program alone, not its process group (which would take the box too).
    ASSERT_EQ(kill(program->pid(), SIGKILL), 0);
    ASSERT_EQ(program->wait_exit(exit_limit), 128 + SIGKILL);
    const auto end = Clock::now() + 20s;
    while ((is_running(boxes[0]) || find_box() != 0) && Clock::now() < end) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(is_running(boxes[0])) << "the box's process outlives the program";
    EXPECT_EQ(find_box(), 0u) << "the box outlives the program";
}

// When the box's process cannot start (here the program's file is gone, so
// it cannot be started again), no box is made in the crashed process, whose
// other threads may hold the locks a box needs: the report on standard error
// and in crash_log.txt stands alone and the process ends with its signal.
TEST_F(CrashBoxTest, WithoutTheBoxProcessTheReportStandsAloneAndTheProcessEndsWithItsSignal) {
    // The program's own name, for the report's frames, in a folder of the test's.
    const fs::path copy = folder.path() / "bin" / fs::path(KVN_FIXTURE_PROGRAM_PATH).filename();
    fs::create_directories(copy.parent_path());
    std::error_code linked;
    fs::create_hard_link(KVN_FIXTURE_PROGRAM_PATH, copy, linked);
    if (linked) fs::copy_file(KVN_FIXTURE_PROGRAM_PATH, copy);
    Probe probe(folder.path() / "probe");
    start({probe.environment()}, "program_boxless_launcher", copy);
    if (HasFailure()) return;
    fs::remove(copy);
    arm_and_move(probe, "fault-main");
    if (HasFailure()) return;
    std::optional<int> status;
    bool box_seen = false;
    const auto end = Clock::now() + exit_limit;
    while (!(status = program->wait_exit(0s)) && Clock::now() < end) {
        box_seen = box_seen || find_box() != 0;
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(box_seen) << "a box made in the crashed process";
    ASSERT_TRUE(status) << "still running; output:\n" << program->output();
    EXPECT_EQ(*status, 128 + SIGSEGV) << program->output();
    expect_report("access violation (SIGSEGV, code ", "fixture_fault_on_the_main_thread()");
    EXPECT_NE(program->output().find("The crash message box could not be started.\n"), std::string::npos)
        << program->output();
}

// Which tab is chosen, counted from the left; -1 when none shows as chosen.
int chosen_tab(const Image& image) { return read_modal_header(image).chosen; }

} // namespace

// The fixture's settings steps, defined here beside the header reader they use.
bool program_test::ProgramTest::close_settings(Program& program, const Image& modal) {
    const HeaderRow header = read_modal_header(modal);
    if (header.spans.empty()) return false;
    for (int attempt = 0; attempt < 3; ++attempt) {
        click(header.middle(header.spans.size() - 1), header.y);
        std::optional<Image> now = wait_for(
            program, [](const Image& image) { return is_shown(read_launcher(image)); }, 20s);
        if (now && is_shown(read_launcher(*now))) return true;
    }
    return false;
}

std::optional<program_test::Image> program_test::ProgramTest::open_settings(Program& program,
                                                                            const Image& launcher_image) {
    const Launcher launcher = read_launcher(launcher_image);
    if (launcher.entries.size() < 2) return std::nullopt;
    for (int attempt = 0; attempt < 3; ++attempt) {
        click(launcher_image.width / 2, launcher.entries[1].middle());
        std::optional<Image> modal = wait_for(
            program, [](const Image& image) { return chosen_tab(image) >= 0; }, 20s);
        if (modal && chosen_tab(*modal) >= 0) return modal;
    }
    return std::nullopt;
}

std::optional<program_test::Image> program_test::ProgramTest::choose_tab(Program& program, const Image& modal,
                                                                         std::size_t index) {
    // Each try reads the header from the window as it is then: a header read
    // from a frame caught mid-change would send every try to the same wrong place.
    std::optional<Image> now = modal;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const HeaderRow header = read_modal_header(*now);
        if (header.spans.size() <= index) {
            ADD_FAILURE() << "tab " << index << ": the header shows " << header.spans.size() << " labels";
            break;
        }
        click(header.middle(index), header.y);
        std::optional<Image> tab = wait_for(
            program, [&](const Image& image) { return chosen_tab(image) == int(index); }, 20s);
        if (!tab) return std::nullopt;
        if (chosen_tab(*tab) == int(index)) return tab;
        const HeaderRow seen = read_modal_header(*tab);
        std::cerr << "tab " << index << ", try " << attempt << ": clicked (" << header.middle(index) << ", " << header.y
                  << "); the header at y " << seen.y << " shows " << seen.spans.size() << " labels, chosen "
                  << seen.chosen << "\n";
        save_png(*tab, "choose_tab_" + std::to_string(index) + "_try_" + std::to_string(attempt));
        now = tab;
    }
    return std::nullopt;
}

namespace {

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

    std::unique_ptr<Program> started = std::make_unique<Program>(
        KVN_PROGRAM_PATH, folder.path(), std::vector<std::string>{}, std::vector<std::string>{});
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

    // OK again if the click is lost while the prompt is still coming in.
    std::optional<Image> launcher_image;
    for (int attempt = 0; attempt < 3; ++attempt) {
        click(ok->first, ok->second);
        launcher_image = wait_for(
            program, [](const Image& image) { return is_shown(read_launcher(image)) && !find_prompt_button(image); },
            20s);
        if (launcher_image && is_shown(read_launcher(*launcher_image)) && !find_prompt_button(*launcher_image)) break;
    }
    ASSERT_TRUE(launcher_image && is_shown(read_launcher(*launcher_image)) && !find_prompt_button(*launcher_image))
        << "the prompt did not close; output:\n"
        << program.output();
    save_png(*launcher_image, "program_damaged_files_launcher");
    const Launcher launcher = read_launcher(*launcher_image);

    for (int round = 0; round < 2; ++round) {
        std::optional<Image> modal = open_settings(program, *launcher_image);
        ASSERT_TRUE(modal) << "Settings did not open";
        save_png(*modal, "program_damaged_files_settings_" + std::to_string(round));
        if (round == 1) {
            // The Controls tab, the third.
            std::optional<Image> tab = choose_tab(program, *modal, 2);
            ASSERT_TRUE(tab) << "the Controls tab did not open; output:\n" << program.output();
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
    // From just inside the modal's left border (a grey line on every row) to the middle.
    const int x0 = image.width * 4 / 100, x1 = image.width / 2;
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
        std::optional<Image> modal = open_settings(program, *now);
        if (!modal) {
            save_window(png + "_no_modal");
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
