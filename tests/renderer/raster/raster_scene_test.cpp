// The raster matrix: an 8 x 8 grid of cells at 320 x 240, one RDP state per cell,
// drawn on the Vulkan device with the ubershader and with specialised shaders. The
// centre of every cell is compared with the CPU reference, and the three ways of
// drawing must give the same picture.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "raster/raster_shader.h"
#include "raster/raster_shader_uber.h"
#include "raster/raster_specializer.h"
#include "shaders/descriptor_sets.h"
#include "shaders/gpu_formats.h"
#include "shaders/multisampling.h"
#include "shaders/shader_library.h"
#include "raster/raster_reference.h"
#include "raster/raster_shader_cache.h"
#include "scenes/raster_scene.h"
#include "spirv/spirv_patch.h"
#include "shader_library_fixture.h"

namespace Prismo {
namespace {

using namespace grael;
using namespace test;
using reference::V4;

// Saved opaque: the target's alpha holds coverage, which would hide the colours.
void savePNG(const std::string& name, std::vector<u8> rgba, u32 w, u32 h) {
    for (size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 255;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGBA;
    const std::string path = std::string(PRISMO_TEST_OUTPUT_DIR) + "/" + name + ".png";
    EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr), 0) << path;
}

class RasterSceneTest : public Prismo::test::ShaderLibraryTest {
protected:
    void TearDown() override {
        uber.reset();
        library.reset();
        ShaderLibraryTest::TearDown();
    }

    // How each cell's pipeline is chosen.
    enum class Route { Uber, Specialised, DriverConstants, Text, Cache };
    static constexpr u32 kTextCells = 20;

    // A stage of a specialised shader's text, compiled with glslang against the raster
    // library; glslang has no select(), so a one-line shim stands in for it. Compiled
    // without optimisation: folding the baked constants would drop pixel inputs the
    // vertex stage still writes, where the DXIL linker keeps the stages' signatures.
    std::vector<u32> compileText(const std::string& text, bool pixel, u32 index) {
        const std::string dir = ::testing::TempDir();
        const std::string base = dir + "raster_scene_text_" + std::to_string(index) + (pixel ? "_ps" : "_vs");
        std::ofstream(base + ".hlsl")
            << "#define select(c, a, b) ((c) ? (a) : (b))\n"
            << text
            << "\n#define PRISMO_RENDER_PARAMS_DECLARED 1\n#include \"raster/raster_pixel.hlsli\"\n"
               "#include \"raster/raster_vertex.hlsli\"\n";
        const std::string command = std::string(PRISMO_GLSLANG) + " -D -V -S " + (pixel ? "frag" : "vert") +
                                    (pixel ? " -e PSMain" : " -e VSMain") + " -Od -DKVN_SPIRV=1 -I" +
                                    PRISMO_SHADER_DIR + " -o " + base + ".spv " + base + ".hlsl > " + base +
                                    ".log 2>&1";
        if (std::system(command.c_str()) != 0) {
            ADD_FAILURE() << "glslang failed on " << base << ".hlsl";
            return {};
        }
        std::ifstream in(base + ".spv", std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<u32> words(bytes.size() / 4);
        std::memcpy(words.data(), bytes.data(), words.size() * 4);
        if (pixel) {
            // Target 1 is the blender's second source.
            spirv::PatchOptions options;
            options.dualSource = true;
            spirv::PatchReport report;
            std::string error;
            EXPECT_TRUE(spirv::patchModule(words, options, report, error)) << error;
        }
        return words;
    }

    // Draws the cells over the clear colour and returns the RGBA8 image.
    std::vector<u8> draw(const std::vector<Cell>& cells, Route route, const std::vector<u8>& tmemBytes) {
        // The cache's own ubershader when drawing through it.
        const RasterShaderUber* ub = cache != nullptr ? cache->getUber() : uber.get();
        test::RasterMatrixScene scene(device, *library, *ub, cells, tmemBytes, multisampling);
        std::vector<std::unique_ptr<RenderShader>> textShaders;
        std::vector<std::unique_ptr<RenderPipeline>> textPipelines;
        if (route == Route::Uber || route == Route::Specialised || route == Route::DriverConstants) {
            const test::RasterRoute r = route == Route::Uber          ? test::RasterRoute::Uber
                                        : route == Route::Specialised ? test::RasterRoute::Specialised
                                                                      : test::RasterRoute::DriverConstants;
            EXPECT_TRUE(scene.usePipelines(r)) << scene.error;
        } else {
            std::vector<const RenderPipeline*> pipelines;
            for (const Cell& c : cells) {
                if (route == Route::Text) {
                    const u32 index = u32(pipelines.size());
                    if (index >= kTextCells) {
                        pipelines.push_back(nullptr);
                        continue;
                    }
                    const auto [vsText, psText] = RasterShader::generateShaderText(c.d);
                    const std::vector<u32> vsWords = compileText(vsText, false, index);
                    const std::vector<u32> psWords = compileText(psText, true, index);
                    textShaders.push_back(
                        device->createShader(vsWords.data(), vsWords.size() * 4, "VSMain", RenderShaderFormat::SPIRV));
                    textShaders.push_back(
                        device->createShader(psWords.data(), psWords.size() * 4, "PSMain", RenderShaderFormat::SPIRV));
                    RasterPipelineSetup setup = rasterPipelineSwitches(c.d, multisampling);
                    setup.device = device;
                    setup.pipelineLayout = ub->pipelineLayout.get();
                    setup.vertexShader = textShaders[textShaders.size() - 2].get();
                    setup.pixelShader = textShaders.back().get();
                    textPipelines.push_back(RasterShader::createPipeline(setup));
                    EXPECT_TRUE(textPipelines.back()->isValid()) << c.name;
                    pipelines.push_back(textPipelines.back().get());
                } else {
                    // What the framebuffer renderer does: the built shader when it is valid,
                    // the ubershader's pipeline otherwise.
                    const RasterShader* shader = cache->getGPUShader(c.d);
                    if (shader != nullptr && shader->isValid()) {
                        pipelines.push_back(shader->pipeline.get());
                    } else {
                        const RasterPipelineSetup s = rasterPipelineSwitches(c.d, multisampling);
                        pipelines.push_back(ub->getPipeline(s.depthTest, s.depthWrite, s.coverageAccumulate));
                    }
                }
                EXPECT_NE(pipelines.back(), nullptr) << c.name;
            }
            scene.setPipelines(pipelines);
        }
        scene.draw();
        std::vector<u8> image = scene.readColor();
        EXPECT_EQ(scene.error, "");
        return image;
    }

    std::unique_ptr<RasterShaderUber> uber;
    RasterShaderCache* cache = nullptr;
    RenderMultisampling multisampling;
};

TEST_F(RasterSceneTest, UbershaderPipelinesBuildAtOneAndFourSamples) {
    for (u32 samples : {1u, 4u}) {
        const RenderMultisampling ms = multisamplingFor(*device, samples, RenderFormat::R8G8B8A8_UNORM);
        ASSERT_EQ(ms.sampleCount, samples);
        RasterShaderUber u(device, RenderShaderFormat::SPIRV, ms, *library, 4);
        testing::internal::CaptureStderr();
        u.waitForPipelineCreation();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(u.failedPipelineCount(), 0u) << samples;
        for (u32 i = 0; i < 8; i++) EXPECT_NE(u.getPipeline(i & 1, i & 2, i & 4), nullptr) << samples << " " << i;
        EXPECT_TRUE(u.noiseAddPipeline && u.noiseAddPipeline->isValid());
        EXPECT_TRUE(u.noiseSubtractPipeline && u.noiseSubtractPipeline->isValid());
        EXPECT_TRUE(u.negativeNoisePipeline && u.negativeNoisePipeline->isValid());
        ASSERT_TRUE(u.pipelineLayout);
    }
}

TEST_F(RasterSceneTest, CellCentresMatchTheReferenceAndTheThreeRoutesAgree) {
    uber = std::make_unique<RasterShaderUber>(device, RenderShaderFormat::SPIRV, multisampling, *library, 4);
    uber->waitForPipelineCreation();
    ASSERT_EQ(uber->failedPipelineCount(), 0u);

    const std::vector<u8> tmem = sceneTMEM();
    const std::vector<Cell> cells = sceneCells();
    ASSERT_LE(cells.size(), kCells);

    const std::vector<u8> uberImage = draw(cells, Route::Uber, tmem);
    savePNG("raster_matrix", uberImage, kW, kH);
    const std::vector<u8> specialised = draw(cells, Route::Specialised, tmem);
    const std::vector<u8> driver = draw(cells, Route::DriverConstants, tmem);
    EXPECT_TRUE(specialised == uberImage) << "specialised picture differs from the ubershader's";
    EXPECT_TRUE(driver == uberImage) << "driver-constant picture differs from the ubershader's";
    // The shader text of the first cells, compiled, draws the same cells the same.
    const std::vector<u8> text = draw(cells, Route::Text, tmem);
    for (u32 i = 0; i < kTextCells && i < cells.size(); i++) {
        const u32 x0 = (i % 8) * kCellW, y0 = (i / 8) * kCellH;
        bool same = true;
        for (u32 y = y0; y < y0 + kCellH; y++)
            same = same && std::equal(&text[(size_t(y) * kW + x0) * 4], &text[(size_t(y) * kW + x0 + kCellW) * 4],
                                      &specialised[(size_t(y) * kW + x0) * 4]);
        EXPECT_TRUE(same) << "text shader of cell " << cells[i].name << " draws differently";
    }

    // The reference's texture images.
    std::vector<std::vector<V4>> textures(3);
    std::vector<std::array<u32, 2>> sizes = {{1, 1}, {kTexSize, kTexSize}, {1, 1}};
    textures[0] = textures[2] = {V4{0, 0, 0, 1}};
    for (u32 y = 0; y < kTexSize; y++)
        for (u32 x = 0; x < kTexSize; x++) {
            const auto b = texelBytes(x, y);
            textures[1].push_back({b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f});
        }
    const V4 memory = {std::nearbyint(kClear.r * 255) / 255, std::nearbyint(kClear.g * 255) / 255,
                       std::nearbyint(kClear.b * 255) / 255, 0.0f};

    for (u32 i = 0; i < cells.size(); i++) {
        const Cell& c = cells[i];
        const u32 px = (i % 8) * kCellW + kCellW / 2, py = (i / 8) * kCellH + kCellH / 2;
        reference::PixelInputs in;
        in.rp = c.d;
        in.params = c.params;
        in.tiles = c.tiles;
        in.gpuTiles = c.gpuTiles;
        in.tileCount = 2;
        // The centre lies in the second triangle (0, 2, 3), whose first vertex is corner 0.
        const float fx = (kCellW / 2 + 0.5f) / kCellW, fy = (kCellH / 2 + 0.5f) / kCellH;
        const V4 top = reference::lerp(c.colors[0], c.colors[1], fx),
                 bottom = reference::lerp(c.colors[3], c.colors[2], fx);
        const V4 smooth = reference::lerp(top, bottom, fy);
        in.shade = reference::flag(c.d.flags, 3) ? smooth : V4{c.colors[0].r, c.colors[0].g, c.colors[0].b, smooth.a};
        in.z = reference::flag(c.d.omL, 2) ? c.params.primDepth[0] : c.z;
        in.uv[0] = (kCellW / 2 + 0.5f) * c.uvScale + c.uvOffset[0];
        in.uv[1] = (kCellH / 2 + 0.5f) * c.uvScale + c.uvOffset[1];
        in.du[0] = in.dv[1] = c.uvScale;
        in.textures = &textures;
        in.textureSizes = &sizes;
        in.tmem = &tmem;
        in.x = px;
        in.y = py;
        in.instance = i;
        in.frameCount = 7;
        std::optional<V4> expected = reference::shadePixel(in, memory, true);
        // Decal: the background depth is 0.5 everywhere; the tolerance is the slope or 0.0005 / 2.
        if (expected && reference::field(c.d.omL, 10, 2) == 3 && std::fabs(c.z - 0.5f) > 0.00025f) expected.reset();
        EXPECT_EQ(!expected.has_value(), c.expectDiscard) << c.name;
        const V4 want = expected ? *expected : memory;
        const u8* got = &uberImage[(size_t(py) * kW + px) * 4];
        const float w[4] = {want.r, want.g, want.b, want.a};
        for (int ch = 0; ch < 4; ch++) {
            const int e = int(std::nearbyint(std::clamp(w[ch], 0.0f, 1.0f) * 255));
            EXPECT_NEAR(int(got[ch]), e, 1) << c.name << " channel " << ch;
        }
    }
}

// At 4 samples the diagonal edge of a triangle is covered in quarter steps, the
// pixels it does not cross are the 1-sample picture's, and a quad's pixel-aligned
// edges take no steps at all.
TEST_F(RasterSceneTest, FourSampleTargetsCoverADiagonalEdgeInQuarterSteps) {
    const std::vector<Cell> all = sceneCells();
    std::vector<Cell> cells;
    for (const char* name : {"shade", "texel 0 point", "shade"}) {
        const auto found = std::find_if(all.begin(), all.end(), [&](const Cell& c) { return c.name == name; });
        ASSERT_NE(found, all.end()) << name;
        cells.push_back(*found);
    }
    cells[0].triangleOnly = cells[1].triangleOnly = true; // the third stays a whole quad
    const std::vector<u8> tmem = sceneTMEM();

    std::vector<u8> images[2];
    for (int i = 0; i < 2; i++) {
        const RenderMultisampling ms = multisamplingFor(*device, i == 0 ? 1 : 4, RenderFormat::R8G8B8A8_UNORM);
        ASSERT_EQ(ms.sampleCount, i == 0 ? 1u : 4u);
        RasterShaderUber u(device, RenderShaderFormat::SPIRV, ms, *library, 4);
        u.waitForPipelineCreation();
        ASSERT_EQ(u.failedPipelineCount(), 0u);
        RasterMatrixScene scene(device, *library, u, cells, tmem, ms);
        ASSERT_TRUE(scene.usePipelines(RasterRoute::Uber)) << scene.error;
        scene.draw();
        images[i] = scene.readColor();
        if (i == 1) {
            // The specialised shaders draw the same samples.
            ASSERT_TRUE(scene.usePipelines(RasterRoute::Specialised)) << scene.error;
            scene.draw();
            EXPECT_TRUE(scene.readColor() == images[1]) << "specialised 4-sample picture differs from the ubershader's";
        }
        EXPECT_EQ(scene.error, "");
        savePNG(i == 0 ? "raster_msaa_1" : "raster_msaa_4", images[i], kW, kH);
    }

    const u8 clear[3] = {u8(std::nearbyint(kClear.r * 255)), u8(std::nearbyint(kClear.g * 255)),
                         u8(std::nearbyint(kClear.b * 255))};
    for (u32 cell = 0; cell < cells.size(); cell++) {
        const bool triangle = cells[cell].triangleOnly, flat = cell != 1;
        const u32 x0 = cell * kCellW;
        u32 inside = 0, outside = 0, stepped[5] = {};
        double covered = 0;
        for (u32 y = 0; y < kCellH; y++)
            for (u32 x = 0; x < kCellW; x++) {
                const size_t at = (size_t(y) * kW + x0 + x) * 4;
                const u8* one = &images[0][at];
                const u8* four = &images[1][at];
                // The triangle is y < 0.75 x; a pixel is crossed when its square straddles the line.
                const float below = 0.75f * float(x) - float(y + 1), above = 0.75f * float(x + 1) - float(y);
                const bool fullyIn = !triangle || below > 0.01f, fullyOut = triangle && above < -0.01f;
                if (fullyIn || fullyOut) {
                    (fullyIn ? inside : outside)++;
                    EXPECT_TRUE(std::equal(one, one + 3, four))
                        << cells[cell].name << " pixel " << x << ", " << y << " not crossed by the edge";
                    covered += fullyIn ? 1 : 0;
                    continue;
                }
                // Crossed: k of the 4 samples hold the cell's colour, the others the clear
                // colour. Only the flat cell has one colour to mix; the textured cell's
                // samples may take another texel.
                if (!flat) continue;
                const u8* colour = &images[0][(size_t(0) * kW + x0 + kCellW - 1) * 4];
                int k = -1;
                for (int n = 0; n <= 4 && k < 0; n++) {
                    bool match = true;
                    for (int ch = 0; ch < 3; ch++) {
                        const float want = (float(n) * colour[ch] + float(4 - n) * clear[ch]) / 4;
                        match = match && std::fabs(float(four[ch]) - want) <= 1.5f;
                    }
                    if (match) k = n;
                }
                EXPECT_GE(k, 0) << cells[cell].name << " pixel " << x << ", " << y
                                << " is no quarter step: " << int(four[0]) << " " << int(four[1]) << " "
                                << int(four[2]);
                if (k >= 0) {
                    stepped[k]++;
                    covered += k / 4.0;
                }
            }
        if (triangle && flat) {
            // Every step shows along the edge, and the coverage adds up to the area.
            for (int k = 1; k <= 3; k++) EXPECT_GT(stepped[k], 0u) << cells[cell].name << " step " << k;
            EXPECT_NEAR(covered, kCellW * kCellH / 2.0, kCellW * kCellH * 0.02) << cells[cell].name;
            EXPECT_GT(outside, 0u);
            EXPECT_GT(inside, 0u);
        }
    }
}

// A specialiser that always fails, as a broken module or a refused rule would.
class FailingSpecializer final : public RasterSpecializer {
public:
    bool specialize(std::span<const u32>, std::span<const RasterSpecConstant>, bool, std::vector<u32>& out,
                    std::string& error) const override {
        out = {0xDEADBEEF}; // words that must never reach the driver
        error = "forced failure";
        return false;
    }
};

TEST_F(RasterSceneTest, AFailedSpecialisationLeavesAnInvalidShaderAndSaysSoOnce) {
    uber = std::make_unique<RasterShaderUber>(device, RenderShaderFormat::SPIRV, multisampling, *library, 2);
    uber->waitForPipelineCreation();
    const FailingSpecializer failing;
    const RasterModules modules = RasterModules::embedded();
    testing::internal::CaptureStderr();
    RasterShader a(device, {1, 2, 3, 4, 8}, uber->pipelineLayout.get(), RenderShaderFormat::SPIRV, multisampling,
                   &failing, modules);
    RasterShader b(device, {5, 6, 7, 8, 0}, uber->pipelineLayout.get(), RenderShaderFormat::SPIRV, multisampling,
                   &failing, modules);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(a.isValid());
    EXPECT_FALSE(b.isValid());
    EXPECT_EQ(a.pipeline, nullptr);
    // One line for the process, whichever shader failed first (no other test here fails one).
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("forced failure"), std::string::npos) << err;
    // The draws keep their ubershader pipeline.
    EXPECT_NE(uber->getPipeline(false, false, false), nullptr);
}

} // namespace
} // namespace Prismo

namespace Prismo {
namespace {

// Polls until every description has a built shader (valid or not), or 60 s pass.
bool waitAllBuilt(const RasterShaderCache& c, const std::vector<Cell>& cells) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        bool all = true;
        for (const Cell& cell : cells) all = all && c.getGPUShader(cell.d) != nullptr;
        if (all) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

size_t distinctDescriptions(const std::vector<Cell>& cells) {
    std::vector<u64> hashes;
    for (const Cell& c : cells) hashes.push_back(hashShaderDescription(c.d));
    std::sort(hashes.begin(), hashes.end());
    return size_t(std::unique(hashes.begin(), hashes.end()) - hashes.begin());
}

// Runs after the test above: the failures here would take its one line.
TEST_F(RasterSceneTest, TheCacheBuildsEachStateOnceAndDrawsLikeTheUbershaderEvenWhenSpecialisationFails) {
    uber = std::make_unique<RasterShaderUber>(device, RenderShaderFormat::SPIRV, multisampling, *library, 4);
    uber->waitForPipelineCreation();
    const std::vector<u8> tmem = sceneTMEM();
    const std::vector<Cell> cells = sceneCells();
    const std::vector<u8> uberImage = draw(cells, Route::Uber, tmem);
    const size_t distinct = distinctDescriptions(cells);

    {
        RasterShaderCache shaders(2, 2);
        // Before setup nothing is queued (there is no device to build on).
        shaders.submit(cells[0].d);
        shaders.setup(device, RenderShaderFormat::SPIRV, *library, multisampling);
        shaders.waitForPipelineCreation();
        ASSERT_NE(shaders.getUber(), nullptr);
        EXPECT_EQ(shaders.getUber()->failedPipelineCount(), 0u);
        for (int pass = 0; pass < 2; pass++)
            for (const Cell& c : cells) shaders.submit(c.d);
        ASSERT_TRUE(waitAllBuilt(shaders, cells));
        shaders.clearQueueAndWait();
        EXPECT_EQ(shaders.shaderCount(), distinct);
        std::vector<const RasterShader*> built;
        for (const Cell& c : cells) {
            built.push_back(shaders.getGPUShader(c.d));
            EXPECT_TRUE(built.back()->isValid()) << c.name;
        }
        // Submitted again: nothing new is built, the same shaders are found.
        for (const Cell& c : cells) shaders.submit(c.d);
        shaders.clearQueueAndWait();
        EXPECT_EQ(shaders.shaderCount(), distinct);
        for (size_t i = 0; i < cells.size(); i++) EXPECT_EQ(shaders.getGPUShader(cells[i].d), built[i]);

        cache = &shaders;
        const std::vector<u8> cached = draw(cells, Route::Cache, tmem);
        cache = nullptr;
        EXPECT_TRUE(cached == uberImage) << "the cache's specialised shaders draw differently";

        // Destroyed, then submitted again: built anew.
        shaders.destroyShaders();
        EXPECT_EQ(shaders.shaderCount(), 0u);
        EXPECT_EQ(shaders.getGPUShader(cells[1].d), nullptr);
        const std::vector<Cell> one = {cells[1]};
        shaders.submit(cells[1].d);
        ASSERT_TRUE(waitAllBuilt(shaders, one));
        EXPECT_TRUE(shaders.getGPUShader(cells[1].d)->isValid());
        EXPECT_EQ(shaders.shaderCount(), 1u);
    }

    {
        // Every specialisation fails: the shaders are stored, counted and invalid,
        // and the picture is the ubershader's.
        const FailingSpecializer failing;
        RasterShaderCache shaders(2, 2, &failing);
        shaders.setup(device, RenderShaderFormat::SPIRV, *library, multisampling);
        shaders.waitForPipelineCreation();
        testing::internal::CaptureStderr();
        for (const Cell& c : cells) shaders.submit(c.d);
        const bool built = waitAllBuilt(shaders, cells);
        shaders.clearQueueAndWait();
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(built);
        EXPECT_EQ(shaders.shaderCount(), distinct);
        for (const Cell& c : cells) EXPECT_FALSE(shaders.getGPUShader(c.d)->isValid()) << c.name;
        cache = &shaders;
        const std::vector<u8> cached = draw(cells, Route::Cache, tmem);
        cache = nullptr;
        EXPECT_TRUE(cached == uberImage) << "failed shaders draw differently from the ubershader";
    }
}

TEST(RasterShaderCache, ThreadCountsFollowTheHardwareThreads) {
    const struct {
        u32 threads, compile, ubershader;
    } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 1, 1}, {3, 1, 1}, {4, 2, 2}, {8, 4, 6}, {12, 6, 10}};
    for (const auto& c : cases) {
        const RasterShaderCache::ThreadCounts counts = RasterShaderCache::threadCountsFor(c.threads);
        EXPECT_EQ(counts.compile, c.compile) << c.threads;
        EXPECT_EQ(counts.ubershader, c.ubershader) << c.threads;
    }
}

} // namespace
} // namespace Prismo
