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

#include "prismo/raster/raster_shader.h"
#include "prismo/raster/raster_shader_uber.h"
#include "prismo/raster/raster_specializer.h"
#include "prismo/shaders/descriptor_sets.h"
#include "prismo/shaders/gpu_formats.h"
#include "prismo/shaders/shader_library.h"
#include "raster/raster_reference.h"
#include "raster/raster_scene_cells.h"
#include "raster/raster_shader_cache.h"
#include "shaders/build/spirv_module.h"
#include "vulkan_fixture.h"

namespace Prismo {
namespace {

using namespace grael;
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

class RasterSceneTest : public test::RhiVulkanTest {
protected:
    void SetUp() override {
        RhiVulkanTest::SetUp();
        if (IsSkipped()) return;
        library = std::make_unique<ShaderLibrary>(false, true);
        library->setupCommonShaders(renderInterface, device);
    }
    void TearDown() override {
        uber.reset();
        library.reset();
        RhiVulkanTest::TearDown();
    }

    template <typename T>
    std::unique_ptr<RenderBuffer> upload(const std::vector<T>& items, u32 flags) {
        const u64 bytes = std::max<u64>(items.size() * sizeof(T), 16);
        auto buffer = makeBuffer(bytes, RenderHeapType::UPLOAD, flags);
        void* mapped = buffer->map();
        std::memcpy(mapped, items.data(), items.size() * sizeof(T));
        buffer->unmap();
        return buffer;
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
        // Records, one entry per cell.
        std::vector<RDPParams> params;
        std::vector<RDPTile> tiles;
        std::vector<GPUTile> gpuTiles;
        std::vector<RenderIndices> indices;
        std::vector<ShaderDescription> descriptions;
        std::vector<float> positions, uvs, colors;
        for (u32 i = 0; i < cells.size(); i++) {
            const Cell& c = cells[i];
            params.push_back(c.params);
            tiles.insert(tiles.end(), c.tiles, c.tiles + 2);
            gpuTiles.insert(gpuTiles.end(), c.gpuTiles, c.gpuTiles + 2);
            indices.push_back({i, 0, 2 * i, 2, 0});
            descriptions.push_back(c.d);
            const float x0 = float((i % 8) * kCellW), y0 = float((i / 8) * kCellH);
            const float corners[4][2] = {
                {0, 0}, {float(kCellW), 0}, {float(kCellW), float(kCellH)}, {0, float(kCellH)}};
            for (int v : {0, 1, 2, 0, 2, 3}) {
                positions.insert(positions.end(), {x0 + corners[v][0], y0 + corners[v][1], c.z, 1.0f});
                uvs.insert(uvs.end(),
                           {corners[v][0] * c.uvScale + c.uvOffset[0], corners[v][1] * c.uvScale + c.uvOffset[1]});
                colors.insert(colors.end(), {c.colors[v].r, c.colors[v].g, c.colors[v].b, c.colors[v].a});
            }
        }
        auto paramsBuffer = upload(params, RenderBufferFlag::STORAGE);
        auto tilesBuffer = upload(tiles, RenderBufferFlag::STORAGE);
        auto gpuTilesBuffer = upload(gpuTiles, RenderBufferFlag::STORAGE);
        auto indicesBuffer = upload(indices, RenderBufferFlag::STORAGE);
        auto descriptionsBuffer = upload(descriptions, RenderBufferFlag::STORAGE);
        auto positionBuffer = upload(positions, RenderBufferFlag::VERTEX);
        auto uvBuffer = upload(uvs, RenderBufferFlag::VERTEX);
        auto colorBuffer = upload(colors, RenderBufferFlag::VERTEX);
        FrameParams frame;
        frame.frameCount = 7;
        auto frameBuffer = upload(std::vector<FrameParams>{frame}, RenderBufferFlag::CONSTANT);
        FramebufferParams fb;
        fb.resolution[0] = float(kW);
        fb.resolution[1] = float(kH);
        fb.resolutionScale[0] = fb.resolutionScale[1] = 1.0f;
        auto fbBuffer = upload(std::vector<FramebufferParams>{fb}, RenderBufferFlag::CONSTANT);

        // Textures: slot 0 a dummy, slot 1 the test texture, slot 2 the TMEM image.
        std::vector<u8> texels;
        for (u32 y = 0; y < kTexSize; y++)
            for (u32 x = 0; x < kTexSize; x++) {
                const auto b = texelBytes(x, y);
                texels.insert(texels.end(), b.begin(), b.end());
            }
        auto dummy = makeTexture2D(1, 1, RenderFormat::R8G8B8A8_UNORM);
        const u8 black[4] = {0, 0, 0, 255};
        uploadTexture(dummy.get(), 1, 1, RenderFormat::R8G8B8A8_UNORM, black);
        auto texture = makeTexture2D(kTexSize, kTexSize, RenderFormat::R8G8B8A8_UNORM);
        uploadTexture(texture.get(), kTexSize, kTexSize, RenderFormat::R8G8B8A8_UNORM, texels.data());
        auto tmem = makeByteTexture1D(tmemBytes);
        auto background = makeTexture2D(kW, kH, RenderFormat::R32_FLOAT);
        const std::vector<float> half(kW * kH, 0.5f);
        uploadTexture(background.get(), kW, kH, RenderFormat::R32_FLOAT, half.data());

        FramebufferRendererDescriptorSet frameSet(*library, false, device);
        TextureArrayDescriptorSet textureSet(device, 3), tmemSet(device, 3);
        FramebufferParamsDescriptorSet fbSet(device);
        auto structured = [&](RenderDescriptorSet* set, u32 index, RenderBuffer* b, u32 stride, size_t count) {
            const RenderBufferStructuredView view{stride, 0};
            set->setBuffer(index, b, u64(stride) * std::max<size_t>(count, 1), &view);
        };
        RenderDescriptorSet* fs = frameSet.descriptorSet.get();
        fs->setBuffer(frameSet.FrParamsIndex, frameBuffer.get(), sizeof(FrameParams));
        structured(fs, frameSet.instanceRDPParamsIndex, paramsBuffer.get(), sizeof(RDPParams), params.size());
        structured(fs, frameSet.RDPTilesIndex, tilesBuffer.get(), sizeof(RDPTile), tiles.size());
        structured(fs, frameSet.GPUTilesIndex, gpuTilesBuffer.get(), sizeof(GPUTile), gpuTiles.size());
        structured(fs, frameSet.instanceRenderIndicesIndex, indicesBuffer.get(), sizeof(RenderIndices), indices.size());
        structured(fs, frameSet.DynamicRenderParamsIndex, descriptionsBuffer.get(), sizeof(ShaderDescription),
                   descriptions.size());
        const RenderTexture* slots[3] = {dummy.get(), texture.get(), dummy.get()};
        for (u32 i = 0; i < 3; i++) {
            textureSet.descriptorSet->setTexture(textureSet.texturesIndex + i, slots[i],
                                                 RenderTextureLayout::SHADER_READ);
            tmemSet.descriptorSet->setTexture(tmemSet.texturesIndex + i, tmem.get(), RenderTextureLayout::SHADER_READ);
        }
        fbSet.descriptorSet->setBuffer(fbSet.FbParamsIndex, fbBuffer.get(), sizeof(FramebufferParams));
        fbSet.descriptorSet->setTexture(fbSet.gBackgroundDepthIndex, background.get(),
                                        RenderTextureLayout::SHADER_READ);

        // Pipelines.
        std::vector<std::unique_ptr<RasterShader>> shaders;
        std::vector<const RenderPipeline*> pipelines;
        const FoldingSpecializer specializer;
        const RasterModules modules = RasterModules::embedded();
        std::vector<std::unique_ptr<RenderShader>> textShaders;
        std::vector<std::unique_ptr<RenderPipeline>> textPipelines;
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
            } else if (route == Route::Cache) {
                // What the framebuffer renderer does: the built shader when it is valid,
                // the ubershader's pipeline otherwise.
                const RasterShader* shader = cache->getGPUShader(c.d);
                if (shader != nullptr && shader->isValid()) {
                    pipelines.push_back(shader->pipeline.get());
                } else {
                    const RasterPipelineSetup s = rasterPipelineSwitches(c.d, multisampling);
                    pipelines.push_back(ub->getPipeline(s.depthTest, s.depthWrite, s.coverageAccumulate));
                }
            } else if (route == Route::Uber) {
                const RasterPipelineSetup s = rasterPipelineSwitches(c.d, multisampling);
                pipelines.push_back(ub->getPipeline(s.depthTest, s.depthWrite, s.coverageAccumulate));
            } else {
                shaders.push_back(std::make_unique<RasterShader>(
                    device, c.d, ub->pipelineLayout.get(), RenderShaderFormat::SPIRV, multisampling,
                    route == Route::Specialised ? &specializer : nullptr, modules));
                EXPECT_TRUE(shaders.back()->isValid()) << c.name;
                pipelines.push_back(shaders.back()->pipeline.get());
            }
            EXPECT_NE(pipelines.back(), nullptr) << c.name;
        }

        auto target = makeTexture2D(kW, kH, RenderFormat::R8G8B8A8_UNORM, RenderTextureFlag::RENDER_TARGET);
        auto depth = makeTexture2D(kW, kH, RenderFormat::D32_FLOAT, RenderTextureFlag::DEPTH_TARGET);
        const RenderTexture* attachments[] = {target.get()};
        RenderFramebufferDesc fbDesc;
        fbDesc.colorAttachments = attachments;
        fbDesc.colorAttachmentsCount = 1;
        fbDesc.depthAttachment = depth.get();
        auto framebuffer = device->createFramebuffer(fbDesc);

        run([&](RenderCommandList& cl) {
            const RenderTextureBarrier toRead[] = {
                {texture.get(), RenderTextureLayout::SHADER_READ}, {dummy.get(), RenderTextureLayout::SHADER_READ},
                {tmem.get(), RenderTextureLayout::SHADER_READ},    {background.get(), RenderTextureLayout::SHADER_READ},
                {target.get(), RenderTextureLayout::COLOR_WRITE},  {depth.get(), RenderTextureLayout::DEPTH_WRITE}};
            cl.barriers(RenderBarrierStage::GRAPHICS, nullptr, 0, toRead, 6);
            cl.setFramebuffer(framebuffer.get());
            cl.clearColor(0, {kClear.r, kClear.g, kClear.b, kClear.a});
            cl.clearDepth(true, false, 1.0f, 0);
            const RenderViewport viewport{0, 0, float(kW), float(kH), 0, 1};
            const RenderRect scissor{0, 0, s32(kW), s32(kH)};
            cl.setViewports(&viewport);
            cl.setScissors(&scissor);
            cl.setGraphicsPipelineLayout(ub->pipelineLayout.get());
            cl.setGraphicsDescriptorSet(fs, 0);
            cl.setGraphicsDescriptorSet(textureSet.descriptorSet.get(), 1);
            cl.setGraphicsDescriptorSet(tmemSet.descriptorSet.get(), 2);
            cl.setGraphicsDescriptorSet(fbSet.descriptorSet.get(), 3);
            const RenderVertexBufferView views[] = {{{positionBuffer.get(), 0}, u32(positions.size() * 4)},
                                                    {{uvBuffer.get(), 0}, u32(uvs.size() * 4)},
                                                    {{colorBuffer.get(), 0}, u32(colors.size() * 4)}};
            const RenderInputSlot slotsDesc[] = {{0, 16, RenderInputSlotClassification::PER_VERTEX_DATA},
                                                 {1, 8, RenderInputSlotClassification::PER_VERTEX_DATA},
                                                 {2, 16, RenderInputSlotClassification::PER_VERTEX_DATA}};
            cl.setVertexBuffers(0, views, 3, slotsDesc);
            for (u32 i = 0; i < cells.size(); i++) {
                if (pipelines[i] == nullptr) continue;
                RasterParams push;
                push.renderIndex = i;
                push.screenScale[0] = push.screenScale[1] = 1.0f;
                cl.setPipeline(pipelines[i]);
                cl.setGraphicsPushConstants(0, &push);
                cl.drawInstanced(6, 1, 6 * i, 0);
            }
        });
        return readTexture(target.get(), kW, kH, RenderFormat::R8G8B8A8_UNORM);
    }

    std::unique_ptr<ShaderLibrary> library;
    std::unique_ptr<RasterShaderUber> uber;
    RasterShaderCache* cache = nullptr;
    RenderMultisampling multisampling;
};

TEST_F(RasterSceneTest, UbershaderPipelinesBuildAtOneAndFourSamples) {
    for (u32 samples : {1u, 4u}) {
        RenderMultisampling ms(samples, false);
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

    std::vector<u8> tmem(4096);
    std::mt19937 random(1234);
    for (u8& b : tmem) b = u8(random());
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
    std::vector<u8> tmem(4096);
    std::mt19937 random(1234);
    for (u8& b : tmem) b = u8(random());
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
