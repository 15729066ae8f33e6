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
TEST_F(TestGameTest, TheGameRunsTheStickMovesItsModelAndItsSaveOutlivesAQuit) {
    TempFolder folder;
    test_game::store_rom(folder.path());
    Probe probe(folder.path() / "probe");
    const fs::path audio = folder.path() / "audio.raw";
    std::unique_ptr<Program> started;
    auto [image, launcher] = wait_for_launcher(
        started,
        [&] {
            StartOptions options;
            options.audio_driver = "disk";
            return std::make_unique<Program>(
                KVN_TEST_GAME_PROGRAM_PATH, folder.path(),
                std::vector<std::string>{probe.environment(), "SDL_DISKAUDIOFILE=" + audio.string(),
                                         "KVN_INTERP_LOG=1"},
                std::vector<std::string>{"--windowed", "--set", "sound.main_volume=50"}, options);
        },
        "test_game_launcher");
    if (HasFailure()) return;
    Program& program = *started;
    ASSERT_FALSE(launcher.entries.empty());

    start_game(program, image, launcher);
    std::optional<Image> frame =
        wait_for(program, [](const Image& i) { return find(i, is_model).count > 200; }, start_limit);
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

    // KVN_INTERP_LOG: one line a game frame; the one matrix the game tags
    // each frame (the model's) is found in the list before.
    std::size_t generations = 0;
    for (const std::string& line : lines_of(program.work() / "kvn_interp.log")) {
        if (line.rfind("generation ", 0) != 0) continue;
        ++generations;
        EXPECT_NE(line.find("lookups found 0/1/2 lists ago 0 1 0,"), std::string::npos) << line;
    }
    EXPECT_GE(generations, 5u);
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
                                             std::vector<std::string>{"--windowed", "--set", "graphics.ar_option=Original",
                                                                      "--set", "cheats.infinite_health=on"});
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
    std::optional<Image> original =
        wait_for(*started, [](const Image& i) { return find(i, is_model).count > 200; }, start_limit);
    // Infinite health: the first frame's hook raised the health to 100.
    EXPECT_NE(started->output().find("test game: health 100\n"), std::string::npos) << started->output();
    ASSERT_TRUE(original);
    save_png(*original, "test_game_original");
    // With the Original aspect ratio the 4:3 picture has black bars beside it.
    for (const int x : {20, original->width - 20})
        EXPECT_TRUE(near(original->at(x, original->height / 2), {0, 0, 0}, 8)) << x;
    for (const int x : {20, 300})
        EXPECT_TRUE(near(original->at(int(map.x(x)), original->height / 2), {0, 255, 0}, 24)) << x;
    // There the overlay lies where its list puts it in the picture.
    const Blob placed = find(*original, is_overlay);
    EXPECT_NEAR(placed.count, 16 * 16 * map.scale * map.scale, 16 * 4 * map.scale);
    EXPECT_NEAR(placed.x, map.x(28), map.scale);
    EXPECT_NEAR(placed.y, map.y(28), map.scale);
}

} // namespace
