#pragma once

// What the test game's picture pieces (tests/test_game/generated/picture.cpp)
// look like in the window: where the 4:3 picture and the window's edges put
// them, and the colours their textures, lighting and filtering give. The
// expected places and colours are worked out here from the game's own
// numbers, never from the program's code.

#include "program_fixture.h"

#include <cmath>
#include <functional>
#include <sstream>
#include <utility>
#include <vector>

namespace program_test::picture {

// The game's 320x240 picture in the window: its height fills the window's,
// its 4:3 middle centred; `window_x_of` places a game x there.
struct Place {
    double scale, left, width;
    explicit Place(const Image& image)
        : scale(image.height / 240.0), left((image.width - 320.0 * image.height / 240.0) / 2), width(image.width) {}
    double x(double game_x) const { return left + game_x * scale; }
    double y(double game_y) const { return game_y * scale; }
    // The HUD's widening in a window wider than 4:3 (Expand): its width over
    // its height over 4:3.
    double widening() const { return width / (240.0 * scale) / (4.0 / 3.0); }
};

inline bool near_colour(std::array<int, 3> p, std::array<int, 3> want, int tolerance = 24) {
    for (int c = 0; c < 3; ++c)
        if (std::abs(p[c] - want[c]) > tolerance) return false;
    return true;
}

inline constexpr std::array<int, 3> hud_blue{0, 0, 255}, clear_green{0, 255, 0}, yellow{255, 255, 0}, cyan{0, 255, 255},
    black{0, 0, 0};

// The colour at the middle of the game pixel (gx, gy), the window's place
// for it given by `x` and `y`.
inline std::array<int, 3> game_pixel(const Image& image, double x, double y) { return image.at(int(x), int(y)); }

// The pixels of a window rectangle whose colour is near neither of two
// colours nor between them only in brightness: bilinear filtering's mixes at
// the edges between two texel colours. Point sampling leaves none.
inline int mixed_pixels(const Image& image, int x0, int y0, int x1, int y1, std::array<int, 3> a, std::array<int, 3> b,
                        int tolerance = 28) {
    int count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto p = image.at(x, y);
            if (!near_colour(p, a, tolerance) && !near_colour(p, b, tolerance)) ++count;
        }
    return count;
}

// The mean absolute difference of two images over a window rectangle, per channel.
inline double mean_difference(const Image& one, const Image& other, int x0, int y0, int x1, int y1) {
    double sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto p = one.at(x, y), q = other.at(x, y);
            for (int c = 0; c < 3; ++c) sum += std::abs(p[c] - q[c]);
        }
    return sum / (3.0 * (x1 - x0) * (y1 - y0));
}

// The lit model: its texels (yellow, cyan) times the light that falls on it:
// the ambient quarter grey (64) and the white light at 30 degrees above the
// plane it faces, sin 30 = one half of 255: 64 + 127.5 of 255.
// The game's video mode has the VI's gamma on, which shows a channel's
// square root.
inline constexpr double lit = (64 + 127.5) / 255;
inline std::array<int, 3> lit_colour(std::array<int, 3> texel) {
    const auto channel = [](int c) { return int(std::lround(255 * std::sqrt(c / 255.0 * lit))); };
    return {channel(texel[0]), channel(texel[1]), channel(texel[2])};
}

// A pixel of the lit model: darker green than the clear colour's and with red or blue.
inline bool is_lit_model(std::array<int, 3> p) { return p[1] < 240 && p[1] > 150 && (p[0] > 60 || p[2] > 60); }

// The lit model's centre x in game pixels from the window's rows of its band
// (y 189 to 221), or NaN when it is not all there (a read mid-present).
inline double lit_model_x(const Image& image, const Place& place) {
    const int y0 = int(place.y(192)), y1 = int(place.y(218));
    const int x0 = int(place.x(165)), x1 = int(place.x(305));
    double sum = 0;
    int count = 0, rows = 0;
    for (int y = y0; y < y1; ++y) {
        int in_row = 0;
        for (int x = x0; x < x1; ++x)
            if (is_lit_model(image.at(x, y))) {
                sum += x;
                ++in_row;
            }
        count += in_row;
        // Every row crosses the whole square: 32 game pixels.
        if (std::abs(in_row - 32 * place.scale) <= 2 * place.scale) ++rows;
    }
    if (count == 0 || rows != y1 - y0) return std::nan("");
    return (sum / count + 0.5 - place.left) / place.scale;
}

// The runs of HUD-blue pixels along the window's row `y`: first and last x.
inline std::vector<std::pair<int, int>> blue_runs(const Image& image, int y) {
    std::vector<std::pair<int, int>> runs;
    for (int x = 0; x < image.width; ++x) {
        if (!near_colour(image.at(x, y), hud_blue)) continue;
        if (!runs.empty() && runs.back().second == x - 1)
            runs.back().second = x;
        else
            runs.push_back({x, x});
    }
    return runs;
}

// The blue runs of a row as they should be, each edge within `tolerance`
// window pixels (the renderer puts a piece moved to an edge on the game's
// pixel grid, up to a game pixel and a half off).
inline void expect_runs(const Image& image, double game_y, const std::vector<std::pair<double, double>>& want,
                        double tolerance, const char* what) {
    const Place at(image);
    const std::vector<std::pair<int, int>> got = blue_runs(image, int(at.y(game_y)));
    std::ostringstream text;
    for (const auto& [a, b] : got) text << " " << a << "-" << b;
    ASSERT_EQ(got.size(), want.size()) << what << ": blue at" << text.str();
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, tolerance) << what << " " << i << ":" << text.str();
        EXPECT_NEAR(got[i].second, want[i].second, tolerance) << what << " " << i << ":" << text.str();
    }
}

// The HUD in a window wider than 4:3 with Expand (`widened`): the top band's
// left and right groups against the window's edges (the game's 16-pixel
// margin dropped), its middle piece and the bottom edge's piece where the
// 4:3 picture puts them, the framed box moved out by the area beside the
// picture plus 16 pixels, the tall bar stored at x = 1000 drawn at -24. With
// Original: all where the 4:3 picture puts them, and no bar. A piece covers
// its stored corners' pixels, the lower right one's included.
inline void expect_hud(const Image& image, bool widened) {
    const Place at(image);
    const double s = at.scale, tolerance = widened ? 2 * s : s;
    // A piece from game x a to b (inclusive), as window pixels.
    const auto piece = [&](double a, double b, double shift = 0) {
        return std::pair{at.x(a + shift), at.x(b + shift + 1) - 1};
    };
    if (!widened) {
        expect_runs(image, 8, {piece(16, 35), piece(152, 167), piece(284, 303)}, tolerance, "the top band");
        expect_runs(image, 60, {piece(248, 251), piece(292, 295)}, tolerance, "the box's sides");
        expect_runs(image, 232, {piece(152, 167)}, tolerance, "the bottom edge");
        return;
    }
    expect_runs(image, 8, {{0, 20 * s - 1}, piece(152, 167), {at.width - 20 * s, at.width - 1}}, tolerance,
                "the top band");
    // The box (x 248 to 296, y 36 to 96) right of the centre moves right.
    const double shift = std::round(((at.widening() - 1) * 160 + 16) * 4) / 4;
    expect_runs(image, 120, {piece(-24, -22)}, tolerance, "the tall bar");
    expect_runs(image, 60, {piece(-24, -22), piece(248, 251, shift), piece(292, 295, shift)}, tolerance,
                "the tall bar and the box's sides");
    expect_runs(image, 37, {piece(-24, -22), piece(248, 295, shift)}, tolerance, "the bar and the box's top edge");
    expect_runs(image, 12, {}, tolerance, "above the tall bar and the box");
    expect_runs(image, 232, {piece(152, 167)}, tolerance, "the bottom edge");
    EXPECT_LT(at.x(296 + shift), at.width) << "the moved box stays in the window";
}

// The line of text "KVN": each texel of the three 8x8 letters, yellow where
// the letter's bitmap has a pixel, black elsewhere. The mismatches.
inline int text_mismatches(const Image& image) {
    static constexpr std::uint8_t letters[3][8] = {
        {0x84, 0x88, 0x90, 0xE0, 0x90, 0x88, 0x84, 0x00},
        {0x82, 0x82, 0x44, 0x44, 0x28, 0x28, 0x10, 0x00},
        {0x82, 0xC2, 0xA2, 0x92, 0x8A, 0x86, 0x82, 0x00},
    };
    const Place at(image);
    int wrong = 0;
    for (int letter = 0; letter < 3; ++letter)
        for (int row = 0; row < 8; ++row)
            for (int column = 0; column < 8; ++column) {
                const bool on = (letters[letter][row] << column) & 0x80;
                const auto p = image.at(int(at.x(112 + 8 * letter + column + 0.5)), int(at.y(200 + row + 0.5)));
                if (!near_colour(p, on ? yellow : black)) ++wrong;
            }
    return wrong;
}

// The textured rectangle, x 40 to 104, y 160 to 224: its quadrants' colours
// at their middles, and the filtering's mixes along the edges between them
// (the rectangle's outer two pixels left out: the texture wraps there).
struct Rectangle {
    bool quadrants = false;
    int mixed = 0;
};
inline Rectangle read_rectangle(const Image& image) {
    const Place at(image);
    Rectangle r;
    r.quadrants = near_colour(image.at(int(at.x(56)), int(at.y(176))), yellow) &&
                  near_colour(image.at(int(at.x(88)), int(at.y(176))), cyan) &&
                  near_colour(image.at(int(at.x(56)), int(at.y(208))), cyan) &&
                  near_colour(image.at(int(at.x(88)), int(at.y(208))), yellow);
    r.mixed = mixed_pixels(image, int(at.x(42)), int(at.y(162)), int(at.x(102)), int(at.y(222)), yellow, cyan);
    return r;
}

// The lit model where it is in this image: its centre, its pixels of the two
// lit texel colours, of the unlit ones, and its filtering's mixes. `x` is NaN
// when the read caught it mid-present.
struct LitModel {
    double x = std::nan("");
    int lit_yellow = 0, lit_cyan = 0, unlit = 0, mixed = 0;
};
inline LitModel read_lit_model(const Image& image) {
    const Place at(image);
    LitModel m;
    m.x = lit_model_x(image, at);
    if (std::isnan(m.x)) return m;
    const int x0 = int(at.x(m.x - 14)), x1 = int(at.x(m.x + 14)), y0 = int(at.y(191)), y1 = int(at.y(219));
    const auto ly = lit_colour(yellow), lc = lit_colour(cyan);
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const auto p = image.at(x, y);
            if (near_colour(p, ly)) ++m.lit_yellow;
            if (near_colour(p, lc)) ++m.lit_cyan;
            if (near_colour(p, yellow) || near_colour(p, cyan)) ++m.unlit;
        }
    m.mixed = mixed_pixels(image, x0, y0, x1, y1, ly, lc);
    return m;
}

// The reticle's centre in HUD units (centred, y up), or NaN when not all of
// its 4x4 square is in this read; of a reticle drawn at HUD y = `hud_y`.
inline double reticle_x_at(const Image& image, double hud_y) {
    const Place at(image);
    double sum = 0;
    int count = 0;
    for (int y = int(at.y(110 - hud_y)); y < int(at.y(130 - hud_y)); ++y)
        for (int x = int(at.x(50)); x < int(at.x(270)); ++x)
            if (near_colour(image.at(x, y), {255, 255, 255})) {
                sum += x;
                ++count;
            }
    if (std::abs(count - 16 * at.scale * at.scale) > 4 * at.scale) return std::nan("");
    return (sum / count + 0.5 - at.width / 2) / at.scale;
}
inline double reticle_x(const Image& image) { return reticle_x_at(image, 0); }

// Where the window's reads caught something that moves `step` a game frame
// from `origin` on: at a game frame's place, halfway between two, or
// elsewhere (within a fifth of a step).
struct Phases {
    int exact = 0, halfway = 0, other = 0;
    std::string seen;
};
inline void add_phase(Phases& p, double position, double origin, double step) {
    if (std::isnan(position)) return;
    const double d = std::fmod(std::fmod(position - origin, step) + step, step) / step;
    if (std::min(d, 1 - d) < 0.2)
        ++p.exact;
    else if (std::abs(d - 0.5) < 0.2)
        ++p.halfway;
    else
        ++p.other;
    std::ostringstream text;
    text << " " << position;
    p.seen += text.str();
}

} // namespace program_test::picture
