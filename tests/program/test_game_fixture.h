#pragma once

// What the test game's program tests share: where the game's picture lies in
// the window, the colours it draws, and starting the game from the launcher.

#include "program_fixture.h"
#include "test_game_picture.h"
#include "test_game_rom.h"

namespace program_test {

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
inline bool is_model(std::array<int, 3> p) { return near(p, {255, 0, 255}, 24); }
// The mod's overlay: a red square, 16 game pixels a side at (20, 20).
inline bool is_overlay(std::array<int, 3> p) { return near(p, {255, 0, 0}, 24); }

struct Blob {
    int count = 0;
    double x = 0, y = 0;
};
// The pixels that `match` picks and their centroid.
inline Blob find(const Image& image, bool (*match)(std::array<int, 3>)) {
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

class TestGameTest : public ProgramTest {
protected:
    // `reads` reads of the window, each placed by `position`.
    picture::Phases read_phases(Program& program, int reads, const std::function<double(const Image&)>& position,
                                double origin, double step) {
        picture::Phases phases;
        for (int i = 0; i < reads && !program.wait_exit(0s); ++i) {
            if (std::optional<Image> image = read_window(display, window))
                picture::add_phase(phases, position(*image), origin, step);
            std::this_thread::sleep_for(30ms);
        }
        return phases;
    }

    // Clicks Start Game, again if the click is lost on a loaded machine (the
    // launcher then stays).
    void start_game(Program& program, const Image& image, const Launcher& launcher) {
        const auto launcher_gone = [](const Image& i) { return !is_shown(read_launcher(i)); };
        for (int attempt = 0; attempt < 3 && !program.wait_exit(0s); ++attempt) {
            click(image.width / 2, launcher.entries.front().middle());
            if (std::optional<Image> now = wait_for(program, launcher_gone, 20s); now && launcher_gone(*now)) return;
        }
    }

    // Closes the window as a player does (unless `closed`: the test did);
    // while a game runs the program asks first and the prompt's "Quit" is
    // clicked. The exit status, once the program has ended; it must end within
    // the watchdog's 3 s after the quit (and a margin for a loaded machine).
    std::optional<int> quit(Program& program, Probe& probe, bool asks, bool closed = false) {
        if (!closed) kill(program.pid(), SIGTERM);
        Clock::time_point quit_at = Clock::now();
        if (asks) {
            const std::optional<Shown> button = probe.wait_for_text("Quit");
            if (!button) {
                ADD_FAILURE() << "no quit prompt; output:\n" << program.output();
                return std::nullopt;
            }
            for (int attempt = 0; attempt < 3 && !program.wait_exit(0s); ++attempt) {
                quit_at = Clock::now();
                click(*button);
                program.wait_exit(15s);
            }
        }
        const std::optional<int> status = program.wait_exit(exit_limit);
        if (!status) {
            ADD_FAILURE() << "still running; output:\n" << program.output();
            return status;
        }
        EXPECT_LT(program.exited_at() - quit_at, 3s + 10s) << "the watchdog did not end it";
        return status;
    }
};

} // namespace program_test
