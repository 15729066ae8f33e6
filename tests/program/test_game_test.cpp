// The test game (tests/test_game) played through the program under the X
// display: started from the launcher's game entry, its frames read back from
// the window, its controller moved through a virtual game controller, its
// prints read from standard output. One program start for the checks that do
// not disturb each other.

#include "test_game_fixture.h"

#include <regex>

using namespace program_test;

namespace {

// The last "model at X Y" the game printed.
std::optional<std::pair<int, int>> last_model_position(const std::string& output) {
    static const std::regex line("test game: model at (-?[0-9]+) (-?[0-9]+)");
    std::optional<std::pair<int, int>> last;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator(); ++it)
        last = std::make_pair(std::stoi((*it)[1]), std::stoi((*it)[2]));
    return last;
}

// The tone as the program played it: SDL's disk driver writes the device's
// 32-bit float stereo frames, at the game's rate.
struct Tone {
    std::size_t frames = 0;
    double peak_left = 0, peak_right = 0;
    std::vector<int> periods; // frames between rising zero crossings inside sounding stretches
};
Tone read_tone(const fs::path& file) {
    const std::string bytes = read_file(file);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    Tone tone;
    tone.frames = samples.size() / 2;
    int silent_run = 0, last_crossing = -1;
    for (std::size_t i = 0; i < tone.frames; ++i) {
        const float left = samples[2 * i], right = samples[2 * i + 1];
        tone.peak_left = std::max(tone.peak_left, double(std::fabs(left)));
        tone.peak_right = std::max(tone.peak_right, double(std::fabs(right)));
        // The sine is exactly zero at one frame in 32; longer runs of zeros are gaps.
        silent_run = left == 0.0f ? silent_run + 1 : 0;
        if (silent_run >= 3) last_crossing = -1;
        if (i > 0 && samples[2 * (i - 1)] < 0.0f && left >= 0.0f) {
            if (last_crossing >= 0) tone.periods.push_back(int(i) - last_crossing);
            last_crossing = int(i);
        }
    }
    return tone;
}

// The played game: its settings changed during play through the probe.
class TestGamePlayTest : public TestGameTest {
protected:
    // A setting changed during play through the probe; true when it took.
    bool change(Probe& probe, const std::string& setting) {
        const std::string name = "set" + std::to_string(++changes);
        probe.send("set " + name + " " + setting);
        const std::string answer = probe.await(name);
        EXPECT_EQ(answer, "ok\n") << setting;
        return answer == "ok\n";
    }
    // The number of times `line` stands in the program's output.
    static std::size_t count_lines(const std::string& output, const std::string& line) {
        std::size_t n = 0;
        for (std::size_t at = output.find(line); at != std::string::npos; at = output.find(line, at + 1)) ++n;
        return n;
    }

    // The settings that change the picture, each changed during play and
    // seen in the window: HUD Filtering turns the textured rectangle's
    // bilinear mixes off and Texture Filtering the lit model's, each alone;
    // the screen filter and bloom change the presented picture and leave it
    // as it was when turned off again. Unlock Everything sets the game's
    // unlock bytes and puts the real ones back.
    void check_settings_reach_the_picture(Program& program, Probe& probe, const Image& smooth) {
        using namespace picture;
        const Rectangle rect = read_rectangle(smooth);
        EXPECT_TRUE(rect.quadrants);
        EXPECT_GT(rect.mixed, 500) << "Smooth HUD filtering mixes the rectangle's texels";
        const auto model_read = [](const Image& i) { return !std::isnan(read_lit_model(i).x); };
        std::optional<Image> model_frame = wait_for(program, model_read);
        ASSERT_TRUE(model_frame);
        const LitModel lit = read_lit_model(*model_frame);
        EXPECT_GT(lit.mixed, 300) << "Smooth texture filtering mixes the lit model's texels";
        EXPECT_GT(lit.lit_yellow, 500);
        EXPECT_GT(lit.lit_cyan, 500);
        EXPECT_EQ(lit.unlit, 0) << "the lit model's texels are darkened by its light";

        ASSERT_TRUE(change(probe, "graphics.hud_filter=Sharp"));
        std::optional<Image> sharp_hud =
            wait_for(program, [&](const Image& i) { return read_rectangle(i).mixed < 20 && model_read(i); });
        ASSERT_TRUE(sharp_hud);
        save_png(*sharp_hud, "test_game_hud_sharp");
        EXPECT_TRUE(read_rectangle(*sharp_hud).quadrants);
        EXPECT_LT(read_rectangle(*sharp_hud).mixed, 20);
        EXPECT_GT(read_lit_model(*sharp_hud).mixed, 300) << "HUD Filtering leaves the world's textures alone";

        ASSERT_TRUE(change(probe, "graphics.texture_filter=Sharp"));
        std::optional<Image> sharp = wait_for(program, [&](const Image& i) {
            const LitModel m = read_lit_model(i);
            return !std::isnan(m.x) && m.mixed < 20;
        });
        ASSERT_TRUE(sharp);
        save_png(*sharp, "test_game_texture_sharp");
        EXPECT_LT(read_lit_model(*sharp).mixed, 20);
        EXPECT_GT(read_lit_model(*sharp).lit_yellow, 500);

        // The still part of the picture: the rectangle and the text.
        const Place at(*sharp);
        const int x0 = int(at.x(36)), y0 = int(at.y(156)), x1 = int(at.x(150)), y1 = int(at.y(228));
        const auto differs = [&](double more_than) {
            return [&, more_than](const Image& i) { return mean_difference(i, *sharp, x0, y0, x1, y1) > more_than; };
        };
        const auto same = [&](const Image& i) { return mean_difference(i, *sharp, x0, y0, x1, y1) < 1.0; };
        for (const auto& [setting, name] : {std::pair{"graphics.screen_filter=Scanlines", "test_game_scanlines"},
                                            std::pair{"graphics.bloom=High", "test_game_bloom"}}) {
            ASSERT_TRUE(change(probe, setting));
            std::optional<Image> filtered = wait_for(program, differs(6.0));
            ASSERT_TRUE(filtered);
            save_png(*filtered, name);
            EXPECT_GT(mean_difference(*filtered, *sharp, x0, y0, x1, y1), 6.0) << setting;
            const std::string tab_setting = std::string(setting).substr(0, std::string(setting).find('='));
            ASSERT_TRUE(change(probe, tab_setting + (tab_setting == "graphics.bloom" ? "=Off" : "=None")));
            std::optional<Image> plain = wait_for(program, same);
            ASSERT_TRUE(plain);
            EXPECT_LT(mean_difference(*plain, *sharp, x0, y0, x1, y1), 1.0) << setting << " turned off";
        }

        // Unlock Everything: the options record's unlock bytes become FF while
        // it is on, and the game's own come back when it is turned off.
        const auto wait_output = [&](const std::string& line, std::size_t times) {
            for (const auto until = Clock::now() + 60s; Clock::now() < until;) {
                if (count_lines(program.output(), line) >= times) return true;
                std::this_thread::sleep_for(100ms);
            }
            return false;
        };
        EXPECT_TRUE(wait_output("test game: unlocks 01 02 03\n", 1)) << program.output();
        ASSERT_TRUE(change(probe, "enhancements.unlock_options=on"));
        EXPECT_TRUE(wait_output("test game: unlocks FF FF FF\n", 1)) << program.output();
        ASSERT_TRUE(change(probe, "enhancements.unlock_options=off"));
        EXPECT_TRUE(wait_output("test game: unlocks 01 02 03\n", 2)) << program.output();
    }

    // Interpolation with the display's 60 Hz and the game's 30 frames a
    // second: the lit model, 6 pixels a game frame from x = 190 on, is drawn
    // halfway between two game frames on the in-between frames, and at a game
    // frame's place on the others; with the Original framerate only there.
    // Smooth Aiming: the reticle, swept 3 units a game frame while C-right
    // (the right arrow key) is held, is drawn halfway too.
    void check_interpolation(Program& program, Probe& probe) {
        using namespace picture;
        const auto model = [](const Image& i) { return lit_model_x(i, Place(i)); };
        const auto print = [](const char* what, const Phases& p) {
            std::printf("%s: %d reads at a game frame's place, %d halfway, %d elsewhere\n", what, p.exact, p.halfway,
                        p.other);
        };
        const Phases interpolated = read_phases(program, 40, model, 190, 6);
        print("lit model, interpolated", interpolated);
        EXPECT_GE(interpolated.halfway, 3) << "the lit model at:" << interpolated.seen;
        EXPECT_LE(interpolated.other, 4) << "the lit model at:" << interpolated.seen;

        ASSERT_EQ(std::system(("xdotool windowfocus " + std::to_string(window) + " sleep 0.3 keydown Right").c_str()),
                  0);
        const Phases aimed = read_phases(program, 40, reticle_x, 0, 3);
        ASSERT_EQ(std::system("xdotool keyup Right"), 0);
        print("reticle, Smooth Aiming", aimed);
        EXPECT_GE(aimed.halfway, 3) << "the reticle at:" << aimed.seen;
        EXPECT_LE(aimed.other, 4) << "the reticle at:" << aimed.seen;

        ASSERT_TRUE(change(probe, "graphics.rr_option=Original"));
        std::this_thread::sleep_for(2s);
        const Phases original = read_phases(program, 20, model, 190, 6);
        print("lit model, Original framerate", original);
        EXPECT_EQ(original.halfway + original.other, 0) << "the lit model at:" << original.seen;
        EXPECT_GE(original.exact, 5) << "the lit model at:" << original.seen;
        ASSERT_TRUE(change(probe, "graphics.rr_option=Display"));
    }

    int changes = 0;
};

// The game's start entry starts the test game: it boots through the
// runtime's entry, its threads, queues, timer and VI event run it, its
// frames reach the window with the model where its matrices put it, a stick
// input moves the model, and its prints reach standard output. Its tone
// (500 Hz at 32 kHz, amplitude 16000 of 32768) reaches SDL's disk audio
// driver at half of it with the main volume at 50; KVN_INTERP_LOG writes its
// log; the overlay list it hands over as a mod would is drawn. Quit through
// the window's close and started again (with the Original aspect ratio:
// pillarbox bars, and infinite health), it finds its EEPROM counter and the
// cheat raises its health.
TEST_F(TestGamePlayTest, TheGameRunsTheStickMovesItsModelAndItsSaveOutlivesAQuit) {
    TempFolder folder;
    test_game::store_rom(folder.path());
    Probe probe(folder.path() / "probe");
    const fs::path audio = folder.path() / "audio.raw";
    // Smooth Aiming on; Mouse Aim off, or else the pointer's moves to the
    // launcher's entry (a click made again lands after the game started)
    // would steer the reticle away from the centre.
    std::unique_ptr<Program> started;
    auto [image, launcher] = wait_for_launcher(
        started,
        [&] {
            StartOptions options;
            options.audio_driver = "disk";
            return std::make_unique<Program>(
                KVN_TEST_GAME_PROGRAM_PATH, folder.path(),
                std::vector<std::string>{probe.environment(), "SDL_DISKAUDIOFILE=" + audio.string(), "KVN_INTERP_LOG=1",
                                         "KVN_AIM_LOG=1"},
                std::vector<std::string>{"--windowed", "--set", "sound.main_volume=50", "--set",
                                         "enhancements.smooth_aiming=on", "--set", "general.mouse_aim=Off"},
                options);
        },
        "test_game_launcher");
    if (HasFailure()) return;
    Program& program = *started;
    ASSERT_FALSE(launcher.entries.empty());

    start_game(program, image, launcher);
    std::optional<Image> frame = wait_for(
        program, [](const Image& i) { return find(i, is_model).count > 200; }, start_limit);
    ASSERT_TRUE(frame) << program.output();
    save_png(*frame, "test_game_first_frame");
    const Blob model = find(*frame, is_model);
    ASSERT_GT(model.count, 200) << program.output();
    // A 40-pixel square turning about (100, 120) of the game's picture.
    const Mapping map(*frame);
    EXPECT_NEAR(model.x, map.x(100), 2 * map.scale);
    EXPECT_NEAR(model.y, map.y(120), 2 * map.scale);

    const std::string output = program.output();
    EXPECT_NE(output.find("test game: boot 1\n"), std::string::npos) << output;
    EXPECT_NE(output.find("test game: timer\n"), std::string::npos) << output;
    // One player, whose pad the game application answers for.
    EXPECT_NE(output.find("test game: players 1, pad 1 1\n"), std::string::npos) << output;
    // No cheat chosen: the health the game set stays.
    EXPECT_NE(output.find("test game: health 50\n"), std::string::npos) << output;
    EXPECT_NE(output.find("test game: model at 100 120\n"), std::string::npos) << output;

    // The reticle, white, at the picture's centre and so at the window's; the
    // HUD's pieces at the top and bottom edges' middles, blue.
    const Blob reticle = find(*frame, [](std::array<int, 3> p) { return near(p, {255, 255, 255}, 24); });
    EXPECT_GT(reticle.count, 0);
    EXPECT_NEAR(reticle.x, frame->width / 2.0, map.scale);
    EXPECT_NEAR(reticle.y, frame->height / 2.0, map.scale);
    for (const auto& [x, y] : {std::pair{160, 8}, std::pair{160, 232}})
        EXPECT_TRUE(near(frame->at(int(map.x(x)), int(map.y(y))), {0, 0, 255}, 24)) << x << " " << y;
    // The marker, in the colour the game gives it while no mod hooks it: yellow.
    EXPECT_TRUE(near(frame->at(int(map.x(223.5)), int(map.y(175.5))), {255, 255, 0}, 24));
    // The overlay list the game hands over as a mod would is drawn after the frame.
    const Blob overlay = find(*frame, is_overlay);
    EXPECT_NEAR(overlay.count, 16 * 16 * map.scale * map.scale, 16 * 4 * map.scale);
    // With the Expand aspect ratio (the default) the game's full-screen clear,
    // green, reaches the window's sides.
    for (const int x : {20, frame->width - 20})
        EXPECT_TRUE(near(frame->at(x, frame->height / 2), {0, 255, 0}, 24)) << x;
    // The HUD's bands in this 16:9 window; the line of text.
    picture::expect_hud(*frame, true);
    EXPECT_EQ(picture::text_mismatches(*frame), 0);
    check_settings_reach_the_picture(program, probe, *frame);
    if (HasFatalFailure()) return;
    check_interpolation(program, probe);
    if (HasFatalFailure()) return;

    // The stick pushed right (the keyboard's default binding, D, held): the
    // game moves the model by a sixteenth of the stick's value per frame;
    // released, the model stays where the game last said.
    ASSERT_EQ(std::system(("xdotool windowfocus " + std::to_string(window) + " sleep 0.3 keydown d").c_str()), 0);
    for (const auto until = Clock::now() + 60s; Clock::now() < until;) {
        const auto at = last_model_position(program.output());
        if (at && at->first >= 140) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(std::system("xdotool keyup d"), 0);
    std::optional<std::pair<int, int>> at;
    for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
        at = last_model_position(program.output());
        std::this_thread::sleep_for(1s);
        if (at == last_model_position(program.output())) break;
    }
    ASSERT_TRUE(at);
    EXPECT_GE(at->first, 140) << program.output();
    EXPECT_EQ(at->second, 120);
    const double want_x = map.x(at->first);
    std::optional<Image> moved = wait_for(program, [&](const Image& i) {
        const Blob b = find(i, is_model);
        return b.count > 200 && std::abs(b.x - want_x) < 2 * map.scale;
    });
    ASSERT_TRUE(moved);
    save_png(*moved, "test_game_moved");
    const Blob after = find(*moved, is_model);
    EXPECT_NEAR(after.x, want_x, 2 * map.scale);
    EXPECT_NEAR(after.y, map.y(120), 2 * map.scale);
    // Where the model was is background now.
    EXPECT_FALSE(is_model(moved->at(int(map.x(100)), int(map.y(120)))));

    // Closing the window during play asks first; its "Quit" ends the program
    // with status 0 (the game's threads never return: the watchdog ends it).
    kill(program.pid(), SIGTERM);
    const std::optional<Shown> quit = probe.wait_for_text("Quit");
    ASSERT_TRUE(quit) << program.output();
    for (int attempt = 0; attempt < 3 && !program.wait_exit(0s); ++attempt) {
        click(*quit);
        program.wait_exit(15s);
    }
    const std::optional<int> status = program.wait_exit(exit_limit);
    ASSERT_TRUE(status) << "still running; output:\n" << program.output();
    EXPECT_EQ(*status, 0) << program.output();

    // KVN_INTERP_LOG: one line a game frame; the three matrices the game
    // tags each frame (the turning model's, the lit model's and the
    // reticle's) are found in the list before.
    std::size_t generations = 0;
    for (const std::string& line : lines_of(program.work() / "kvn_interp.log")) {
        if (line.rfind("generation ", 0) != 0) continue;
        ++generations;
        EXPECT_NE(line.find("lookups found 0/1/2 lists ago 0 3 0,"), std::string::npos) << line;
    }
    EXPECT_GE(generations, 5u);
    // KVN_AIM_LOG: the HUD band pass's line names the top band's clusters, in
    // the order of their last pieces (the left group, the right group, the
    // middle piece, the tall bar, whose y reaches below the band); the
    // hook's line on the crosshair matching finds the live reticle's matrix.
    const std::string aim = read_file(program.work() / "kvn_aim.log");
    EXPECT_NE(aim.find("hud  top band: [x 16-35 y 4-11, 2 pieces: left] [x 284-303 y 4-11, 2 pieces: right]"
                       " [x 152-167 y 4-11, 1 pieces: middle] [x 1000-1002 y 20-220, 1 pieces: middle]\n"),
              std::string::npos)
        << aim.substr(0, 4000);
    EXPECT_NE(aim.find(" HUD matrices, 1 with its live ID, nearest at 0.00 0.00 (0.00 off)"), std::string::npos)
        << aim.substr(0, 4000);
    const Tone tone = read_tone(audio);
    ASSERT_GT(tone.periods.size(), 100u) << tone.frames << " frames; " << fs::exists(audio) << "\n" << program.output();
    EXPECT_NEAR(tone.peak_left, 0.5 * 16000 / 32768.0, 0.001);
    EXPECT_NEAR(tone.peak_right, 0.5 * 16000 / 32768.0, 0.001);
    const auto off = std::count_if(tone.periods.begin(), tone.periods.end(), [](int p) { return p != 64; });
    EXPECT_EQ(off, 0) << "of " << tone.periods.size() << " periods";

    // Started again, the game reads the start counter it wrote to EEPROM.
    auto [again, again_launcher] = wait_for_launcher(
        started,
        [&] {
            return std::make_unique<Program>(KVN_TEST_GAME_PROGRAM_PATH, folder.path(), std::vector<std::string>{},
                                             std::vector<std::string>{"--windowed", "--set",
                                                                      "graphics.ar_option=Original", "--set",
                                                                      "cheats.infinite_health=on"});
        },
        "test_game_launcher_again");
    if (HasFailure()) return;
    ASSERT_FALSE(again_launcher.entries.empty());
    start_game(*started, again, again_launcher);
    for (const auto until = Clock::now() + start_limit; Clock::now() < until;) {
        if (started->output().find("test game: boot") != std::string::npos || started->wait_exit(0s)) break;
        std::this_thread::sleep_for(100ms);
    }
    const std::string second = started->output();
    EXPECT_NE(second.find("test game: boot 2\n"), std::string::npos) << second;
    std::optional<Image> original = wait_for(
        *started, [](const Image& i) { return find(i, is_model).count > 200; }, start_limit);
    // Infinite health: the first frame's hook raised the health to 100.
    EXPECT_NE(started->output().find("test game: health 100\n"), std::string::npos) << started->output();
    ASSERT_TRUE(original);
    save_png(*original, "test_game_original");
    // With the Original aspect ratio the 4:3 picture has black bars beside it.
    for (const int x : {20, original->width - 20})
        EXPECT_TRUE(near(original->at(x, original->height / 2), {0, 0, 0}, 8)) << x;
    for (const int x : {20, 300})
        EXPECT_TRUE(near(original->at(int(map.x(x)), original->height / 2), {0, 255, 0}, 24)) << x;
    // The HUD where the 4:3 picture puts it.
    picture::expect_hud(*original, false);
    // There the overlay lies where its list puts it in the picture.
    const Blob placed = find(*original, is_overlay);
    EXPECT_NEAR(placed.count, 16 * 16 * map.scale * map.scale, 16 * 4 * map.scale);
    EXPECT_NEAR(placed.x, map.x(28), map.scale);
    EXPECT_NEAR(placed.y, map.y(28), map.scale);
}

} // namespace
