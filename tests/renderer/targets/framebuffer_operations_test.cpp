// Tile copies and reinterpretations of framebuffer images on the software Vulkan
// device, with the validation layer's synchronisation checks on.
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "gpu/framebuffer_upload_helper.h"
#include "gpu/render_worker.h"
#include "shaders/multisampling.h"
#include "shaders/shader_library.h"
#include "targets/framebuffer_operations.h"
#include "targets/render_target.h"
#include "targets/render_target_caches.h"
#include "shader_library_fixture.h"

namespace Prismo {
namespace {

constexpr u32 Address = 0x100000;

// Builds a copy of a 16-bit rectangle, stored under `id`. The edges are console pixels before
// scaling, with right and bottom exclusive: 10 to 110 is 100 pixels wide.
FramebufferOperation tileCopy(u64 id, u32 left, u32 top, u32 right, u32 bottom, u32 address = Address) {
    FramebufferOperation op;
    op.type = FramebufferOperationType::TileCopy;
    op.address = address;
    op.tileCopyId = id;
    op.tile.address = address;
    op.tile.siz = 2;
    op.tile.left = left;
    op.tile.top = top;
    op.tile.right = right;
    op.tile.bottom = bottom;
    op.tile.lineWidth = 320;
    op.tile.ditherPattern = 3; // none
    return op;
}

// Builds an operation that reads the copy stored under `source` as texels of another size and
// stores the result under `destination`. Both IDs index the same `tileCopies` map, so the source
// has to be made by an earlier operation or an earlier call.
FramebufferOperation reinterpret(u64 source, u64 destination, u8 sourceSiz, u8 destinationSiz, u8 destinationFmt,
                                 u64 tlutHash, s32 tlutIndex) {
    FramebufferOperation op;
    op.type = FramebufferOperationType::Reinterpret;
    op.sourceId = source;
    op.sourceSiz = sourceSiz;
    op.sourceFmt = 0;
    op.destinationId = destination;
    op.destinationSiz = destinationSiz;
    op.destinationFmt = destinationFmt;
    op.ulScaleX = 1;
    op.texelMask[0] = op.texelMask[1] = 0xFFFFFFFF;
    op.tlutHash = tlutHash;
    op.tlutIndex = tlutIndex;
    return op;
}

// A palette source that knows at most one hash and logs every request. As constructed it has no
// texture, so every lookup misses. It doesn't own `texture`; the test keeps that alive.
class FakeTLUTs : public TLUTSource {
public:
    grael::RenderTexture* findTLUT(u64 hash, u64 submissionId) override {
        lookups.push_back({hash, submissionId});
        return hash == knownHash ? texture : nullptr;
    }
    u64 knownHash = 0;
    grael::RenderTexture* texture = nullptr;
    std::vector<std::pair<u64, u64>> lookups;
};

// Sets up a worker, the shaders and one known framebuffer. The targets and tile copies persist
// between calls within a test, and several tests rely on this by making the targets in a first
// frame and checking the second.
class FramebufferOperationsTest : public Prismo::test::ShaderLibraryTest {
protected:
    void SetUp() override {
        ShaderLibraryTest::SetUp();
        // A skip in the base class returns from the base `SetUp` alone, so it has to be checked
        // here before the device is used.
        if (IsSkipped()) return;
        worker = std::make_unique<RenderWorker>(device, "Framebuffer Graphics", grael::RenderCommandListType::DIRECT);
        library->setupMultisamplingShaders(renderInterface, device,
                                           multisamplingFor(*device, 1, grael::RenderFormat::R8G8B8A8_UNORM));
        // Registers a 320 x 240 framebuffer of 16-bit pixels. Tile copies look their address up
        // here, and one from an unregistered address is marked invalid.
        framebuffers.get(Address, 2, 320, 240);
    }
    void TearDown() override {
        // Released by hand because the base `TearDown` runs before this object's members are
        // destroyed. The objects that use the worker go first, then the worker itself, then
        // whatever the base class holds.
        operations.reset();
        targets.destroyAll();
        pool.reset();
        library.reset();
        worker.reset();
        ShaderLibraryTest::TearDown();
    }

    // Runs the first half of the work, which sizes targets and textures, without recording the
    // copies. That is enough for tests that look at dimensions and flags, but the images have no
    // contents to compare afterwards.
    void perform(const std::vector<FramebufferOperation>& ops, float sx, float sy) {
        const float scale[2] = {sx, sy};
        RenderWorkerExecution execution(worker.get());
        operations->performOperations(worker.get(), ops, scale, framebuffers, targets, resized);
    }

    std::unique_ptr<RenderWorker> worker;
    std::unique_ptr<RenderTargetPool> pool = std::make_unique<RenderTargetPool>();
    std::unique_ptr<FramebufferOperations> operations = std::make_unique<FramebufferOperations>();
    FramebufferManager framebuffers;
    RenderTargetManager targets;
    std::set<RenderTarget*> resized;
};

TEST_F(FramebufferOperationsTest, TileCopyTexturesAtScale) {
    perform({tileCopy(7, 10, 5, 110, 25)}, 2.0f, 2.0f); // 100 x 20 console pixels
    const TileCopy& copy = operations->tileCopies.at(7);
    EXPECT_FALSE(copy.invalid);
    EXPECT_EQ(copy.width, 200u);
    EXPECT_EQ(copy.height, 40u);
    // The texture is padded in both directions: 200 goes up to 224, which is 7 * 32, and 40 goes
    // up to 64.
    EXPECT_EQ(copy.textureWidth, 224u); // rounded up to 32
    EXPECT_EQ(copy.textureHeight, 64u);
    EXPECT_EQ(copy.left, 20u);
    EXPECT_EQ(copy.top, 10u);
    EXPECT_EQ(copy.origin[0], 20u);
    EXPECT_EQ(copy.origin[1], 10u);
    EXPECT_TRUE(copy.textureIsNew);
    // The colour target the copy reads was made at the scaled size.
    RenderTarget* color = targets.get(RenderTargetKey(Address, 320, 2, RenderTargetKey::ColorUsage));
    EXPECT_EQ(color->width, 640u);
    EXPECT_EQ(color->height, 480u);
    EXPECT_TRUE(copy.colorTargetGrew);
    EXPECT_EQ(resized, std::set<RenderTarget*>{color});

    const grael::RenderTexture* texture = copy.texture.get();
    // Emptied so that the check after the next call sees just the targets that call resized.
    resized.clear();
    // 90 and 15 console pixels scale to 180 x 30, which fits in the 224 x 64 texture made before,
    // so the texture is kept while the used width shrinks.
    perform({tileCopy(7, 0, 0, 90, 15)}, 2.0f, 2.0f); // smaller: same texture
    EXPECT_EQ(operations->tileCopies.at(7).texture.get(), texture);
    EXPECT_EQ(operations->tileCopies.at(7).width, 180u);
    EXPECT_FALSE(operations->tileCopies.at(7).colorTargetGrew);
    EXPECT_TRUE(resized.empty());

    // A tile of a framebuffer nobody knows is marked and skipped.
    perform({tileCopy(8, 0, 0, 10, 10, 0x200000)}, 2.0f, 2.0f);
    EXPECT_TRUE(operations->tileCopies.at(8).invalid);
    // Edges the wrong way round copy one pixel, not four billion.
    perform({tileCopy(9, 50, 50, 10, 10)}, 1.0f, 1.0f);
    EXPECT_EQ(operations->tileCopies.at(9).width, 1u);
    EXPECT_EQ(operations->tileCopies.at(9).height, 1u);
}

TEST_F(FramebufferOperationsTest, ReinterpretationWidthsAndRatios) {
    // The source for all four cases: 40 x 10 pixels of 16 bits. It stays in `tileCopies` over the
    // later calls.
    perform({tileCopy(1, 0, 0, 40, 10)}, 1.0f, 1.0f);
    struct Case {
        u8 sourceSiz, destinationSiz;
        // The bits of a row stay the same and are cut up differently. A size code stands for 4 <<
        // siz bits, so 40 pixels of 16 bits make 640 bits: 80 texels of 8 bits, 20 of 32 or 160 of
        // 4. The ratio is source width over destination width, 40 / 80 = 0.5 in the first case.
        u32 width;
        float ratio;
    } cases[] = {{2, 1, 80, 0.5f}, {2, 3, 20, 2.0f}, {2, 2, 40, 1.0f}, {2, 0, 160, 0.25f}};
    // A fresh ID per case, so no case sees a texture or width left by the one before.
    u64 id = 100;
    for (const Case& c : cases) {
        perform({reinterpret(1, id, c.sourceSiz, c.destinationSiz, 2, 0, 0)}, 1.0f, 1.0f);
        const TileCopy& d = operations->tileCopies.at(id);
        EXPECT_EQ(d.width, c.width) << int(c.destinationSiz);
        EXPECT_EQ(d.height, 10u);
        EXPECT_FLOAT_EQ(d.texelRatio, c.ratio);
        EXPECT_EQ(d.framebuffer, nullptr); // reinterpretations draw nothing
        id++;
    }
    // A source with no texture marks itself invalid.
    perform({reinterpret(55, 200, 2, 1, 2, 0, 0)}, 1.0f, 1.0f);
    EXPECT_TRUE(operations->tileCopies.at(55).invalid);
    // The failed operation adds no entry for its destination; the mark goes on the missing source
    // instead.
    EXPECT_EQ(operations->tileCopies.count(200), 0u);
}

// RGBA5551 console pixels, widened to 8 bits the console's way.
void expandRGBA16(u32 v, u8 out[4]) {
    // Red is in the top five bits, then green and blue, with alpha in bit 0.
    const u32 r = (v >> 11) & 31, g = (v >> 6) & 31, b = (v >> 1) & 31;
    // The top three bits are repeated below the five, so that the full range is reached: 31
    // becomes 248 | 7 = 255, 16 becomes 128 | 4 = 132 and 0 stays 0.
    out[0] = u8((r << 3) | (r >> 2));
    out[1] = u8((g << 3) | (g >> 2));
    out[2] = u8((b << 3) | (b >> 2));
    out[3] = (v & 1) != 0 ? 255 : 0;
}

TEST_F(FramebufferOperationsTest, SixteenBitImageReadAsEightBitIndicesThroughAPalette) {
    // The framebuffer: random RGBA5551 pixels, drawn over its colour target.
    constexpr u32 W = 320, H = 240;
    // A fixed seed gives the same pixels in every run, so a mismatch can be reproduced.
    std::mt19937 rng(5);
    std::vector<u16> pixels(W * H);
    std::vector<u8> bytes(W * H * 2);
    for (u32 i = 0; i < W * H; i++) {
        pixels[i] = static_cast<u16>(rng());
        // Stored high byte first, the console's order. The order matters twice here: for the
        // upload, and for which half of a pixel becomes the even 8-bit texel.
        bytes[2 * i] = u8(pixels[i] >> 8);
        bytes[2 * i + 1] = u8(pixels[i]);
    }
    // TMEM with a palette in its upper half: entry i at 2048 + 8 i, big-endian.
    std::vector<u8> tmem(4096);
    // All 4096 bytes are random, not just the palette half, so a lookup at a wrong offset almost
    // surely gives a wrong colour.
    for (u8& b : tmem) b = static_cast<u8>(rng());
    // One texel per TMEM byte. The lambda fills in the description and is called on the spot.
    auto tlut = device->createTexture([] {
        grael::RenderTextureDesc desc;
        desc.dimension = grael::RenderTextureDimension::TEXTURE_1D;
        desc.width = 4096;
        desc.height = 1;
        desc.depth = 1;
        desc.mipLevels = 1;
        desc.arraySize = 1;
        desc.format = grael::RenderFormat::R8_UINT;
        return desc;
    }());
    uploadTexture(tlut.get(), 4096, 1, grael::RenderFormat::R8_UINT, tmem.data());
    // After the upload the texture still has to be moved to the shader-read layout, here for the
    // compute stage, before an operation can bind it.
    run([&](grael::RenderCommandList& cl) {
        grael::RenderTextureBarrier b{tlut.get(), grael::RenderTextureLayout::SHADER_READ};
        cl.barriers(grael::RenderBarrierStage::COMPUTE, nullptr, 0, &b, 1);
    });
    FakeTLUTs tluts;
    tluts.knownHash = 0xABCDEF;
    tluts.texture = tlut.get();

    // Copy 1 is 40 x 8 pixels of 16 bits. Operation 2 reads it as 8-bit indices, which makes 80 x
    // 8 texels, and finds its palette by hash. The order matters, as operation 2 needs the texture
    // of copy 1.
    const std::vector<FramebufferOperation> ops = {tileCopy(1, 8, 4, 48, 12),
                                                   reinterpret(1, 2, 2, 1, 2, 0xABCDEF, 0x8000)};
    const float scale[2] = {1.0f, 1.0f};
    // A first frame makes the colour target (which a grown target's recording
    // clears); the second draws the image and copies from it.
    perform(ops, 1.0f, 1.0f);
    {
        RenderWorkerExecution execution(worker.get());
        operations->recordOperations(worker.get(), *pool, library.get(), &tluts, ops, framebuffers, targets, 41);
    }
    {
        FramebufferUploadHelper helper;
        RenderWorkerExecution execution(worker.get());
        RenderTarget* color = targets.get(RenderTargetKey(Address, W, 2, RenderTargetKey::ColorUsage));
        ASSERT_EQ(color->width, W);
        FramebufferChanges* changes = pool->use(worker.get(), false, W, H, false);
        // The upload and the draw come before the operations in the same execution, so the tile
        // copy reads these pixels and not the cleared target.
        helper.uploadRAM(worker.get(), changes, W, H, 2, 0, bytes.data(), true, library.get());
        color->drawChanges(worker.get(), changes, W, H, 0, library.get());
        operations->performAndRecordOperations(worker.get(), *pool, library.get(), &tluts, ops, scale, framebuffers,
                                               targets, resized, 42);
    }
    // One lookup for each of the two recordings; the `perform` call made none. The second has to
    // carry the submission ID 42 it was recorded with.
    ASSERT_EQ(tluts.lookups.size(), 2u);
    EXPECT_EQ(tluts.lookups[1], (std::pair<u64, u64>{0xABCDEF, 42}));

    const TileCopy& copy = operations->tileCopies.at(1);
    const std::vector<u8> copied =
        readTexture(copy.texture.get(), copy.textureWidth, copy.textureHeight, grael::RenderFormat::R8G8B8A8_UNORM);
    const TileCopy& ci = operations->tileCopies.at(2);
    ASSERT_EQ(ci.width, 80u);
    ASSERT_EQ(ci.height, 8u);
    const std::vector<u8> indexed =
        readTexture(ci.texture.get(), ci.textureWidth, ci.textureHeight, grael::RenderFormat::R8G8B8A8_UNORM);
    int mismatches = 0;
    for (u32 y = 0; y < 8; y++) {
        for (u32 x = 0; x < 80; x++) {
            // Texel x of the 8-bit image is byte x of the 16-bit row: the high
            // byte of pixel x / 2 for even x, its low byte for odd x.
            const u16 source = pixels[(4 + y) * W + 8 + x / 2];
            const u32 index = (x & 1) == 0 ? source >> 8 : source & 255;
            // Entries are 8 bytes apart and the colour is in the first two. Index 255 lies at 2048
            // + 2040 = 4088, still inside the 4096 bytes.
            const u32 e = 2048 + index * 8;
            u8 expected[4];
            expandRGBA16((u32(tmem[e]) << 8) | tmem[e + 1], expected);
            // Rows are `textureWidth` texels apart, not `width`: the 80 used texels sit in a
            // texture padded to 96.
            const u8* got = indexed.data() + (size_t(y) * ci.textureWidth + x) * 4;
            // Every mismatch is counted, but just the first five are printed, which keeps a
            // complete failure readable.
            if (std::memcmp(got, expected, 4) != 0 && mismatches++ < 5)
                ADD_FAILURE() << "texel " << x << "," << y << ": " << int(got[0]) << " " << int(got[1]) << " "
                              << int(got[2]) << " " << int(got[3]) << " against " << int(expected[0]) << " "
                              << int(expected[1]) << " " << int(expected[2]) << " " << int(expected[3]);
        }
    }
    EXPECT_EQ(mismatches, 0);
    // The tile copy itself holds the framebuffer's pixels of its rectangle.
    for (u32 y = 0; y < 8; y++) {
        for (u32 x = 0; x < 40; x++) {
            u8 expected[4];
            expandRGBA16(pixels[(4 + y) * W + 8 + x], expected);
            ASSERT_EQ(0, std::memcmp(copied.data() + (size_t(y) * copy.textureWidth + x) * 4, expected, 4))
                << x << "," << y;
        }
    }
    // The operations were recorded twice with one reinterpretation each, so the counter covers one
    // recording and starts over with the next.
    EXPECT_EQ(operations->reinterpretSetsUsed, 1u);
}

TEST_F(FramebufferOperationsTest, ARegionLastDrawnAsDepthIsConvertedBeforeTheCopy) {
    constexpr u32 W = 320, H = 240;
    const std::vector<FramebufferOperation> ops = {tileCopy(1, 0, 0, 64, 32)};
    const float scale[2] = {1.0f, 1.0f};
    Framebuffer& fb = framebuffers.framebuffers.at(Address);
    // Set before the first frame so that a depth target is made besides the colour target, which
    // is why `resized` then holds two entries.
    fb.usedAsDepth = true;
    {
        // The first frame makes (and clears) both targets.
        RenderWorkerExecution execution(worker.get());
        operations->performAndRecordOperations(worker.get(), *pool, library.get(), nullptr, ops, scale, framebuffers,
                                               targets, resized, 1);
    }
    EXPECT_EQ(resized.size(), 2u);
    // Depth values as the console stores them, their two low bits clear.
    std::mt19937 rng(17);
    std::vector<u16> depths(W * H);
    std::vector<u8> bytes(W * H * 2);
    for (u32 i = 0; i < W * H; i++) {
        // A clear bit 0 means alpha 0 once the value is read as RGBA5551. The cleared colour has
        // alpha 255, so converted and untouched pixels differ even where both are black.
        depths[i] = static_cast<u16>(rng() & 0xFFFC);
        bytes[2 * i] = u8(depths[i] >> 8);
        bytes[2 * i + 1] = u8(depths[i]);
    }
    // Marks the region as last written through the depth target, so the colour target is out of
    // date there and has to be brought up to date before the copy reads it.
    fb.changedRegionKind = RenderTargetKey::DepthUsage;
    // Rectangle edges are in quarter pixels, hence the factor 4: pixel 16 is stored as 64.
    fb.changedRegion = FixedRect(4 * 16, 4 * 8, 4 * 48, 4 * 24); // pixels 16..47 x 8..23
    {
        FramebufferUploadHelper helper;
        RenderWorkerExecution execution(worker.get());
        RenderTarget* depth = targets.get(RenderTargetKey(Address, W, 2, RenderTargetKey::DepthUsage));
        FramebufferChanges* changes = pool->use(worker.get(), true, W, H, false);
        helper.uploadRAM(worker.get(), changes, W, H, 2, 5, bytes.data(), true, library.get());
        // Random depth covers the whole 320 x 240 target, not just the marked region. A conversion
        // that went beyond the region would therefore show up as wrong pixels outside it.
        depth->drawChanges(worker.get(), changes, W, H, 0, library.get());
        operations->performAndRecordOperations(worker.get(), *pool, library.get(), nullptr, ops, scale, framebuffers,
                                               targets, resized, 2);
    }
    EXPECT_EQ(fb.changedRegionKind, 0u); // moved into the colour target
    const TileCopy& copy = operations->tileCopies.at(1);
    const std::vector<u8> copied =
        readTexture(copy.texture.get(), copy.textureWidth, copy.textureHeight, grael::RenderFormat::R8G8B8A8_UNORM);
    int mismatches = 0;
    for (u32 y = 0; y < 32; y++) {
        for (u32 x = 0; x < 64; x++) {
            // Inside the region: the depth's 16 bits read as RGBA5551; outside, the cleared colour.
            const bool inside = x >= 16 && x < 48 && y >= 8 && y < 24;
            // Opaque black is what the first frame's clear left in the colour target, and it must
            // survive outside the region.
            u8 expected[4] = {0, 0, 0, 255};
            if (inside) expandRGBA16(depths[y * W + x], expected);
            const u8* got = copied.data() + (size_t(y) * copy.textureWidth + x) * 4;
            if (std::memcmp(got, expected, 4) != 0 && mismatches++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(got[0]) << " " << int(got[1]) << " "
                              << int(got[2]) << " " << int(got[3]) << " against " << int(expected[0]) << " "
                              << int(expected[1]) << " " << int(expected[2]) << " " << int(expected[3]);
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST_F(FramebufferOperationsTest, AMissingPaletteKeepsASetUsable) {
    // Makes the colour target first, so that the block below can fetch it and clear it.
    perform({tileCopy(1, 0, 0, 16, 8)}, 1.0f, 1.0f);
    FakeTLUTs none;
    // Two ways to end up without a palette: hash 0x77 is asked for and not found, while hash 0
    // asks for none.
    const std::vector<FramebufferOperation> ops = {tileCopy(1, 0, 0, 16, 8), reinterpret(1, 2, 2, 1, 2, 0x77, 0x8000),
                                                   reinterpret(1, 3, 2, 1, 2, 0, 0)};
    const float scale[2] = {1.0f, 1.0f};
    {
        RenderWorkerExecution execution(worker.get());
        RenderTarget* color = targets.get(RenderTargetKey(Address, 320, 2, RenderTargetKey::ColorUsage));
        // The first call made the target without recording anything, so nothing has cleared it
        // yet. Clearing it here gives the copy defined contents to read.
        color->clearColorTarget(worker.get());
        operations->performAndRecordOperations(worker.get(), *pool, library.get(), &none, ops, scale, framebuffers,
                                               targets, resized, 1);
    }
    // Both reinterpretations take a descriptor set, including the one whose palette wasn't found.
    EXPECT_EQ(operations->reinterpretSetsUsed, 2u);
    ASSERT_NE(operations->dummyTLUTTexture, nullptr); // bound for the missing palette and for no palette
    // Just the hash 0x77 reached the palette source; the operation with hash 0 skips the lookup.
    EXPECT_EQ(none.lookups.size(), 1u);
}

} // namespace
} // namespace Prismo
