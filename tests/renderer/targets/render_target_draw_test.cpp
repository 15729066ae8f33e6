// What the render targets' resolves and reinterpreting copies write, on the
// software Vulkan device with the validation layer's synchronisation checks on.
// Expected pixels are worked out here on the CPU.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/render_worker.h"
#include "shaders/multisampling.h"
#include "shaders/shader_library.h"
#include "targets/render_target.h"
#include "shaders/triangle.ps.hlsl.h"
#include "shaders/triangle.vs.hlsl.h"
#include "vulkan_fixture.h"

namespace Prismo {
namespace {

// The format for the targets, the pipeline and the readbacks alike. At four bytes a pixel, the
// tests find channel c of pixel (x, y) at (y * width + x) * 4 + c.
constexpr grael::RenderFormat kColor = grael::RenderFormat::R8G8B8A8_UNORM;

// The layout has to agree with the input elements in the resolve test: the position is three
// floats, so the colour starts at byte 12.
struct Vertex {
    float x, y, z;
    float r, g, b, a;
};

// The standard positions of four samples within a pixel.
constexpr float kSamplePositions[4][2] = {{0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}};

// The drawn rectangle's edges, in pixels of the 8 x 8 target; no sample lies on them.
constexpr float kLeft = 4.5f, kTop = 2.3f;
// As a power of two it keeps the pixel-to-clip-space conversion simple: dividing by 4 and
// subtracting 1 takes 0..8 to -1..1.
constexpr u32 kSize = 8;
// The target is cleared to black, so a pixel with k of its four samples drawn should average to
// these values times k / 4.
constexpr uint8_t kDrawn[3] = {255, 153, 51}; // (1, 0.6, 0.2) in eight bits

// Counts the samples of pixel (x, y) right of kLeft and below kTop. Pixel (4, 2) has samples at x
// 4.375, 4.875, 4.125 and 4.625; the second and fourth pass 4.5 and also lie below 2.3, so the
// count is 2. Pixel (5, 2) loses just its first sample, at y 2.125, and gives 3.
u32 coveredSamples(u32 x, u32 y) {
    u32 n = 0;
    for (const auto& s : kSamplePositions)
        if (float(x) + s[0] >= kLeft && float(y) + s[1] >= kTop) n++;
    return n;
}

// Depth of a console 16-bit depth value: 3 exponent bits, 11 mantissa bits,
// expanded to 18 bits and scaled to 0..1.
float consoleDepth(u32 z16) {
    // Each exponent up to 6 covers half of the range left above its base, and the last two cover
    // 0x800 steps each, so every base is the previous base plus 0x800 << shift. 0x2000 has
    // exponent 1 and mantissa 0 and gives 0x20000, about 0.5; 0xFFFC gives 0x3F800 + 0x7FF =
    // 262143, exactly 1.
    static constexpr u32 shift[8] = {6, 5, 4, 3, 2, 1, 0, 0};
    static constexpr u32 base[8] = {0x00000, 0x20000, 0x30000, 0x38000, 0x3C000, 0x3E000, 0x3F000, 0x3F800};
    const u32 e = z16 >> 13;
    // The two lowest bits take no part in the depth, so four neighbouring values share one result.
    const u32 m = (z16 >> 2) & 0x7FF;
    return float((m << shift[e]) + base[e]) / 262143.0f;
}

// Adds a direct render worker and a shader library to the Vulkan fixture. A test calls makeLibrary
// before it resolves or copies, records its work through record, and reads textures back once
// record has returned.
class RenderTargetDrawTest : public grael::test::RhiVulkanTest {
protected:
    void SetUp() override {
        RhiVulkanTest::SetUp();
        // A skip in the base SetUp doesn't leave this function by itself; without the return the
        // worker would be built on a device that may not be there.
        if (IsSkipped()) return;
        worker = std::make_unique<RenderWorker>(device, "Framebuffer Graphics", grael::RenderCommandListType::DIRECT);
    }
    void TearDown() override {
        // GoogleTest runs TearDown after a skipped SetUp too, when both pointers are still null
        // and reset does nothing. Both objects were made with the fixture's device, so they go
        // before the base class tears down.
        library.reset();
        worker.reset();
        RhiVulkanTest::TearDown();
    }
    // Replaces the library with one whose multisampling shaders are set up for the given sample
    // count, which has to match that of the targets the test resolves.
    void makeLibrary(u32 samples) {
        library = std::make_unique<ShaderLibrary>(false, true);
        library->setupCommonShaders(renderInterface, device);
        library->setupMultisamplingShaders(renderInterface, device, multisamplingFor(*device, samples, kColor));
    }
    // Runs the callable while a RenderWorkerExecution is alive. The execution ends when this
    // function returns, so commands for worker->commandList belong inside the callable and
    // readbacks after the call.
    template <typename Record>
    void record(Record&& r) {
        RenderWorkerExecution execution(worker.get());
        r();
    }
    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<ShaderLibrary> library;
};

TEST_F(RenderTargetDrawTest, ResolvesAverageTheSamplesOnBothRoutes) {
    // The mask has one bit per sample count, with the count as the bit's value, so 4 tests for
    // four samples.
    if ((device->getSampleCountsSupported(kColor) & 4) == 0) GTEST_SKIP() << "no 4-sample colour targets";
    makeLibrary(4);
    ASSERT_NE(library->textureResolve.pipeline, nullptr);

    grael::PipelineLayoutBuilder layoutBuilder;
    layoutBuilder.begin(false, true);
    layoutBuilder.end();
    const std::unique_ptr<grael::RenderPipelineLayout> layout = layoutBuilder.create(device);
    const std::unique_ptr<grael::RenderShader> vs = makeShader(k_triangle_vert, sizeof(k_triangle_vert));
    const std::unique_ptr<grael::RenderShader> ps = makeShader(k_triangle_frag, sizeof(k_triangle_frag));
    const grael::RenderInputSlot slot{0, sizeof(Vertex), grael::RenderInputSlotClassification::PER_VERTEX_DATA};
    const grael::RenderInputElement elements[2] = {{"POSITION", 0, 0, grael::RenderFormat::R32G32B32_FLOAT, 0, 0},
                                                   {"COLOR", 0, 1, grael::RenderFormat::R32G32B32A32_FLOAT, 0, 12}};
    // One triangle whose right angle sits at (kLeft, kTop) and whose long edge
    // passes beyond the target: it covers x >= kLeft, y >= kTop.
    const auto ndc = [](float pixel) { return pixel / (kSize / 2.0f) - 1.0f; };
    // ndc(4.5) is 0.125 and ndc(2.3) is -0.425. On the long edge y is still about 2.2 where x is
    // 1, so the corner (1, 1) lies well inside the triangle. All three vertices have the same
    // colour, which leaves interpolation nothing to change.
    const Vertex vertices[3] = {{ndc(kLeft), ndc(kTop), 0.5f, 1.0f, 0.6f, 0.2f, 1.0f},
                                {ndc(kLeft), 3.0f, 0.5f, 1.0f, 0.6f, 0.2f, 1.0f},
                                {4.0f, ndc(kTop), 0.5f, 1.0f, 0.6f, 0.2f, 1.0f}};
    const std::unique_ptr<grael::RenderBuffer> vertexBuffer =
        makeBuffer(sizeof(vertices), grael::RenderHeapType::UPLOAD, grael::RenderBufferFlag::VERTEX);
    std::memcpy(vertexBuffer->map(), vertices, sizeof(vertices));
    vertexBuffer->unmap();

    // Both routes are held to the same expected pixels. Each pass makes its own target, so the
    // second can't succeed on what the first left behind.
    for (const bool hardware : {true, false}) {
        SCOPED_TRACE(hardware ? "hardware resolve" : "textureResolve draw");
        library->usesHardwareResolve = hardware;
        grael::RenderMultisampling four = multisamplingFor(*device, 4, kColor);
        ASSERT_EQ(four.sampleCount, 4u);
        RenderTarget target(0x200000, 1, four, false);

        grael::RenderGraphicsPipelineDesc desc;
        desc.pipelineLayout = layout.get();
        desc.vertexShader = vs.get();
        desc.pixelShader = ps.get();
        desc.renderTargetFormat[0] = kColor;
        desc.renderTargetCount = 1;
        // Vulkan requires a pipeline's sample count to match that of the attachments it draws to,
        // so the pipeline and the target share one record.
        desc.multisampling = four;
        desc.inputSlots = &slot;
        desc.inputSlotsCount = 1;
        desc.inputElements = elements;
        desc.inputElementsCount = 2;
        const std::unique_ptr<grael::RenderPipeline> pipeline = device->createGraphicsPipeline(desc);
        ASSERT_TRUE(pipeline->isValid());

        record([&] {
            // The resize creates the textures, so it has to come before the clear and the draw.
            target.resize(worker.get(), kSize, kSize);
            target.clearColorTarget(worker.get()); // (0, 0, 0, 1); leaves textureFramebuffer set
            grael::RenderCommandList& list = *worker->commandList;
            list.setPipeline(pipeline.get());
            list.setGraphicsPipelineLayout(layout.get());
            const grael::RenderViewport viewport{0, 0, float(kSize), float(kSize), 0, 1};
            const grael::RenderRect scissor{0, 0, s32(kSize), s32(kSize)};
            list.setViewports(&viewport, 1);
            list.setScissors(&scissor, 1);
            const grael::RenderVertexBufferView view{{vertexBuffer.get(), 0}, sizeof(vertices)};
            list.setVertexBuffers(0, &view, 1, &slot);
            list.drawInstanced(3, 1, 0, 0);
            // The draw went straight to the command list without passing through the target, so
            // the target is told that its samples have changed before it is asked to resolve them.
            target.markForResolve();
            target.resolveTarget(worker.get(), library.get());
        });
        EXPECT_FALSE(target.resolvePending);
        ASSERT_NE(target.resolvedTexture, nullptr);
        const std::vector<uint8_t> p = readTexture(target.resolvedTexture.get(), kSize, kSize, kColor);
        u32 partial = 0;
        for (u32 y = 0; y < kSize; y++) {
            for (u32 x = 0; x < kSize; x++) {
                const u32 k = coveredSamples(x, y);
                if (k != 0 && k != 4) partial++;
                for (u32 c = 0; c < 3; c++) {
                    const int got = p[(y * kSize + x) * 4 + c];
                    // With k = 2 the red channel wants 127.5, which no byte can hold; the
                    // tolerance of 1 below accepts 127 or 128. Pixels with no sample or all four
                    // drawn have whole values and must match exactly.
                    const double want = kDrawn[c] * k / 4.0;
                    if (k == 0 || k == 4)
                        ASSERT_EQ(got, int(want)) << x << "," << y << " channel " << c;
                    else
                        ASSERT_NEAR(got, want, 1.0) << x << "," << y << " channel " << c << " samples " << k;
                }
                // The clear and the triangle both write alpha 1, so any mix of their samples gives
                // 255.
                ASSERT_EQ(p[(y * kSize + x) * 4 + 3], 255) << x << "," << y;
            }
        }
        EXPECT_EQ(partial, 9u); // column 4 from row 2 down, and row 2 right of column 4
        // A second resolve with nothing drawn since leaves the resolved copy alone.
        record([&] { target.resolveTarget(worker.get(), library.get()); });
        EXPECT_EQ(readTexture(target.resolvedTexture.get(), kSize, kSize, kColor), p);
    }
}

// Fills a colour target with pseudo-random texels, copies a 9 x 5 region at (3, 2) into a cleared
// depth target, and compares each depth with one worked out from the same texel. Pixels outside
// the region must keep the clear value.
TEST_F(RenderTargetDrawTest, ColourBecomesConsoleDepthOverTheRegion) {
    makeLibrary(1);
    constexpr u32 w = 16, h = 8;
    constexpr u32 rx = 3, ry = 2, rw = 9, rh = 5;
    RenderTarget color(0x100000, 1, grael::RenderMultisampling(), false);
    RenderTarget depth(0x180000, RenderTarget::DepthUsage, grael::RenderMultisampling(), false);
    std::vector<uint8_t> texels(w * h * 4);
    u32 seed = 12345;
    for (uint8_t& t : texels) {
        // The seed is fixed, so each run sees the same texels. Bits 16 to 23 are used because the
        // low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        t = uint8_t(seed >> 16);
    }
    record([&] {
        color.resize(worker.get(), w, h);
        depth.resize(worker.get(), w, h);
        depth.clearDepthTarget(worker.get());
    });
    // The upload needs the texture that resize created, so it follows the first recording.
    uploadTexture(color.texture.get(), w, h, kColor, texels.data());
    record([&] { depth.copyFromTarget(worker.get(), &color, rx, ry, rw, rh, library.get()); });
    // Being written by a copy marks the target for resolve, even with one sample.
    EXPECT_TRUE(depth.resolvePending);

    const std::vector<uint8_t> bytes = readTexture(depth.texture.get(), w, h, grael::RenderFormat::D32_FLOAT);
    bool exponents[8] = {};
    for (u32 y = 0; y < h; y++) {
        for (u32 x = 0; x < w; x++) {
            float got;
            std::memcpy(&got, bytes.data() + (y * w + x) * 4, 4);
            const bool inside = x >= rx && x < rx + rw && y >= ry && y < ry + rh;
            if (!inside) {
                ASSERT_EQ(got, 1.0f) << x << "," << y;
                continue;
            }
            const uint8_t* c = &texels[(y * w + x) * 4];
            // RGBA5551 without dither; the coverage bit is bit 2 of the alpha byte.
            const u32 z16 = u32(c[0] >> 3) << 11 | u32(c[1] >> 3) << 6 | u32(c[2] >> 3) << 1 | ((c[3] >> 2) & 1);
            exponents[z16 >> 13] = true;
            // One step of the 18-bit depth is about 3.8e-6, so this tolerance absorbs float
            // rounding but not a result one step off.
            ASSERT_NEAR(got, consoleDepth(z16), 1e-6) << x << "," << y << " z16 " << z16;
        }
    }
    u32 seen = 0;
    for (bool e : exponents) seen += e ? 1 : 0;
    // The exponent is the top three bits of red. Without this check a poor pattern could pass
    // while trying few rows of the shift and base tables.
    EXPECT_GE(seen, 6u); // the pattern reaches most exponents
}

// The opposite direction: known 18-bit depths are uploaded, and a 12 x 4 region at (1, 3) is
// copied into a colour target that was cleared to opaque black.
TEST_F(RenderTargetDrawTest, ConsoleDepthBecomesItsRGBA5551ReadingOverTheRegion) {
    makeLibrary(1);
    constexpr u32 w = 16, h = 8;
    constexpr u32 rx = 1, ry = 3, rw = 12, rh = 4;
    static constexpr u32 base[8] = {0x00000, 0x20000, 0x30000, 0x38000, 0x3C000, 0x3E000, 0x3F000, 0x3F800};
    RenderTarget depth(0x180000, RenderTarget::DepthUsage, grael::RenderMultisampling(), false);
    RenderTarget color(0x100000, 1, grael::RenderMultisampling(), false);
    // 18-bit depths spread over every exponent's span, stored as exact quotients.
    std::vector<u32> z18(w * h);
    std::vector<float> depths(w * h);
    u32 seed = 777;
    for (u32 i = 0; i < w * h; i++) {
        seed = seed * 1103515245u + 12345u;
        // Rows are 16 wide, so the exponent follows the column, and the region's twelve columns
        // meet all eight exponents in every row.
        const u32 e = i % 8;
        // The span is the distance to the next base: 0x20000 for exponent 0, down to 0x800 for 6
        // and 7. The remainder below it keeps the value within its own exponent and at most
        // 0x3FFFF.
        const u32 span = e < 7 ? (0x40000u >> (e + 1)) : 0x800u;
        z18[i] = base[e] + (seed >> 8) % span;
        depths[i] = float(z18[i]) / 262143.0f;
    }
    record([&] {
        depth.resize(worker.get(), w, h);
        color.resize(worker.get(), w, h);
        color.clearColorTarget(worker.get());
    });
    // The upload names R32_FLOAT while the readback in the test above names D32_FLOAT; both hold
    // one 32-bit float per pixel.
    uploadTexture(depth.texture.get(), w, h, grael::RenderFormat::R32_FLOAT, depths.data());
    record([&] { color.copyFromTarget(worker.get(), &depth, rx, ry, rw, rh, library.get()); });

    const std::vector<uint8_t> p = readTexture(color.texture.get(), w, h, kColor);
    for (u32 y = 0; y < h; y++) {
        for (u32 x = 0; x < w; x++) {
            const u32 i = y * w + x;
            uint8_t want[4] = {0, 0, 0, 255};
            if (x >= rx && x < rx + rw && y >= ry && y < ry + rh) {
                // Counts the one bits from bit 17 down, at most seven. 0x31234 starts with 110, so
                // e is 2.
                u32 e = 0;
                while (e < 7 && (z18[i] & (0x20000u >> e)) != 0) e++; // leading one bits
                // Takes the eleven bits after the prefix and drops the rest without rounding. For
                // 0x31234 the shift is 4 and m is 0x123, which makes z16 0x448C and the five-bit
                // channels 8, 18 and 6.
                const u32 m = (z18[i] >> (e < 6 ? 6 - e : 0)) & 0x7FF;
                const u32 z16 = e << 13 | m << 2;
                // Repeats the top three bits below the five, so 0 stays 0 and 31 becomes 255; 8,
                // 18 and 6 become 66, 148 and 49.
                const auto expand = [](u32 c) { return uint8_t((c << 3) | (c >> 2)); };
                want[0] = expand((z16 >> 11) & 31);
                want[1] = expand((z16 >> 6) & 31);
                want[2] = expand((z16 >> 1) & 31);
                want[3] = 0; // bit 0 of a depth value is clear
            }
            for (u32 c = 0; c < 4; c++)
                ASSERT_EQ(p[i * 4 + c], want[c]) << x << "," << y << " channel " << c << " z18 " << z18[i];
        }
    }
}

} // namespace
} // namespace Prismo
