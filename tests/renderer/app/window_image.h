#pragma once
// A window's pixels as the X server holds them, saved as PNG for a look, and the
// console's 16-bit colours as the renderer widens them.
#include <png.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "prismo/types.h"

namespace Prismo::test {

// The window's pixels, 0xRRGGBB, row after row.
struct WindowImage {
    u32 width = 0, height = 0;
    std::vector<u32> pixels;
    u32 at(u32 x, u32 y) const { return x < width && y < height ? pixels[size_t(y) * width + x] : 0xDEADBEEF; }
};

// Into the test's output folder as <name>.png.
inline void savePNG(const WindowImage& image, const std::string& name) {
    std::vector<u8> rgba(image.pixels.size() * 4);
    for (size_t i = 0; i < image.pixels.size(); i++) {
        const u32 p = image.pixels[i];
        rgba[i * 4 + 0] = u8(p >> 16), rgba[i * 4 + 1] = u8(p >> 8), rgba[i * 4 + 2] = u8(p), rgba[i * 4 + 3] = 255;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    const std::string path = std::string(PRISMO_TEST_OUTPUT_DIR) + "/" + name + ".png";
    EXPECT_NE(png_image_write_to_file(&png, path.c_str(), 0, rgba.data(), 0, nullptr), 0) << path;
}

// RGBA5551 widened to 8 bits per channel as the renderer reads it: (v << 3) | (v >> 2).
inline u32 rgbOf5551(u16 v) {
    const auto widen = [](u32 c) { return (c << 3) | (c >> 2); };
    return widen(v >> 11 & 31) << 16 | widen(v >> 6 & 31) << 8 | widen(v >> 1 & 31);
}

} // namespace Prismo::test
