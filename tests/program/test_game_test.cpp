// The test game (tests/test_game) played through the program under the X
// display: started from the launcher's game entry, its frames read back from
// the window, its controller moved through a virtual game controller, its
// prints read from standard output. One program start for the checks that do
// not disturb each other.

#include "program_fixture.h"
#include "test_game_rom.h"


using namespace program_test;

namespace {

// Where a pixel of the game's 320x240 picture lies in the window: the
// picture's height fills the window's and its 4:3 middle is centred.
struct Mapping {
    double scale, left;
    explicit Mapping(const Image& image)
        : scale(image.height / 240.0), left((image.width - 320.0 * image.height / 240.0) / 2) {}
    double x(double game_x) const { return left + game_x * scale; }
    double y(double game_y) const { return game_y * scale; }
};

// The model's colour, magenta: full and empty channels only, which neither
// the 16-bit framebuffer nor the VI's gamma changes.
bool is_model(std::array<int, 3> p) { return near(p, {255, 0, 255}, 24); }

struct Blob {
    int count = 0;
    double x = 0, y = 0;
};
// The pixels that `match` picks and their centroid.
Blob find(const Image& image, bool (*match)(std::array<int, 3>)) {
    Blob b;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (match(image.at(x, y))) {
                ++b.count;
                b.x += x;
                b.y += y;
            }
    if (b.count > 0) {
        b.x /= b.count;
        b.y /= b.count;
    }
    return b;
}

class TestGameTest : public ProgramTest {};

// The game's start entry starts the test game: it boots through the
// runtime's entry, its threads, queues, timer and VI event run it, its
// frames reach the window with the model where its matrices put it, and its
// prints reach standard output.
TEST_F(TestGameTest, TheGameRunsFromTheLauncherAndShowsItsModel) {
    TempFolder folder;
    test_game::store_rom(folder.path());
    Probe probe(folder.path() / "probe");
    std::unique_ptr<Program> started;
    auto [image, launcher] = wait_for_launcher(
        started,
        [&] {
            return std::make_unique<Program>(KVN_TEST_GAME_PROGRAM_PATH, folder.path(),
                                             std::vector<std::string>{probe.environment()},
                                             std::vector<std::string>{"--windowed"});
        },
        "test_game_launcher");
    if (HasFailure()) return;
    Program& program = *started;
    ASSERT_FALSE(launcher.entries.empty());

    click(image.width / 2, launcher.entries.front().middle());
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
    EXPECT_NE(output.find("test game: model at 100 120\n"), std::string::npos) << output;

    // The reticle, white, at the picture's centre and so at the window's; the
    // HUD's pieces at the top and bottom edges' middles, blue.
    const Blob reticle = find(*frame, [](std::array<int, 3> p) { return near(p, {255, 255, 255}, 24); });
    EXPECT_GT(reticle.count, 0);
    EXPECT_NEAR(reticle.x, frame->width / 2.0, map.scale);
    EXPECT_NEAR(reticle.y, frame->height / 2.0, map.scale);
    for (const auto& [x, y] : {std::pair{160, 8}, std::pair{160, 232}})
        EXPECT_TRUE(near(frame->at(int(map.x(x)), int(map.y(y))), {0, 0, 255}, 24)) << x << " " << y;
}

} // namespace
