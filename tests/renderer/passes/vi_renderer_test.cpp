// The VI output pass drawn offscreen on the Vulkan device: the output rectangle,
// exact nearest scaling with the output outside the image left alone, filtered and
// screen-filtered values against the formulas computed here, and bloom's levels.
// Every image drawn is also saved as a PNG in the build folder for a look.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <algorithm>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "prismo/passes/vi_renderer.h"
#include "shaders/shader_library.h"
#include "shader_library_fixture.h"

namespace Prismo {
namespace {

using namespace grael;

// A progressive 320x240 16-bit VI: 474 half-lines at a y scale of 1.
VI vi320x240(bool gamma = false) {
    VI vi;
    // Bit 3 of the status switches gamma on. The tests that ask for it expect each output value
    // raised to 0.45454544, about 1/2.2.
    vi.status = 0x2 | (gamma ? 8 : 0);
    vi.width = 320;
    // The start 0x6C = 108 and the end 0x2EC = 748 are 640 steps apart, which the x scale of 0x200
    // (512/1024, a half) turns into 320 pixels.
    vi.h_start = 0x006C02EC;
    // 0x1FF - 0x25 = 511 - 37 = 474 half-lines, which is 237 lines. framebufferSize still has to
    // answer 240, and the first test asserts that before it relies on the size.
    vi.v_start = 0x002501FF;
    vi.x_scale = 0x200;
    vi.y_scale = 0x400;
    return vi;
}

// Takes tightly packed rows of w * 4 bytes: the row stride of 0 passed to libpng makes it derive
// the stride from the width. A failed write marks the test as failed but does not end it, so the
// comparisons after it still run.
void savePNG(const std::string& name, const std::vector<u8>& bgra, u32 w, u32 h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_BGRA;
    const std::string path = std::string(PRISMO_TEST_OUTPUT_DIR) + "/" + name + ".png";
    EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, bgra.data(), 0, nullptr), 0) << path;
}

// The image is scaled by the smaller of the two ratios of window to image and centred on the other
// axis. For 1920x1080 that is min(1920/320, 1080/240) = 4.5, so 1440x1080 with (1920 - 1440) / 2 =
// 240 pixels free on the left.
TEST(VIOutputRect, ConsoleImageIsCentredWithTheConsolesAspect) {
    const VI vi = vi320x240();
    u32 w = 0, h = 0;
    vi.framebufferSize(w, h);
    ASSERT_EQ(w, 320u);
    ASSERT_EQ(h, 240u);
    // A higher resolution scale must not change the rectangle: at scale 4 with divisor 2 the image
    // counts as 640x480, and k = 2.25 gives 1440x1080 again. At 1280x1024 the width decides, with
    // k = 4, a height of 960 and 32 pixels above.
    const struct {
        float scale;
        u32 divisor, width, height;
        RenderViewport expected;
    } cases[] = {
        {1.0f, 1, 1920, 1080, {240, 0, 1440, 1080, 0, 1}},   // k = 4.5
        {2.0f, 1, 1920, 1080, {240, 0, 1440, 1080, 0, 1}},   // v = 640x480, k = 2.25
        {4.0f, 2, 1920, 1080, {240, 0, 1440, 1080, 0, 1}},   // downsampled by 2
        {1.0f, 1, 1280, 1024, {0, 32, 1280, 960, 0, 1}},     // narrower than 4:3: bars above and below
        {1.0f, 1, 640, 480, {0, 0, 640, 480, 0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        const float scale[2] = {c.scale, c.scale};
        RenderViewport viewport;
        RenderRect scissor;
        VIRenderer::computeOutputRect(c.width, c.height, vi, scale, c.divisor, false, viewport, scissor);
        EXPECT_FLOAT_EQ(viewport.x, c.expected.x);
        EXPECT_FLOAT_EQ(viewport.y, c.expected.y);
        EXPECT_FLOAT_EQ(viewport.width, c.expected.width);
        EXPECT_FLOAT_EQ(viewport.height, c.expected.height);
        // The scissor is in whole pixels with exclusive right and bottom edges, so for the first
        // case it ends at 240 + 1440 = 1680 and 1080.
        EXPECT_EQ(scissor.left, s32(c.expected.x));
        EXPECT_EQ(scissor.right, s32(c.expected.x + c.expected.width));
        EXPECT_EQ(scissor.bottom, s32(c.expected.y + c.expected.height));
    }
}

// The modes are set on one thread and read on another, which would fail if they were kept per
// thread. The -1 start values cannot be mistaken for a mode, so a reader that stored nothing is
// noticed too.
TEST(VIModes, ModesAreSharedAcrossThreads) {
    setScreenFilterMode(2);
    setBloomMode(1);
    int seenFilter = -1, seenBloom = -1;
    std::thread reader([&] {
        seenFilter = screenFilterMode();
        seenBloom = bloomMode();
    });
    reader.join();
    EXPECT_EQ(seenFilter, 2);
    EXPECT_EQ(seenBloom, 1);
    // The modes outlive the test, so they go back to 0 for whichever test runs next in this
    // process.
    setScreenFilterMode(0);
    setBloomMode(0);
}

// Draws one source texture through the VI pass into a 1920x1080 target and reads it back.
// makeSource keeps a CPU copy of the texels in pixels, and texel and bilinear compute the expected
// values from that copy, so a test calls makeSource (or fills pixels and the sizes itself) before
// draw or either helper.
class VIRendererTest : public Prismo::test::ShaderLibraryTest {
protected:
    static constexpr u32 kW = 1920, kH = 1080;

    void SetUp() override {
        ShaderLibraryTest::SetUp();
        // The base fixture can skip the test, and then nothing may be created here. GoogleTest
        // still calls TearDown, which copes because resetting an empty pointer does nothing.
        if (IsSkipped()) return;
        // The target is BGRA while the source is RGBA, which is why channel() swaps the order and
        // texel() does not.
        target = makeTexture2D(kW, kH, RenderFormat::B8G8R8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferDesc desc;
        desc.colorAttachments = attachments;
        desc.colorAttachmentsCount = 1;
        framebuffer = device->createFramebuffer(desc);
    }
    // Runs after a failed assertion as well, so a filter or bloom mode set by a test cannot leak
    // into the next one. The framebuffer goes before the texture it was made from, and all of them
    // go before the base fixture shuts down.
    void TearDown() override {
        renderer.reset();
        framebuffer.reset();
        target.reset();
        source.reset();
        library.reset();
        setScreenFilterMode(0);
        setBloomMode(0);
        ShaderLibraryTest::TearDown();
    }

    // A source image of random colours, opaque.
    void makeSource(u32 w, u32 h, u32 seed) {
        sourceW = w;
        sourceH = h;
        pixels.resize(4ull * w * h);
        // A fixed seed gives the same image on each run, as the standard defines the output of
        // mt19937. Random neighbours differ strongly, so a sample taken one texel off shows up as
        // a wrong value.
        std::mt19937 rng(seed);
        for (size_t i = 0; i < pixels.size(); i++) pixels[i] = (i % 4 == 3) ? 255 : static_cast<u8>(rng());
        source = makeTexture2D(w, h, RenderFormat::R8G8B8A8_UNORM);
        uploadTexture(source.get(), w, h, RenderFormat::R8G8B8A8_UNORM, pixels.data());
    }

    // Draws the VI pass over a magenta clear and returns the BGRA output.
    std::vector<u8> draw(const VI& vi, u32 filtering, float scale = 1.0f, const char* png = nullptr) {
        // The renderer stays alive between the draws of one test. Drawing again with another
        // filter, gamma or bloom mode therefore also checks that state kept from the draw before
        // does not show, and a test can read the bloom fields afterwards.
        if (!renderer) renderer = std::make_unique<VIRenderer>();
        VIRenderParams p;
        p.device = device;
        p.texture = source.get();
        p.outputWidth = kW;
        p.outputHeight = kH;
        p.shaderLibrary = library.get();
        p.resolutionScale[0] = p.resolutionScale[1] = scale;
        p.textureWidth = sourceW;
        p.textureHeight = sourceH;
        p.filtering = filtering;
        p.vi = &vi;
        run([&](RenderCommandList& cl) {
            p.commandList = &cl;
            // The source was last written by the upload and has to be in a readable layout before
            // the first pass samples it, which is the bloom pass.
            const RenderTextureBarrier toRead{source.get(), RenderTextureLayout::SHADER_READ};
            cl.barriers(RenderBarrierStage::COMPUTE | RenderBarrierStage::GRAPHICS, nullptr, 0, &toRead, 1);
            // Bloom is recorded before the output framebuffer is bound, and render() comes after
            // the clear, so the order of these calls matters.
            renderer->renderBloom(p);
            const RenderTextureBarrier toWrite{target.get(), RenderTextureLayout::COLOR_WRITE};
            cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, &toWrite, 1);
            cl.setFramebuffer(framebuffer.get());
            // Magenta is red 255 and green 0. A pixel that still has both was not touched by the
            // pass, and the tests look for that outside the viewport.
            cl.clearColor(0, {1, 0, 1, 1});
            renderer->render(p);
        });
        std::vector<u8> out = readTexture(target.get(), kW, kH, RenderFormat::B8G8R8A8_UNORM);
        if (png != nullptr) savePNG(png, out, kW, kH);
        return out;
    }

    // Channel c (0 r, 1 g, 2 b) of the output at (x, y), from BGRA.
    static int channel(const std::vector<u8>& bgra, u32 x, u32 y, int c) { return bgra[(size_t(y) * kW + x) * 4 + 2 - c]; }
    // Coordinates outside the image take the nearest edge texel, like a clamping sampler. The
    // sizes must not be 0, because std::clamp needs a lower bound that is not above the upper one.
    float texel(int x, int y, int c) const {
        x = std::clamp(x, 0, int(sourceW) - 1);
        y = std::clamp(y, 0, int(sourceH) - 1);
        return pixels[(size_t(y) * sourceW + x) * 4 + c] / 255.0f;
    }
    // The texture coordinate of output pixel (x, y) inside the viewport (240, 0, 1440, 1080).
    static float tx(u32 x) { return (x + 0.5f - 240.0f) / 1440.0f; }
    // The viewport starts at row 0 and fills the height, so unlike in tx there is no offset to
    // take away.
    static float ty(u32 y) { return (y + 0.5f) / 1080.0f; }
    // Keeping the coordinate half a texel inside the image limits x to 0 to sourceW - 1. For u =
    // 0.5 and 320 texels x is 159.5, so texels 159 and 160 count half each. At the right end x is
    // 319 and the neighbour 320 has weight 0.
    float bilinear(float u, float v, int c) const {
        u = std::clamp(u, 0.5f / sourceW, 1.0f - 0.5f / sourceW);
        v = std::clamp(v, 0.5f / sourceH, 1.0f - 0.5f / sourceH);
        const float x = u * sourceW - 0.5f, y = v * sourceH - 0.5f;
        const int x0 = int(std::floor(x)), y0 = int(std::floor(y));
        const float fx = x - x0, fy = y - y0;
        return (texel(x0, y0, c) * (1 - fx) + texel(x0 + 1, y0, c) * fx) * (1 - fy) +
               (texel(x0, y0 + 1, c) * (1 - fx) + texel(x0 + 1, y0 + 1, c) * fx) * fy;
    }

    std::unique_ptr<RenderTexture> target, source;
    std::unique_ptr<RenderFramebuffer> framebuffer;
    std::unique_ptr<VIRenderer> renderer;
    // RGBA rows without padding, the same bytes that were uploaded.
    std::vector<u8> pixels;
    u32 sourceW = 0, sourceH = 0;
};

TEST_F(VIRendererTest, NearestScalingIsExactAndTheOutsideIsLeftAlone) {
    makeSource(320, 240, 1);
    const std::vector<u8> out = draw(vi320x240(), 0, 1.0f, "vi_nearest_320x240");
    int checked = 0;
    for (u32 y = 0; y < kH; y += 7) {
        for (u32 x = 0; x < kW; x += 5) {
            // The viewport covers columns 240 to 1679, so both bars beside it must still show the
            // clear colour.
            if (x < 240 || x >= 1680) {
                ASSERT_EQ(channel(out, x, y, 0), 255) << x << "," << y << ": outside the viewport";
                ASSERT_EQ(channel(out, x, y, 1), 0);
                continue;
            }
            // Skip pixels whose centre lies on a texel edge, where either texel is right.
            const float sx = tx(x) * 320, sy = ty(y) * 240;
            // At 4.5 pixels a texel some centres fall exactly on an edge: x = 280 gives 40.5 / 4.5
            // = 9, where rounding in the interpolation decides between texels 8 and 9.
            if (std::fabs(sx - std::round(sx)) < 0.02f || std::fabs(sy - std::round(sy)) < 0.02f) continue;
            for (int c = 0; c < 3; c++)
                ASSERT_EQ(channel(out, x, y, c), pixels[(size_t(sy) * 320 + size_t(sx)) * 4 + c])
                    << x << "," << y << " channel " << c;
            checked++;
        }
    }
    // The grid has 155 rows by 288 columns inside the viewport, 44,640 pixels, of which about
    // 35,300 are left after the edge pixels. The bound catches a skip condition that throws away
    // too much.
    EXPECT_GT(checked, 30000);
}

TEST_F(VIRendererTest, ImageInALargerTextureShowsOnlyTheVIPart) {
    // A 400x300 texture holding a 320x240 VI image at scale 1: the viewport shows
    // its first 320x240 texels, up to the last pixel at the bottom right.
    makeSource(400, 300, 2);
    const std::vector<u8> out = draw(vi320x240(), 0, 1.0f, "vi_nearest_in_larger_texture");
    for (const auto& pt : {std::pair<u32, u32>{1000, 500}, {1678, 1078}, {241, 1}}) {
        const float sx = tx(pt.first) * 320, sy = ty(pt.second) * 240;
        ASSERT_LT(sx, 320.0f);
        // The position is scaled by the VI size, 320x240, but the row stride is the texture's 400.
        // Pixel (1678, 1078) gives 319.67 and 239.67, so it must show texel (319, 239) and not one
        // near the texture's own corner.
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(channel(out, pt.first, pt.second, c), pixels[(size_t(sy) * 400 + size_t(sx)) * 4 + c])
                << pt.first << "," << pt.second;
    }
}

TEST_F(VIRendererTest, LinearAndGammaFollowTheFormulas) {
    makeSource(320, 240, 3);
    // The first and fourth points lie less than half a texel from the left and right edges, so
    // they test the clamp: x = 241 gives 0.33 - 0.5, which becomes 0.
    const u32 points[][2] = {{241, 3}, {700, 333}, {1001, 540}, {1678, 1077}, {960, 2}};
    for (bool gamma : {false, true}) {
        SCOPED_TRACE(gamma ? "gamma" : "no gamma");
        const std::vector<u8> out = draw(vi320x240(gamma), 1, 1.0f, gamma ? "vi_linear_gamma" : "vi_linear");
        for (const auto& pt : points) {
            for (int c = 0; c < 3; c++) {
                float expected = bilinear(tx(pt[0]), ty(pt[1]), c);
                // Gamma comes after filtering. Applying it to the texels before blending would
                // give other values wherever neighbours differ.
                if (gamma) expected = std::pow(expected, 0.45454544f);
                EXPECT_NEAR(channel(out, pt[0], pt[1], c), expected * 255.0f, 2.0f)
                    << pt[0] << "," << pt[1] << " channel " << c;
            }
        }
    }
}

// Anti-aliased pixel scaling at 4.5 window pixels a texel: a pixel whose centre is at
// least half a window pixel from a texel edge shows its texel, and the pixels at an
// edge blend the two texels by their distance to it. Without gamma the pass takes the
// shader of the unfiltered path alone, with it the shader of every filter: both are checked.
TEST_F(VIRendererTest, PixelScalingShowsTheTexelAndBlendsOnlyAtItsEdges) {
    makeSource(320, 240, 4);
    for (bool gamma : {false, true}) {
        SCOPED_TRACE(gamma ? "gamma" : "no gamma");
        const std::vector<u8> out = draw(vi320x240(gamma), 2, 1.0f, gamma ? "vi_pixel_gamma" : "vi_pixel");
        int inside = 0, blended = 0;
        for (u32 y = 1; y < kH; y += 13) {
            for (u32 x = 241; x < 1680; x += 3) {
                const float sx = tx(x) * 320, sy = ty(y) * 240;
                // Distances to the nearest texel edges, in window pixels.
                const float dx = (sx - std::round(sx)) * 4.5f, dy = (sy - std::round(sy)) * 4.5f;
                // Near 0.5 a rounding error could pick the other branch below, so those columns
                // are left out. Rows within 0.55 of a horizontal edge are left out too, so that
                // blending happens along x alone.
                if (std::fabs(std::fabs(dx) - 0.5f) < 0.05f || std::fabs(dy) < 0.55f) continue;
                const int row = int(sy);
                for (int c = 0; c < 3; c++) {
                    float expected = texel(int(sx), row, c);
                    if (std::fabs(dx) < 0.5f) {
                        const int right = int(std::round(sx));
                        // The weights add up to 1 and follow the distance from the edge. At x =
                        // 244, sx is 1 and dx is 0, so texels 0 and 1 count half each.
                        expected = texel(right - 1, row, c) * (0.5f - dx) + texel(right, row, c) * (0.5f + dx);
                    }
                    if (gamma) expected = std::pow(expected, 0.45454544f);
                    ASSERT_NEAR(channel(out, x, y, c), expected * 255.0f, 2.0f) << x << "," << y << " channel " << c;
                }
                (std::fabs(dx) < 0.5f ? blended : inside)++;
            }
        }
        // Both branches must have been taken often, or the comparison above would prove little.
        EXPECT_GT(inside, 5000);
        EXPECT_GT(blended, 1000);
    }
}

TEST_F(VIRendererTest, ScanlineAndLCDFiltersFollowTheFormulas) {
    makeSource(320, 240, 4);
    const u32 points[][2] = {{500, 100}, {777, 402}, {1300, 901}};
    constexpr float pi = 3.14159265358979f;
    setScreenFilterMode(2);
    const std::vector<u8> scan = draw(vi320x240(), 1, 1.0f, "vi_scanlines");
    setScreenFilterMode(3);
    const std::vector<u8> lcd = draw(vi320x240(), 1, 1.0f, "vi_lcd");
    for (const auto& pt : points) {
        // 240 lines over 1080 pixels: fwidth(y) = 2/9, so the fade is 1.
        const float y = ty(pt[1]) * 240, x = tx(pt[0]) * 320;
        // d runs from -0.5 to 0.5 and is 0 at the middle of a source line.
        const float d = y - (std::floor(y) + 0.5f);
        // The factor is 1.15 in the middle of a line and 0.35 between two lines. For y pixel 100,
        // y is 22.33 and d is -1/6, the cosine is 0.5 and the factor 0.35 + 0.8 * 0.75 = 0.95.
        const float factor = 0.35f + (1.15f - 0.35f) * (0.5f + 0.5f * std::cos(2 * pi * d));
        const float row = (16 + std::sin(2 * pi * y)) / 17;
        // The phases are a third of a turn apart, so red, green and blue peak at different places
        // across a texel.
        const float phases[3] = {pi / 2, -pi / 6, -5 * pi / 6};
        for (int c = 0; c < 3; c++) {
            const float s = bilinear(tx(pt[0]), ty(pt[1]), c);
            // Scanlines darken in linear light, so the value is decoded, scaled and encoded again,
            // while the LCD filter below multiplies the encoded value directly.
            const float scanExpected = std::pow(std::pow(s, 2.2f) * factor, 0.45454544f);
            EXPECT_NEAR(channel(scan, pt[0], pt[1], c), scanExpected * 255.0f, 3.0f) << "scanlines " << c;
            const float column = (4 + std::sin(2 * pi * x + phases[c])) * 0.2f;
            EXPECT_NEAR(channel(lcd, pt[0], pt[1], c), s * column * row * 255.0f, 3.0f) << "LCD " << c;
        }
    }
}

TEST_F(VIRendererTest, CRTFilterFollowsTheFormula) {
    makeSource(320, 240, 6);
    setScreenFilterMode(1);
    const std::vector<u8> out = draw(vi320x240(), 1, 1.0f, "vi_crt");
    const u32 points[][2] = {{600, 200}, {961, 541}, {1400, 1000}};
    // These are 2^(-1.5 i^2) for i from -2 to 2. Their sum is about 1.73836, and the 0.5752559
    // used below is its reciprocal, so a row of equal texels keeps its value.
    const float weights[5] = {0.015625f, 0.35355339f, 1.0f, 0.35355339f, 0.015625f};
    for (const auto& pt : points) {
        const float y = ty(pt[1]) * 240, x = tx(pt[0]) * 320;
        const float L = std::floor(y), d = y - (L + 0.5f);
        // The mask repeats every 6 pixels and moves by 3, half a period, from one row to the next.
        const float phase = std::fmod((pt[0] + 0.5f + 3.0f * (pt[1] + 0.5f)) / 6.0f, 1.0f);
        for (int c = 0; c < 3; c++) {
            // Takes a position in texels. The callers pass row centres for y, so no two rows are
            // blended here and the falloff between lines comes from the exponentials alone.
            auto lin = [&](float qx, float qy) { return std::pow(std::max(bilinear(qx / 320, qy / 240, c), 0.0f), 2.2f); };
            float beam = 0, glow = 0;
            // A line weighs 1 at its own centre and 2^-8 at the centre of the next. Halfway
            // between two lines each weighs 2^-2.
            for (int j = -1; j <= 1; j++) beam += lin(x, L + 0.5f + j) * std::exp2(-8.0f * (d - j) * (d - j));
            for (int row = -2; row <= 2; row++) {
                float sum = 0;
                for (int i = -2; i <= 2; i++) sum += lin(x + i, L + 0.5f + row) * weights[i + 2];
                glow += std::exp2(-2.0f * (d - row) * (d - row)) * 0.5752559f * sum;
            }
            // The limits lie just below the thirds, so an exact third goes to the next channel.
            // The three points give phases 1/3, 0 and 2/3, which makes green, red and blue strong
            // in turn.
            const int strong = phase < 0.333f ? 0 : phase < 0.666f ? 1 : 2;
            const float mask = c == strong ? 1.5f : 0.5f;
            const float expected = std::pow(std::max((beam + 0.15f * glow) * mask, 0.0f), 0.45454544f);
            EXPECT_NEAR(channel(out, pt[0], pt[1], c), std::min(expected, 1.0f) * 255.0f, 3.0f)
                << pt[0] << "," << pt[1] << " channel " << c;
        }
    }
}

TEST_F(VIRendererTest, ColourBarsThroughEveryFilterForALook) {
    // Eight vertical bars: saved per filter in the build folder; nothing to compare.
    sourceW = 320;
    sourceH = 240;
    pixels.assign(4ull * 320 * 240, 255);
    // The bar number x / 40 gives red its bit 2, green bit 1 and blue bit 0. Bar 5 (binary 101)
    // has red and blue at 235 and green at 16.
    for (u32 y = 0; y < 240; y++)
        for (u32 x = 0; x < 320; x++)
            for (u32 c = 0; c < 3; c++) pixels[(y * 320 + x) * 4 + c] = ((x / 40) >> (2 - c)) & 1 ? 235 : 16;
    source = makeTexture2D(320, 240, RenderFormat::R8G8B8A8_UNORM);
    uploadTexture(source.get(), 320, 240, RenderFormat::R8G8B8A8_UNORM, pixels.data());
    // The order follows the mode numbers, as the loop index serves for both.
    const char* names[4] = {"vi_bars_none", "vi_bars_crt", "vi_bars_scanlines", "vi_bars_lcd"};
    for (int mode = 0; mode < 4; mode++) {
        setScreenFilterMode(mode);
        const std::vector<u8> out = draw(vi320x240(), 1, 1.0f, names[mode]);
        EXPECT_EQ(channel(out, 10, 10, 1), 0) << "outside stays magenta";
    }
}

TEST_F(VIRendererTest, BloomLevelsHaveTheirSizesAndOffLeavesThemOnePixel) {
    // Four times 320x240, to match the resolution scale of 4 passed to draw.
    makeSource(1280, 960, 5);
    draw(vi320x240(), 1, 4.0f, "vi_bloom_off");
    EXPECT_EQ(renderer->bloomSmallWidth, 1u);
    EXPECT_EQ(renderer->bloomSmallHeight, 1u);
    EXPECT_EQ(renderer->bloomLargeWidth, 1u);
    EXPECT_EQ(renderer->bloomPassSets[0], nullptr) << "no pass recorded while bloom is off";

    setBloomMode(2);
    // The same renderer drew with bloom off just before, so its one-pixel levels have to be
    // replaced by real ones here.
    const std::vector<u8> out = draw(vi320x240(), 1, 4.0f, "vi_bloom_high");
    EXPECT_FLOAT_EQ(renderer->bloomStrength, 1.2f);
    EXPECT_EQ(renderer->bloomSmallWidth, 320u) << "at most 240 lines";
    EXPECT_EQ(renderer->bloomSmallHeight, 240u);
    EXPECT_EQ(renderer->bloomLargeWidth, 160u);
    EXPECT_EQ(renderer->bloomLargeHeight, 120u);
    // The screen blend only brightens.
    setBloomMode(0);
    const std::vector<u8> plain = draw(vi320x240(), 1, 4.0f);
    u64 brighter = 0, darker = 0;
    // 97 is odd, so the steps pass through all four bytes of a pixel in turn. That makes about
    // 85,500 samples of the 8,294,400 bytes.
    for (size_t i = 0; i < out.size(); i += 97) {
        // One step of difference is allowed for rounding. The sums are computed as int, so 255 + 1
        // does not wrap to 0.
        if (out[i] > plain[i] + 1) brighter++;
        if (out[i] + 1 < plain[i]) darker++;
    }
    EXPECT_EQ(darker, 0u);
    EXPECT_GT(brighter, 0u);
}

} // namespace
} // namespace Prismo
