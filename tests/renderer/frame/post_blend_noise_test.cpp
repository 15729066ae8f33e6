// Post-blend noise through the framebuffer renderer: a rectangle whose RGB dither is
// noise is drawn again with the noise pipelines, which move each pixel by a random
// amount worked out here from the pixel's coordinates, the draw and the frame.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "frame/frame_fixtures.h"
#include "framebuffer_renderer/render_to_ram.h"
#include "interpreter/display_list_processor.h"
#include "prismo/interpreter.h"
#include "targets/render_target.h"

namespace Prismo::post_blend_noise_tests {
namespace {

using namespace grael;
using test::FrameGPUTest;
using test::RDPListWriter;

constexpr u32 kW = 64, kH = 32;
// Even at four bytes a pixel the 64 x 32 image takes only 0x2000 bytes, so drawing never reaches
// the command list at 0x180000.
constexpr u32 kColor = 0x100000, kList = 0x180000, kRAMSize = 0x200000;
constexpr u32 kFill = 3u << 20, kOneCycle = 0;
constexpr u32 kRGBNoise = 2u << 6, kRGBNone = 3u << 6, kAlphaNone = 3u << 4;
constexpr u32 kRectLeft = 8, kRectTop = 4, kRectRight = 56, kRectBottom = 28; // pixels
// Mid-range, so that noise of up to 7 steps either way is not cut off at 0 or 255.
constexpr int kBase = 128;                                                    // the primitive colour's channels

// The tiny-encryption-algorithm hash the noise programs seed with.
u32 initRand(u32 a, u32 b, u32 rounds) {
    // Relies on u32 arithmetic wrapping around. Constants, shifts and the order of the two updates
    // must agree with the noise programs, or every expected pixel changes.
    u32 s = 0;
    for (u32 i = 0; i < rounds; i++) {
        s += 0x9E3779B9u;
        a += ((b << 4) + 0xA341316Cu) ^ (b + s) ^ ((b >> 5) + 0xC8013EA4u);
        b += ((a << 4) + 0xAD90777Du) ^ (a + s) ^ ((a >> 5) + 0x7E95761Eu);
    }
    return a;
}

// What the add and subtract passes (or the negative pass alone) do to one channel of
// a pixel at kBase, in target steps of 1/255: each blend rounds to the target.
std::array<int, 3> expectedNoise(u32 frame, u32 renderIndex, u32 x, u32 y, bool negative) {
    // y * 65536 + x gives each pixel of the target its own number, which is then multiplied by the
    // draw's index, so the pattern differs between draws as well as between frames.
    u32 seed = initRand(frame, renderIndex * (y * 65536u + x), 16);
    // These are 7/255 and 3.5/255: the full width of the noise and half of it.
    const float s = 0.027450982f, h = 0.013725491f;
    std::array<int, 3> out{};
    for (int c = 0; c < 3; c++) {
        // The seed moves on once per channel, so red, green and blue get different noise and have
        // to be worked out in this order.
        seed = 1664525u * seed + 1013904223u;
        // The low 24 bits divided by 2^24 lie in [0, 1), so value lies in [0, 7/255).
        const float value = float(seed & 0xFFFFFFu) * (1.0f / 16777216.0f) * s;
        if (negative) {
            // Here the noise is only subtracted: a value of 0 takes off the full 7 steps and gives
            // 121, while a value close to s leaves 128.
            out[c] = kBase - int(std::lround(std::max(s - value, 0.0f) * 255));
        } else {
            // At most one of the two passes changes the channel. A value of 5.2/255 adds 1.7
            // steps, rounded to 2, for 130; a value of 1.2/255 subtracts 2.3, rounded to 2, for
            // 126.
            const int added = kBase + int(std::lround(std::max(value - h, 0.0f) * 255));
            out[c] = added - int(std::lround(std::max(h - value, 0.0f) * 255));
        }
    }
    return out;
}

// Saved opaque and 4 times larger, with the noise stretched 16 times around the base
// so that it shows.
void savePNG(const std::string& name, const std::vector<u8>& rgba) {
    // rgba must hold the whole kW x kH image, since the loops index it without a check; the test
    // asserts the size before saving.
    constexpr u32 kScale = 4;
    std::vector<u8> out(size_t(kW) * kH * kScale * kScale * 4);
    for (u32 y = 0; y < kH * kScale; y++)
        for (u32 x = 0; x < kW * kScale; x++)
            for (int c = 0; c < 4; c++) {
                const int v = rgba[(size_t(y / kScale) * kW + x / kScale) * 4 + c];
                // A channel at 131 becomes 128 + 3 * 16 = 176. From 136 upwards the result would
                // pass 255 and is clamped.
                out[(size_t(y) * kW * kScale + x) * 4 + c] =
                    c == 3 ? 255 : u8(std::clamp(kBase + (v - kBase) * 16, 0, 255));
            }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kW * kScale;
    image.height = kH * kScale;
    image.format = PNG_FORMAT_RGBA;
    const std::string path = std::string(PRISMO_TEST_OUTPUT_DIR) + "/" + name + ".png";
    // libpng returns 0 on failure here, and a row stride of 0 means tightly packed rows.
    EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, out.data(), 0, nullptr), 0) << path;
}

struct Drawn {
    std::vector<u8> rgba;
    u32 frame = 0;
    // Index of the last noise draw, or -1 without one. It stands for the noise draw only when
    // noiseInstructions is 1, which the test asserts before using it.
    s64 noiseInstruction = -1;
    u32 noiseInstructions = 0;
};

using ReadBack = std::function<std::vector<u8>(RenderTexture*, u32, u32)>;

Drawn drawScene(const ReadBack& read, RenderDevice* device, ShaderLibrary& library, test::RasterShaders& shaders,
                test::ConsoleQueuesAndConfig& console, bool noise, bool negative, u32 dither) {
    std::vector<u8> ram(kRAMSize, 0);
    RDPListWriter list(ram, kList);
    list.colorImage(kColor, 0, 2, kW);
    list.scissor(0, 0, kW, kH);
    list.otherModes(kFill, 0);
    list.fillColor(0x00010001u);
    // Coordinates are in quarter pixels. A fill-mode rectangle includes its last column and row,
    // hence kW - 1; the one-cycle rectangle below leaves them out and is given its right and
    // bottom edges as they are.
    list.fillRect(0, 0, (kW - 1) * 4, (kH - 1) * 4);
    list.otherModes(kOneCycle | dither | kAlphaNone, 0); // blender: the pixel
    list.combine(test::kCombinePrimitive);
    list.primColor(u32(kBase) << 24 | u32(kBase) << 16 | u32(kBase) << 8 | 0xFF);
    list.fillRect(kRectLeft * 4, kRectTop * 4, kRectRight * 4, kRectBottom * 4);
    list.syncFull();

    console.emulator.renderToRAM = true;
    console.emulator.copyWithGPU = true;
    RenderToRAM service(device, library, &shaders, nullptr, nullptr);
    service.ubershadersOnly = true;
    service.postBlendNoise = noise;
    service.postBlendNoiseNegative = negative;
    InterpreterDesc desc;
    desc.rdram = ram.data();
    desc.rdramSize = kRAMSize;
    desc.services = console.services();
    desc.services.shaderCache = &shaders;
    desc.services.gpu = &service;
    {
        // The inner scope destroys the interpreter before the service that its descriptor points
        // to.
        Interpreter interpreter(desc);
        interpreter.processor().processRDPLists(kList, ram.data() + kList, ram.data() + list.end());
    }
    Drawn d;
    d.frame = u32(service.renderer->frameParams.frameCount) - 1; // the frame just drawn
    // The position in this list is the renderIndex that expectedNoise needs, so it is kept along
    // with the frame number.
    for (size_t i = 0; i < service.renderer->instructions.size(); i++)
        if (service.renderer->instructions[i].drawFlags & 2) {
            d.noiseInstruction = s64(i);
            d.noiseInstructions++;
        }
    // The address, width and size must repeat those given to colorImage, or the lookup does not
    // find the target. Without a target rgba stays empty, and the size check in the test reports
    // it.
    RenderTarget* target = service.targets.get(RenderTargetKey(kColor, kW, 2, RenderTargetKey::ColorUsage));
    if (target != nullptr && target->texture) d.rgba = read(target->texture.get(), target->width, target->height);
    return d;
}

TEST_F(FrameGPUTest, PostBlendNoiseMovesANoiseDitheredRectangleByEachPixelsNoise) {
    const ReadBack read = [&](RenderTexture* texture, u32 w, u32 h) {
        return readTexture(texture, w, h, RenderFormat::R8G8B8A8_UNORM);
    };
    // The other three runs each differ from the noisy one in a single argument: the switch, the
    // negative variant or the dither mode.
    const Drawn plain = drawScene(read, device, *library, *shaders, *this, false, false, kRGBNoise);
    const Drawn noisy = drawScene(read, device, *library, *shaders, *this, true, false, kRGBNoise);
    const Drawn negative = drawScene(read, device, *library, *shaders, *this, true, true, kRGBNoise);
    const Drawn undithered = drawScene(read, device, *library, *shaders, *this, true, false, kRGBNone);
    for (const Drawn* d : {&plain, &noisy, &negative, &undithered}) ASSERT_EQ(d->rgba.size(), size_t(kW) * kH * 4);
    savePNG("post_blend_noise_off", plain.rgba);
    savePNG("post_blend_noise", noisy.rgba);
    savePNG("post_blend_noise_negative", negative.rgba);
    // Only the noise-dithered rectangle, and only with the switch on, takes the passes.
    EXPECT_EQ(plain.noiseInstructions, 0u);
    EXPECT_EQ(undithered.noiseInstructions, 0u);
    ASSERT_EQ(noisy.noiseInstructions, 1u);
    ASSERT_EQ(negative.noiseInstructions, 1u);
    EXPECT_TRUE(undithered.rgba == plain.rgba) << "a rectangle not dithered with noise took post-blend noise";

    int low = 255, high = 0, darkest = 255, brightestNegative = 0, mismatches = 0;
    // Leaves out a border of one pixel, so edge coverage plays no part; 46 x 22 = 1012 pixels are
    // compared.
    for (u32 y = kRectTop + 1; y < kRectBottom - 1; y++)
        for (u32 x = kRectLeft + 1; x < kRectRight - 1; x++) {
            const size_t at = (size_t(y) * kW + x) * 4;
            for (int c = 0; c < 3; c++) ASSERT_EQ(plain.rgba[at + c], kBase) << x << "," << y;
            // Each picture is checked with its own frame number and draw index, because both go
            // into the seed.
            const auto wantAdd = expectedNoise(noisy.frame, u32(noisy.noiseInstruction), x, y, false);
            const auto wantNeg = expectedNoise(negative.frame, u32(negative.noiseInstruction), x, y, true);
            for (int c = 0; c < 3; c++) {
                const int got = noisy.rgba[at + c], gotNeg = negative.rgba[at + c];
                // One step of tolerance allows for the GPU rounding a blend differently. Misses
                // are counted and reported once, not pixel by pixel.
                if (std::abs(got - wantAdd[c]) > 1 || std::abs(gotNeg - wantNeg[c]) > 1) mismatches++;
                low = std::min(low, got), high = std::max(high, got);
                darkest = std::min(darkest, gotNeg), brightestNegative = std::max(brightestNegative, gotNeg);
            }
            EXPECT_EQ(noisy.rgba[at + 3], plain.rgba[at + 3]) << "the noise changed alpha at " << x << "," << y;
        }
    EXPECT_EQ(mismatches, 0) << "pixels off the noise worked out from their coordinates";
    // Spread over [-3.5, 3.5) steps; the negative variant only darkens, by up to 7.
    EXPECT_LE(low, kBase - 2);
    EXPECT_GE(high, kBase + 2);
    EXPECT_GE(low, kBase - 4);
    EXPECT_LE(high, kBase + 4);
    EXPECT_LE(brightestNegative, kBase);
    EXPECT_LE(darkest, kBase - 5);
    EXPECT_GE(darkest, kBase - 7);
    // Outside the rectangle the fill is untouched.
    EXPECT_TRUE(std::equal(plain.rgba.begin(), plain.rgba.begin() + kW * 4 * 2, noisy.rgba.begin()));
}

} // namespace
} // namespace Prismo::post_blend_noise_tests
