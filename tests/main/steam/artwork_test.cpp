#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "kvn/steam/artwork.h"
#include "steam_fixture.h"

namespace fs = std::filesystem;
using kvn::steam::Image;
using steam_test::Bytes;

namespace {

Image solid(std::int32_t w, std::int32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    Image image{w, h, {}};
    for (std::int32_t i = 0; i < w * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b});
    return image;
}

Image noise(std::int32_t w, std::int32_t h, unsigned seed) {
    std::mt19937 rng(seed);
    Image image{w, h, {}};
    for (std::int32_t i = 0; i < w * h * 3; ++i) image.pixels.push_back(static_cast<std::uint8_t>(rng()));
    return image;
}

// A picture with content a person can check: a diagonal gradient with a
// bright frame and a dark cross.
Image picture(std::int32_t w, std::int32_t h) {
    Image image{w, h, {}};
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            const bool frame = x < 8 || y < 8 || x >= w - 8 || y >= h - 8;
            const bool cross = std::abs(x - w / 2) < 6 || std::abs(y - h / 2) < 6;
            auto r = static_cast<std::uint8_t>(255 * x / w);
            auto g = static_cast<std::uint8_t>(255 * y / h);
            std::uint8_t b = 180;
            if (frame) r = g = b = 255;
            if (cross) r = g = b = 20;
            image.pixels.insert(image.pixels.end(), {r, g, b});
        }
    }
    return image;
}

std::array<std::uint8_t, 3> pixel(const Image& image, std::int32_t x, std::int32_t y) {
    const std::size_t at =
        (static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)) * 3;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
}

fs::path output_folder() {
    const fs::path folder = fs::path(::testing::TempDir()) / "kvn_steam_artwork";
    fs::create_directories(folder);
    return folder;
}

// A PNG whose header claims the given size, with no picture data after it.
Bytes png_header(std::uint32_t width, std::uint32_t height) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13};
    Bytes chunk = {'I', 'H', 'D', 'R'};
    for (std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back(static_cast<std::uint8_t>(v >> shift));
    }
    chunk.insert(chunk.end(), {8, 2, 0, 0, 0});
    const auto crc = static_cast<std::uint32_t>(crc32(0, chunk.data(), static_cast<uInt>(chunk.size())));
    png.insert(png.end(), chunk.begin(), chunk.end());
    for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<std::uint8_t>(crc >> shift));
    return png;
}

} // namespace

TEST(Artwork, ResizeKeepsASinglePixelAndAnImageOfItsOwnSize) {
    const Image dot = solid(1, 1, 10, 200, 77);
    for (auto [w, h] : {std::pair{1, 1}, {7, 3}, {64, 1}}) {
        const Image out = kvn::steam::resize_bilinear(dot, w, h);
        ASSERT_EQ(out.pixels.size(), static_cast<std::size_t>(w * h * 3));
        for (std::int32_t y = 0; y < h; ++y) {
            for (std::int32_t x = 0; x < w; ++x)
                EXPECT_EQ(pixel(out, x, y), (std::array<std::uint8_t, 3>{10, 200, 77}));
        }
    }
    const Image random = noise(37, 23, 5);
    EXPECT_EQ(kvn::steam::resize_bilinear(random, 37, 23).pixels, random.pixels);
    EXPECT_TRUE(kvn::steam::resize_bilinear(random, 0, 5).pixels.empty());
}

// Halving a 2 x 1 image of 0 and 255 lands between them; doubling a 2 x 1
// image gives the quarter steps (sample points at -0.25, 0.25, 0.75, 1.25).
TEST(Artwork, ResizeInterpolatesBetweenSampleCentres) {
    Image two{2, 1, {0, 0, 0, 200, 100, 40}};
    EXPECT_EQ(pixel(kvn::steam::resize_bilinear(two, 1, 1), 0, 0), (std::array<std::uint8_t, 3>{100, 50, 20}));
    const Image wide = kvn::steam::resize_bilinear(two, 4, 1);
    EXPECT_EQ(pixel(wide, 0, 0)[0], 0);
    EXPECT_EQ(pixel(wide, 1, 0)[0], 50);
    EXPECT_EQ(pixel(wide, 2, 0)[0], 150);
    EXPECT_EQ(pixel(wide, 3, 0)[0], 200);
}

// A square picture in the vertical capsule: fitted to 600 x 600 at rows 150 to
// 749, with darkened bands above and below; a uniform picture keeps its value
// through the blur, so each band shows the darkening exactly.
TEST(Artwork, SquarePictureOverDarkenedBands) {
    struct Case {
        std::uint8_t value, darkened;
    };
    for (const Case c : {Case{0, 0}, Case{5, 2}, Case{254, 101}, Case{255, 102}}) {
        const Image out = kvn::steam::compose_artwork(solid(512, 512, c.value, c.value, 0), 600, 900);
        ASSERT_EQ(out.width, 600);
        ASSERT_EQ(out.height, 900);
        for (auto [x, y] : {std::pair{0, 0}, {599, 149}, {300, 149}, {0, 750}, {599, 899}}) {
            EXPECT_EQ(pixel(out, x, y)[0], c.darkened) << int{c.value} << " at " << x << "," << y;
        }
        for (auto [x, y] : {std::pair{0, 150}, {599, 749}, {300, 450}}) {
            EXPECT_EQ(pixel(out, x, y)[0], c.value) << int{c.value} << " at " << x << "," << y;
        }
    }
}

TEST(Artwork, PictureOfTheTargetsShapeCoversIt) {
    const Image source = noise(1920, 620, 9);
    EXPECT_EQ(kvn::steam::compose_artwork(source, 1920, 620).pixels, source.pixels);
}

// The small copy follows the cover size: a 10 x 10 picture for 920 x 430 has
// a 920 x 920 cover and a 38 x 38 reduction; with a picture that is black but
// for one white column, the background's brightest value (after the blur and
// the darkening) stays well below the picture's.
TEST(Artwork, TinyPictureStillComposes) {
    Image source = solid(10, 10, 0, 0, 0);
    for (std::int32_t y = 0; y < 10; ++y) {
        for (int c = 0; c < 3; ++c)
            source.pixels[static_cast<std::size_t>(y * 10 + 9) * 3 + static_cast<std::size_t>(c)] = 255;
    }
    const Image out = kvn::steam::compose_artwork(source, 920, 430);
    ASSERT_EQ(out.pixels.size(), 920u * 430 * 3);
    // The fitted picture is 430 x 430 at columns 245 to 674; its right edge is white.
    EXPECT_EQ(pixel(out, 674, 200)[0], 255);
    EXPECT_EQ(pixel(out, 245, 200)[0], 0);
    std::uint8_t brightest = 0;
    for (std::int32_t x = 0; x < 245; ++x) brightest = std::max(brightest, pixel(out, x, 200)[0]);
    for (std::int32_t x = 675; x < 920; ++x) brightest = std::max(brightest, pixel(out, x, 200)[0]);
    EXPECT_GT(brightest, 0);
    EXPECT_LE(brightest, 102);
}

TEST(Artwork, DecodingRefusesOversizedAndDamagedFiles) {
    const Image small = picture(64, 48);
    const Bytes jpeg = kvn::steam::encode_jpeg(small);
    ASSERT_GT(jpeg.size(), 100u);
    ASSERT_EQ(jpeg[0], 0xFF);
    ASSERT_EQ(jpeg[1], 0xD8);
    const Image decoded = kvn::steam::decode_image(jpeg);
    ASSERT_EQ(decoded.width, 64);
    ASSERT_EQ(decoded.height, 48);
    int worst = 0;
    for (std::size_t i = 0; i < small.pixels.size(); ++i)
        worst = std::max(worst, std::abs(small.pixels[i] - decoded.pixels[i]));
    EXPECT_LT(worst, 60); // lossy, but the same picture

    // A JPEG whose frame header claims 60000 x 60000 is refused before decoding.
    Bytes huge = jpeg;
    bool patched = false;
    for (std::size_t i = 2; i + 8 < huge.size(); ++i) {
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xEA, huge[i + 6] = 0x60, huge[i + 7] = 0xEA, huge[i + 8] = 0x60;
            patched = true;
            break;
        }
    }
    ASSERT_TRUE(patched);
    EXPECT_TRUE(kvn::steam::decode_image(huge).empty());

    EXPECT_TRUE(kvn::steam::decode_image(png_header(100000, 100000)).empty());
    EXPECT_TRUE(kvn::steam::decode_image(png_header(8193, 2)).empty());
    EXPECT_TRUE(kvn::steam::decode_image(png_header(5000, 5000)).empty()); // each side fits, the area does not
    EXPECT_TRUE(kvn::steam::decode_image(png_header(16, 16)).empty());     // within the caps, but no data
    EXPECT_TRUE(kvn::steam::decode_image(Bytes(jpeg.begin(), jpeg.begin() + 200)).empty() ||
                kvn::steam::decode_image(Bytes(jpeg.begin(), jpeg.begin() + 200)).width == 64);
    EXPECT_TRUE(kvn::steam::decode_image(Bytes{}).empty());
    EXPECT_TRUE(kvn::steam::decode_image(Bytes{'n', 'o', 't'}).empty());
}

// The three files from one picture, named after the id; written out for a
// look and checked by decoding.
TEST(Artwork, MakesTheThreeFilesAndWritesThem) {
    const Image sources[] = {picture(512, 512)};
    const auto files = kvn::steam::make_artwork_from(2147483649u, sources);
    ASSERT_EQ(files.size(), 3u);
    const struct {
        const char* name;
        int w, h;
    } expected[] = {{"2147483649p.jpg", 600, 900}, {"2147483649.jpg", 920, 430}, {"2147483649_hero.jpg", 1920, 620}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(files[i].name, expected[i].name);
        const Image decoded = kvn::steam::decode_image(files[i].content);
        EXPECT_EQ(decoded.width, expected[i].w) << expected[i].name;
        EXPECT_EQ(decoded.height, expected[i].h) << expected[i].name;
    }
    const fs::path folder = output_folder();
    EXPECT_EQ(kvn::steam::write_artwork(folder, files), 3);
    for (const auto& e : expected) EXPECT_EQ(steam_test::read_bytes(folder / e.name), files[&e - expected].content);

    // An empty source makes no files; a missing folder takes none.
    const Image none[] = {Image{}};
    EXPECT_TRUE(kvn::steam::make_artwork_from(1u, none).empty());
    EXPECT_EQ(kvn::steam::write_artwork(folder / "missing", files), 0);
}

// Without a build address, or when the download fails, there is no artwork
// and the note says why.
TEST(Artwork, NoArtworkWithoutASource) {
    if (kvn::steam::artwork_source_address().empty()) {
        std::string note;
        EXPECT_TRUE(kvn::steam::make_artwork(2147483649u, &note).empty());
        EXPECT_EQ(note, "This build names no artwork service, so the shortcut has no artwork.");
    }
    // Nothing listens on port 1; plain http is not even tried.
    EXPECT_TRUE(kvn::steam::fetch_image("https://127.0.0.1:1/grid/00000000000000000000000000000000.png").empty());
    EXPECT_TRUE(kvn::steam::fetch_image("http://127.0.0.1:1/grid/x.png").empty());
    EXPECT_TRUE(kvn::steam::fetch_image("file:///etc/passwd").empty());
    EXPECT_TRUE(kvn::steam::fetch_image("").empty());
}

// A replaced source is fetched once per run; a source that gives nothing
// leaves no artwork and a note that says so.
TEST(Artwork, MakesTheFilesFromTheSourceOnce) {
    int fetches = 0;
    kvn::steam::set_artwork_source(kvn::steam::ArtworkSource{"local:picture", [&](const std::string& address) {
                                                                 ++fetches;
                                                                 EXPECT_EQ(address, "local:picture");
                                                                 return picture(300, 200);
                                                             }});
    std::string note = "stale";
    const auto files = kvn::steam::make_artwork(2147483649u, &note);
    EXPECT_EQ(fetches, 1);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_EQ(files[0].name, "2147483649p.jpg");
    EXPECT_EQ(kvn::steam::decode_image(files[2].content).width, 1920);

    kvn::steam::set_artwork_source(
        kvn::steam::ArtworkSource{"local:missing", [](const std::string&) { return Image{}; }});
    EXPECT_TRUE(kvn::steam::make_artwork(2147483649u, &note).empty());
    EXPECT_EQ(note, "The artwork couldn't be downloaded, so the shortcut has none.");
    kvn::steam::set_artwork_source(std::nullopt);
}
