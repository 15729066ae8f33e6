// The framebuffer renderer's own rules on the Vulkan device: the texture slots a
// frame binds, and a pass that draws only into depth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "frame/frame_fixtures.h"
#include "framebuffer_renderer/framebuffer_renderer.h"
#include "shaders/multisampling.h"
#include "targets/framebuffer_operations.h"
#include "targets/render_target.h"
#include "vulkan_fixture.h"

namespace Prismo::framebuffer_renderer_tests {
namespace {

using namespace grael;

// A table the test writes directly, with a hash for each slot it holds.
class FixedTable final : public DrawTextureTable {
public:
    // Hands out a copy, so a later edit to `table` reaches the renderer only through another
    // updateTextureTable. The texture pointers in it do not own: the test keeps the textures
    // alive.
    void snapshot(TextureTableSnapshot& out) override { out = table; }
    // Linear search by hash; the second argument is ignored. A hit reports 8x8, the size of the
    // textures the slot test makes, and a miss reports slot 0 with false. Empty slots are listed
    // with hash 0, so the null check keeps a lookup of 0 from returning one of them.
    bool useTexture(u64 hash, u64, DrawTextureUse& use) override {
        // `hashes` sets the bound and also indexes `table.textures`, so it must never be the
        // longer of the two.
        for (u32 i = 0; i < hashes.size(); i++)
            if (hashes[i] == hash && table.textures[i] != nullptr) {
                use.slot = i;
                use.dimensions[0] = use.dimensions[1] = 8;
                use.dimensions[2] = 1;
                return true;
            }
        use.slot = 0;
        return false;
    }
    bool useTextureIndex(u64, u64, u32&) override { return false; }
    const Texture* getTexture(u32 i) override { return i < table.textures.size() ? table.textures[i] : nullptr; }
    TextureTableSnapshot table;
    std::vector<u64> hashes;
};

using test::FrameGPUTest;

// Moves the image into a Texture, which then owns it; the tables hold only the raw pointer.
std::unique_ptr<Texture> textureOf(std::unique_ptr<RenderTexture> image) {
    auto t = std::make_unique<Texture>();
    t->texture = std::move(image);
    return t;
}

// Follows the slots through three frames: one mixing table textures with tile copies, one after a
// texture was freed, and one with a table too large to leave room for a copy. Each frame calls
// beginFrame, then updateTextureTable, and only then resolves tiles or uploads, because the copies
// take the slots the table leaves over.
TEST_F(FrameGPUTest, TextureSlotsNeverSampleAnEmptyOrStaleDescriptor) {
    auto a = textureOf(makeTexture2D(8, 8, RenderFormat::R8G8B8A8_UNORM));
    auto b = textureOf(makeTexture2D(8, 8, RenderFormat::R8G8B8A8_UNORM));
    auto renderer = std::make_unique<FramebufferRenderer>(*worker, *library);
    FixedTable cache;
    // Slot 0 is never a texture, slot 2 was freed.
    cache.table.textures = {nullptr, a.get(), nullptr, b.get()};
    // Textures, replacements and versions run in parallel, one entry per slot, so they are resized
    // together.
    cache.table.replacements = {nullptr, nullptr, nullptr, nullptr};
    cache.table.versions = {0, 1, 1, 1};
    cache.table.freeSlots = {2};
    cache.table.tableVersion = 5;
    cache.hashes = {0, 0xA, 0, 0xB};

    FramebufferOperations copies;
    for (u64 id : {10u, 11u}) {
        TileCopy& c = copies.tileCopies[id];
        c.width = 64, c.height = 32, c.textureWidth = 64, c.textureHeight = 32;
        c.texture = makeTexture2D(64, 32, RenderFormat::R8G8B8A8_UNORM);
    }

    renderer->beginFrame(*worker, false, 1.0f, RenderMultisampling());
    renderer->updateTextureTable(cache);
    std::vector<DrawCallTile> tiles(6);
    for (DrawCallTile& t : tiles) t.valid = true;
    tiles[0].hash = 0xA;
    tiles[1].hash = 0x99; // not in the cache
    // These three sample framebuffer copies, so their hash is a key of `tileCopies`, not a texture
    // hash. A 32x16 tile in a 64x32 texture gives a coordinate scale of 64 / 32 = 2 and 32 / 16 =
    // 2.
    for (int i : {2, 3, 4}) {
        tiles[i].fromFramebuffer = true;
        tiles[i].tileCopyWidth = 32;
        tiles[i].tileCopyHeight = 16;
    }
    tiles[2].hash = tiles[3].hash = 10; // the same copy twice
    tiles[2].tileCopyWidth = 0;         // a width of 0 must not divide by zero
    tiles[4].hash = 11;
    tiles[5].valid = false;
    std::vector<GPUTile> gpu(6);
    for (GPUTile& g : gpu) g.flags = 0x40; // bits above 5 are kept
    // A marker value: an invalid tile must be passed over, leaving its index as it was.
    gpu[5].textureIndex = 77;
    renderer->resolveGPUTiles(tiles.data(), u32(tiles.size()), gpu.data(), &copies, cache, 1);

    EXPECT_EQ(gpu[0].textureIndex, 1u);
    EXPECT_EQ(gpu[1].textureIndex, 0u); // a miss samples slot 0, the placeholder
    EXPECT_EQ(gpu[1].flags, 0x40u);
    EXPECT_EQ(gpu[2].textureIndex, 2u); // the freed slot
    EXPECT_EQ(gpu[3].textureIndex, 2u); // one slot per copy
    EXPECT_EQ(gpu[4].textureIndex, 4u); // after the cache's slots
    EXPECT_EQ(gpu[5].textureIndex, 77u);
    EXPECT_TRUE(std::isfinite(gpu[2].tcScale[0]) && std::isfinite(gpu[2].tcScale[1]));
    EXPECT_FLOAT_EQ(gpu[3].tcScale[0], 2.0f);
    EXPECT_FLOAT_EQ(gpu[3].tcScale[1], 2.0f);
    EXPECT_EQ(gpu[3].flags, 0x40u | 7u); // a copy not reinterpreted: coverage, finished image, framebuffer
    // Three tiles use framebuffer copies, but 10 is used twice, so only two descriptors wait to be
    // bound.
    EXPECT_EQ(renderer->pendingTextureBindings.size(), 2u);
    // The table's four slots plus slot 4, added for copy 11 once the single free slot had gone to
    // copy 10.
    EXPECT_EQ(renderer->textureCount, 5u);

    renderer->uploadFrameData(*worker, FrameDrawBuffers{});
    ASSERT_TRUE(renderer->textureSet);
    // Six entries of `boundSlots` are copied next, so the set has to hold at least that many.
    EXPECT_GE(renderer->textureSet->textureCount, 6u);
    const std::vector<u8> bound(renderer->boundSlots.begin(), renderer->boundSlots.begin() + 6);
    // Slots 1 and 3 hold table textures, 2 and 4 the tile copies; 0 and the unused 5 hold the
    // placeholder.
    EXPECT_EQ(bound, (std::vector<u8>{0, 1, 1, 1, 1, 0}));

    // Next frame the cache freed slot 1: the placeholder replaces its descriptor.
    cache.table.textures[1] = nullptr;
    // The slot's own version and the table's version both rise with the change, marking slot 1 as
    // different from the last frame.
    cache.table.versions[1] = 2;
    cache.table.tableVersion = 6;
    renderer->beginFrame(*worker, false, 1.0f, RenderMultisampling());
    renderer->updateTextureTable(cache);
    // No tiles are resolved in this frame, so nothing claims slots 2 and 4 again.
    renderer->uploadFrameData(*worker, FrameDrawBuffers{});
    EXPECT_EQ(renderer->boundSlots[1], 0u);
    EXPECT_EQ(renderer->boundSlots[3], 1u);
    // The tile copies' slots of the last frame are rebound from the table.
    EXPECT_EQ(renderer->boundSlots[2], 0u);
    EXPECT_EQ(renderer->boundSlots[4], 0u);

    // A full table: a tile copy finds no slot and keeps the placeholder.
    std::vector<std::unique_ptr<Texture>> none;
    // More entries than kMaxTextureSlots, so the count is cut to that limit. All of them point to
    // one texture, as only the number matters here.
    cache.table.textures.assign(9000, a.get());
    cache.table.replacements.assign(9000, nullptr);
    cache.table.versions.assign(9000, 1);
    cache.table.freeSlots.clear();
    renderer->beginFrame(*worker, false, 1.0f, RenderMultisampling());
    renderer->updateTextureTable(cache);
    EXPECT_EQ(renderer->textureCount, FramebufferRenderer::kMaxTextureSlots);
    GPUTile g;
    renderer->resolveGPUTiles(&tiles[4], 1, &g, &copies, cache, 2);
    EXPECT_EQ(g.textureIndex, 0u);
    EXPECT_TRUE(renderer->pendingTextureBindings.empty());
}

// Builds a pass with depth alone, holding a full clear, a textured rectangle and a partial clear,
// then checks the instructions on the CPU and the depth values read back from the GPU. The clears
// must land and the rectangle must leave no trace.
TEST_F(FrameGPUTest, APassWithoutAColourTargetClearsDepthAndDrawsNothing) {
    constexpr u32 W = 64, H = 32;
    auto renderer = std::make_unique<FramebufferRenderer>(*worker, *library);
    auto depth = std::make_unique<RenderTarget>(0x200000, RenderTarget::DepthUsage, RenderMultisampling(), false);
    depth->resize(worker.get(), W, H);
    RenderFramebufferManager framebuffers(device);
    RenderFramebufferKey key;
    key.depthKey = RenderTargetKey(0x200000, W, 2, RenderTargetKey::DepthUsage);
    // The null colour target is what this test is about; the storage has a depth attachment only.
    RenderFramebufferStorage* storage = framebuffers.get(key, nullptr, depth.get());
    ASSERT_NE(storage, nullptr);

    Workload w;
    w.fbPairs.resize(1);
    w.fbPairCount = 1;
    FramebufferPair& P = w.fbPairs[0];
    P.colorWidth = W;
    P.colorSiz = 2;
    // FixedRect counts in quarter pixels, hence the * 4: this covers the whole 64x32 target.
    P.scissorArea = FixedRect(0, 0, W * 4, H * 4);
    P.addProjection(0, ProjectionType::Rectangles);
    // Adds a fill rectangle whose 16-bit value is repeated in both halves of the fill colour, so
    // 0x1000 becomes 0x10001000.
    const auto fill = [&](u16 value, FixedRect rect) {
        DrawCall d;
        d.otherMode[1] = 3u << 20;
        d.fillColor = u32(value) << 16 | value;
        d.rect = rect;
        d.scissor = FixedRect(0, 0, W * 4, H * 4);
        P.addDrawCall(d);
    };
    fill(0x1000, FixedRect(0, 0, W * 4, H * 4));
    // A textured draw: drawable by the ubershader, but there is no raster state
    // without a colour target, so it must not be recorded.
    DrawCall draw;
    draw.otherMode[0] = 1u << 5; // Z update
    draw.shaderDescription = {0, 0, draw.otherMode[0], 0, 1};
    draw.triangleCount = 2;
    draw.rect = FixedRect(0, 0, W * 4, H * 4);
    draw.scissor = FixedRect(0, 0, W * 4, H * 4);
    P.addDrawCall(draw);
    fill(0xFFFC, FixedRect(0, 0, 16 * 4, 8 * 4));
    // Two triangles make six vertices, with four floats each for position and colour and two for
    // texture coordinates.
    w.drawData.extendedPosVector.assign(6 * 4, 0.0f);
    w.drawData.extendedTcVector.assign(6 * 2, 0.0f);
    w.drawData.extendedColVector.assign(6 * 4, 0.0f);
    // One description per draw call, in the order they were added: the textured draw is the middle
    // one.
    w.drawData.renderParams = {ShaderDescription{}, draw.shaderDescription, ShaderDescription{}};
    w.drawData.rdpParams.resize(3);
    ASSERT_EQ(P.projections[0].drawCallCount, 3u);

    auto upload = [&](const std::vector<float>& v) {
        auto b = makeBuffer(std::max<u64>(v.size() * 4, 16), RenderHeapType::UPLOAD, RenderBufferFlag::VERTEX);
        std::memcpy(b->map(), v.data(), v.size() * 4);
        b->unmap();
        return b;
    };
    auto pos = upload(w.drawData.extendedPosVector), tc = upload(w.drawData.extendedTcVector),
         col = upload(w.drawData.extendedColVector);
    auto params = makeBuffer(3 * sizeof(RDPParams), RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE);
    auto descriptions = makeBuffer(3 * sizeof(ShaderDescription), RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE);
    auto tiles = makeBuffer(256, RenderHeapType::UPLOAD, RenderBufferFlag::STORAGE);
    FrameDrawBuffers buffers;
    // The counts are elements, not floats or bytes: six vertices here, three draw calls below.
    buffers.extendedPos = {pos.get(), 6};
    buffers.extendedTc = {tc.get(), 6};
    buffers.extendedCol = {col.get(), 6};
    buffers.rdpParams = {params.get(), 3};
    buffers.renderParams = {descriptions.get(), 3};
    buffers.rdpTiles = {tiles.get(), 1};
    buffers.gpuTiles = {tiles.get(), 1};

    FixedTable cache;
    cache.table.textures = {nullptr};
    cache.table.versions = {0};
    cache.table.replacements = {nullptr};
    renderer->beginFrame(*worker, false, 1.0f, RenderMultisampling());
    FramebufferInput input;
    input.worker = worker.get();
    input.targets = storage;
    input.workload = &w;
    input.nativeWidth = W;
    input.targetSize[0] = W;
    input.targetSize[1] = H;
    input.shaderCache = shaders;
    input.buffers = &buffers;
    renderer->addFramebuffer(input);
    renderer->updateTextureTable(cache);
    ASSERT_EQ(renderer->instructions.size(), 3u);
    EXPECT_EQ(renderer->instructions[0].type, DrawInstructionType::Clear);
    float cleared;
    // The clear depth is stored as the raw bits of a float, so they are copied out rather than
    // converted.
    std::memcpy(&cleared, renderer->instructions[0].value, 4);
    // 0x1000 without its two low bits is 1024; 1024 * 64 = 65536, and over 262143 that is about
    // 0.25, the value the read-back expects outside the corner.
    EXPECT_NEAR(cleared, 1024.0f * 64 / 262143, 1e-6); // exponent 0: the mantissa times 64
    EXPECT_EQ(renderer->instructions[1].type, DrawInstructionType::Rectangle);
    // The rectangle does get an instruction with a pipeline, so its absence from the depth image
    // comes from recording, not from a missing pipeline.
    EXPECT_NE(renderer->instructions[1].pipeline, nullptr);
    renderer->uploadFrameData(*worker, buffers);
    worker->commandList->begin();
    renderer->recordSetup(*worker);
    renderer->recordFramebuffer(*worker, 0);
    worker->commandList->end();
    worker->execute();
    // The copy to the CPU below must see the finished depth image, so the GPU work is waited for
    // first.
    worker->wait();

    const std::vector<u8> bytes = readTexture(depth->texture.get(), W, H, RenderFormat::D32_FLOAT);
    std::vector<float> z(W * H);
    std::memcpy(z.data(), bytes.data(), z.size() * 4);
    // Indexed as y * W + x. Pixel (4, 4) lies in the 16x8 corner cleared last to 1; (40, 20) lies
    // outside it, and (16, 8) is the first pixel diagonally past it.
    EXPECT_FLOAT_EQ(z[4 * W + 4], 1.0f);
    EXPECT_NEAR(z[20 * W + 40], 0.25f, 1e-5);
    EXPECT_NEAR(z[8 * W + 16], 0.25f, 1e-5); // the partial clear stops at its rectangle
}

// A resolution scale of 0 (a broken configuration) is taken as the smallest
// scale, half the console's resolution, instead of dividing by zero.
TEST_F(FrameGPUTest, AScaleOfZeroDrawsAtHalfResolution) {
    auto renderer = std::make_unique<FramebufferRenderer>(*worker, *library);
    Workload w;
    w.fbPairs.resize(1);
    w.fbPairCount = 1;
    FramebufferPair& P = w.fbPairs[0];
    P.colorWidth = 64;
    P.colorSiz = 2;
    P.scissorArea = FixedRect(0, 0, 64 * 4, 32 * 4);
    P.addProjection(0, ProjectionType::Rectangles);
    DrawCall d;
    d.triangleCount = 2;
    d.rect = FixedRect(0, 0, 64 * 4, 32 * 4);
    d.rectLeftOrigin = 0; // anchored to the left edge: the edges snap to the vertical scale
    d.scissor = d.rect;
    d.scissorLeftOrigin = 0;
    P.addDrawCall(d);
    renderer->beginFrame(*worker, false, 1.0f, RenderMultisampling());
    // Targets, worker and buffers stay unset: the test reads the instructions addFramebuffer
    // builds and records nothing.
    FramebufferInput input;
    input.workload = &w;
    input.nativeWidth = 64;
    input.targetSize[0] = 32;
    input.targetSize[1] = 16;
    input.resolutionScale[0] = input.resolutionScale[1] = 0.0f;
    input.shaderCache = shaders;
    renderer->addFramebuffer(input);
    ASSERT_EQ(renderer->instructions.size(), 1u);
    const DrawInstruction& in = renderer->instructions[0];
    EXPECT_EQ(in.type, DrawInstructionType::Rectangle);
    EXPECT_FLOAT_EQ(renderer->passes[0].viewport.width, 32.0f);
    EXPECT_FLOAT_EQ(in.screenScale[0], 1.0f);
    EXPECT_FLOAT_EQ(in.screenScale[1], 1.0f);
    // In target pixels: 64 * 4 quarter pixels are 64 pixels, halved to 32, and the height of 32 is
    // halved to 16.
    EXPECT_EQ(std::vector<s32>(in.scissor, in.scissor + 4), (std::vector<s32>{0, 0, 32, 16}));
}

// Checks the colour and depth decoders on values whose bits can be split by hand.
TEST(FramebufferRendererFormats, FillColoursAndDepthDecode) {
    float c[4];
    // The top five bits are all set for red, and the lowest bit is the one-bit alpha.
    rgba16ToFloat4(0xF801, c); // red, opaque
    EXPECT_FLOAT_EQ(c[0], 1.0f);
    EXPECT_FLOAT_EQ(c[1], 0.0f);
    EXPECT_FLOAT_EQ(c[3], 1.0f);
    rgba16ToFloat4(0x0842, c); // 1 in each 5-bit channel widens to 8 / 255
    EXPECT_FLOAT_EQ(c[0], 8.0f / 255);
    EXPECT_FLOAT_EQ(c[2], 8.0f / 255);
    EXPECT_FLOAT_EQ(c[3], 0.0f);
    // Red is the highest byte and alpha the lowest, so c[1] is the second byte, 0x22.
    rgba32ToFloat4(0x11223344, c);
    EXPECT_FLOAT_EQ(c[1], 0x22 / 255.0f);
    EXPECT_FLOAT_EQ(c[3], 0x44 / 255.0f);
    // Alpha 0x5A: coverage 2 (its top three bits), 26 in the other five.
    rgba32ToTargetColor(0x8899AA5A, false, c);
    EXPECT_FLOAT_EQ(c[0], 0x88 / 255.0f);
    EXPECT_FLOAT_EQ(c[2], 0xAA / 255.0f);
    EXPECT_FLOAT_EQ(c[3], (2 + 26 * 8) / 255.0f);
    // The flag changes the divisor from 255 to 65535. Alpha 0xFF splits into 7 and 31, and 7 + 31
    // * 8 = 255.
    rgba32ToTargetColor(0x000000FF, true, c);
    EXPECT_FLOAT_EQ(c[3], (7 + 31 * 8) / 65535.0f);
    EXPECT_FLOAT_EQ(decodeDepth16(0xFFFC), 1.0f);
    EXPECT_FLOAT_EQ(decodeDepth16(0), 0.0f);
}

} // namespace
} // namespace Prismo::framebuffer_renderer_tests
